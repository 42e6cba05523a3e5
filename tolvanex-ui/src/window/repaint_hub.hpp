#pragma once
// Requests for the next frame, from any thread. The UI loop sleeps until the earliest request;
// another thread wakes it through `wake` (the loop's own wake-up). After `close` no request wakes
// the loop.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tolvanex {

class RepaintHub {
public:
    using Clock = std::chrono::steady_clock;

    // `wake` interrupts the UI loop's wait; it may be called from any thread.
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
    // While the window is minimized no frame is drawn, and the loop's own requests and timers
    // wait for it to be shown: only another thread's request (a reply, a decoded image) since the
    // last frame began calls for a pass at once.
    Clock::duration hidden_wait_time();

    // The window system is going away: no later request calls `wake`.
    void close();

private:
    void wake_locked();

    std::mutex mutex_;
    std::function<void()> wake_;
    bool open_ = true;
    bool in_frame_ = false;
    bool now_ = false;
    bool from_other_thread_ = false;  // a request of another thread since the frame began
    std::thread::id loop_thread_;
    std::optional<Clock::time_point> deadline_;
};

}  // namespace tolvanex
