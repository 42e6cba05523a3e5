/*
 * Two flags under one mutex: begin_photo refuses after stop, and stop waits until photo_done
 * clears moving.
 */
#include "engine/move_stop.hpp"

namespace tolvanex {

bool MoveStop::begin_photo() {
    const std::lock_guard lock(mutex_);
    if (stopping_) return false;
    moving_ = true;
    return true;
}

void MoveStop::photo_done() {
    {
        const std::lock_guard lock(mutex_);
        moving_ = false;
    }
    done_.notify_all();
}

bool MoveStop::stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    // The predicate is checked first, so a photo_done that came before the wait is not missed.
    return done_.wait_for(lock, limit, [&] { return !moving_; });
}

}  // namespace tolvanex
