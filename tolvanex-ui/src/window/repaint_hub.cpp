/*
 * Keeps frame requests under one mutex: request and request_after set a flag or the earliest
 * deadline, and wake the loop unless a frame is running or the hub is closed. begin_frame clears
 * what that frame serves and records the loop's thread, and wait_time turns what is left into the
 * loop's next wait.
 */
#include "window/repaint_hub.hpp"

namespace tolvanex {

void RepaintHub::wake_locked() {
    // During a frame the loop looks at the requests before it waits; waking it would only cost
    // an extra frame.
    if (open_ && !in_frame_ && wake_) wake_();
}

void RepaintHub::request() {
    const std::thread::id caller = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    now_ = true;
    // A request from the loop thread does not mark this flag, so a minimized window's own requests
    // keep waiting.
    if (caller != loop_thread_) from_other_thread_ = true;
    wake_locked();
}

void RepaintHub::request_after(Clock::duration delay) {
    const Clock::time_point at = Clock::now() + delay;
    std::lock_guard lock(mutex_);
    // Only an earlier deadline replaces the current one: with 50 ms left, a 200 ms request changes
    // nothing.
    if (deadline_ && *deadline_ <= at) return;
    deadline_ = at;
    wake_locked();
}

void RepaintHub::begin_frame(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    in_frame_ = true;
    now_ = false;
    from_other_thread_ = false;
    loop_thread_ = std::this_thread::get_id();
    // A deadline already reached is served by this frame and cleared.
    if (deadline_ && *deadline_ <= now) deadline_.reset();
}

void RepaintHub::end_frame() {
    std::lock_guard lock(mutex_);
    in_frame_ = false;
}

RepaintHub::Clock::duration RepaintHub::wait_time(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (now_) return Clock::duration::zero();
    if (!deadline_) return forever;
    return *deadline_ > now ? *deadline_ - now : Clock::duration::zero();
}

RepaintHub::Clock::duration RepaintHub::hidden_wait_time() {
    std::lock_guard lock(mutex_);
    return from_other_thread_ ? Clock::duration::zero() : forever;
}

void RepaintHub::close() {
    std::lock_guard lock(mutex_);
    open_ = false;
}

}  // namespace tolvanex
