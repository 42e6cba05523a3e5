#pragma once
// When the window system made each button event. GLFW hands events to its callbacks only when
// the frame loop polls, after a slow frame as late as that frame took; a double click is told by
// the times the X server gave the presses, so the loop's wait notes those times as the events
// come in. Without an X display the callbacks' own time stands. X11 stays inside event_times.cpp.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "window/loop_wakeup.hpp"

struct GLFWwindow;

namespace tolvanex {

class EventTimes {
public:
    using Clock = std::chrono::steady_clock;

    explicit EventTimes(GLFWwindow* window);

    // Waits until the window system has an event, `wakeup` is woken or `timeout` has passed
    // (none: no limit), then hands every waiting event to GLFW's callbacks.
    void wait_and_poll(std::optional<Clock::duration> timeout, LoopWakeup& wakeup);
    // Whether the wait watches `wakeup`; without an X display it is GLFW's own wait, which only
    // GLFW's empty event ends.
    bool watches_wakeup() const { return display_ != nullptr; }

    // When the X server made a button event: by the server's own clock (milliseconds, unwrapped),
    // and as this process's steady clock reads, once the clocks' difference is known; and where
    // on the screen (the root window's pixels).
    struct Stamped {
        std::optional<Clock::time_point> at;
        std::int64_t server_ms = 0;
        int root_x = 0;
        int root_y = 0;
    };
    // In a button callback: that event's times; none for an event this side did not see come in.
    std::optional<Stamped> take(int button, bool pressed);

    // The predicate's record of one event, public for the predicate alone.
    void note(int type, unsigned long window, unsigned button, unsigned long server_ms, int root_x = 0, int root_y = 0);

private:
    struct Stamp {
        int button;
        bool pressed;
        std::int64_t server_ms;
        int root_x;
        int root_y;
    };

    void note_queued();
    std::int64_t unwrapped(unsigned long server_ms);

    void* display_ = nullptr;
    unsigned long window_ = 0;
    std::deque<Stamp> stamps_;  // button events queued and not yet handed to GLFW, in order
    std::optional<std::int64_t> last_server_ms_;
    // The steady clock minus the server's, as closely as an event seen at once shows it.
    std::optional<Clock::duration> offset_;
};

}  // namespace tolvanex
