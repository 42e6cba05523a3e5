#pragma once
// Requests for the next frame, from any thread. The UI loop sleeps until the earliest request;
// another thread wakes it through the window system's empty event, which is allowed from any
// thread while the window system runs. After `close` no request reaches the window system.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tolvanex {

class RepaintHub {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the UI loop's wait (the window system's empty event).
    explicit RepaintHub(std::function<void()> wake) : wake_(std::move(wake)) {}
    RepaintHub(const RepaintHub&) = delete;
    RepaintHub& operator=(const RepaintHub&) = delete;

    void request();
    void request_after(Clock::duration delay);

    // UI loop: a frame starts (requests made during it need no wake-up), or ends.
    void begin_frame(Clock::time_point now);
    void end_frame();

    // How the loop waits after a frame: none to poll at once, a duration, or `forever`.
    static constexpr Clock::duration forever = Clock::duration::max();
    Clock::duration wait_time(Clock::time_point now);

    // The window system is going away: no later request calls `wake`.
    void close();

private:
    void wake_locked();

    std::mutex mutex_;
    std::function<void()> wake_;
    bool open_ = true;
    bool in_frame_ = false;
    bool now_ = false;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace tolvanex
