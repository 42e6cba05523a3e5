#pragma once
// Lets the window's exit stop the engine's file moves between two photos, never inside one: a raw
// file must not end up in `keep` while its JPEG file stays behind. Shared by the engine thread
// and the user interface.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvanex {

class MoveStop {
public:
    // Engine thread: whether the next photo may start moving. When it may, it counts as moving
    // until the matching photo_done().
    bool begin_photo();
    void photo_done();

    // Exit: no photo starts moving from now on. Waits until the photo being moved is done, at most
    // `limit`; false when it still is (a move that hangs is left as it is).
    bool stop(std::chrono::milliseconds limit);

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopping_ = false;
    bool moving_ = false;
};

// One photo's moves, or one Undo's: begun on construction unless the exit has stopped moves.
class PhotoMoveScope {
public:
    explicit PhotoMoveScope(MoveStop* stop) : stop_(stop), allowed_(!stop || stop->begin_photo()) {}
    ~PhotoMoveScope() {
        if (stop_ && allowed_) stop_->photo_done();
    }
    PhotoMoveScope(const PhotoMoveScope&) = delete;
    PhotoMoveScope& operator=(const PhotoMoveScope&) = delete;

    bool allowed() const { return allowed_; }

private:
    MoveStop* stop_;
    bool allowed_;
};

}  // namespace tolvanex
