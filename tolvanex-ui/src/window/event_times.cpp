#include "window/event_times.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

namespace tolvanex {

namespace {

// GLFW's number of an X pointer button; none for the wheel's buttons 4 to 7, which GLFW turns
// into scrolling.
std::optional<int> glfw_button(unsigned x_button) {
    switch (x_button) {
        case Button1: return GLFW_MOUSE_BUTTON_LEFT;
        case Button2: return GLFW_MOUSE_BUTTON_MIDDLE;
        case Button3: return GLFW_MOUSE_BUTTON_RIGHT;
        default: break;
    }
    if (x_button < 8) return std::nullopt;
    return static_cast<int>(x_button) - Button1 - 4;
}

// Sees every queued event and takes none of them.
Bool note_event(Display*, XEvent* event, XPointer target) {
    auto& times = *reinterpret_cast<EventTimes*>(target);
    switch (event->type) {
        case ButtonPress:
        case ButtonRelease:
            times.note(event->type, event->xbutton.window, event->xbutton.button, event->xbutton.time,
                       event->xbutton.x_root, event->xbutton.y_root);
            break;
        case KeyPress:
        case KeyRelease: times.note(event->type, event->xkey.window, 0, event->xkey.time); break;
        case MotionNotify: times.note(event->type, event->xmotion.window, 0, event->xmotion.time); break;
        case EnterNotify:
        case LeaveNotify: times.note(event->type, event->xcrossing.window, 0, event->xcrossing.time); break;
        default: break;
    }
    return False;
}

// Waits for the connection or the loop's wake-up to have input until `deadline` (none: no
// limit); false once it has passed. A wake-up is taken here.
bool wait_for_input(int fd, LoopWakeup& wakeup, std::optional<EventTimes::Clock::time_point> deadline) {
    std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wakeup.fd(), POLLIN, 0}}};
    timespec limit{};
    if (deadline) {
        const auto left = std::max(*deadline - EventTimes::Clock::now(), EventTimes::Clock::duration::zero());
        if (left == EventTimes::Clock::duration::zero()) return false;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const nfds_t count = wakeup.fd() >= 0 ? 2 : 1;
    const int ready = ppoll(watched.data(), count, deadline ? &limit : nullptr, nullptr);
    if (ready > 0 && count == 2 && watched[1].revents != 0) {
        wakeup.clear();
        return false;
    }
    return ready > 0 || (ready < 0 && errno == EINTR);
}

}  // namespace

EventTimes::EventTimes(GLFWwindow* window) {
    Display* display = glfwGetX11Display();
    if (display == nullptr) return;
    display_ = display;
    window_ = glfwGetX11Window(window);
}

void EventTimes::wait_and_poll(std::optional<Clock::duration> timeout, LoopWakeup& wakeup) {
    if (display_ == nullptr) {
        if (!timeout) {
            glfwWaitEvents();
        } else if (*timeout == Clock::duration::zero()) {
            glfwPollEvents();
        } else {
            // The timeout must be positive.
            glfwWaitEventsTimeout(std::max(std::chrono::duration<double>(*timeout).count(), 1e-6));
        }
        return;
    }
    auto* display = static_cast<Display*>(display_);
    std::optional<Clock::time_point> deadline;
    if (timeout) deadline = Clock::now() + *timeout;
    // On the connection, as GLFW's own wait does, and on the loop's own wake-up, which other
    // threads write.
    while (XPending(display) == 0 && wait_for_input(ConnectionNumber(display), wakeup, deadline)) {
    }
    note_queued();
    glfwPollEvents();
    // The poll hands over every queued event; what it read in itself was seen only now.
    stamps_.clear();
}

void EventTimes::note_queued() {
    XEvent ignored;
    XCheckIfEvent(static_cast<Display*>(display_), &ignored, note_event, reinterpret_cast<XPointer>(this));
}

std::int64_t EventTimes::unwrapped(unsigned long server_ms) {
    // The server counts milliseconds in 32 bits: they wrap after 49 days.
    const auto ms = static_cast<std::uint32_t>(server_ms);
    if (!last_server_ms_) {
        last_server_ms_ = ms;
    } else {
        *last_server_ms_ += static_cast<std::int32_t>(ms - static_cast<std::uint32_t>(*last_server_ms_));
    }
    return *last_server_ms_;
}

void EventTimes::note(int type, unsigned long window, unsigned button, unsigned long server_ms, int root_x,
                      int root_y) {
    const std::int64_t ms = unwrapped(server_ms);
    // An event is seen after it was made: the smallest lag is the clocks' difference.
    const Clock::duration lag = Clock::now().time_since_epoch() - std::chrono::milliseconds(ms);
    offset_ = offset_ ? std::min(*offset_, lag) : lag;
    if ((type != ButtonPress && type != ButtonRelease) || window != window_) return;
    if (const std::optional<int> number = glfw_button(button)) stamps_.push_back({*number, type == ButtonPress, ms, root_x, root_y});
}

std::optional<EventTimes::Stamped> EventTimes::take(int button, bool pressed) {
    // GLFW delivers the events in the order they were queued.
    while (!stamps_.empty()) {
        const Stamp stamp = stamps_.front();
        stamps_.pop_front();
        if (stamp.button != button || stamp.pressed != pressed) continue;
        Stamped stamped{std::nullopt, stamp.server_ms, stamp.root_x, stamp.root_y};
        if (offset_) stamped.at = Clock::time_point(std::chrono::milliseconds(stamp.server_ms)) + *offset_;
        return stamped;
    }
    return std::nullopt;
}

}  // namespace tolvanex
