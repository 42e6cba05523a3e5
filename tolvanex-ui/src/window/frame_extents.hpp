#pragma once
// The window manager's frame around the window, as its _NET_FRAME_EXTENTS property says. GLFW's
// own query asks the window manager whenever the window is not viewable (minimized, not mapped
// yet) and waits for an answer that some managers never give (Fluxbox does not answer for a
// window it does not manage yet); this one reads the property, a question to the X server alone,
// and keeps the last extents it saw while the property is missing. Before the map it asks the
// manager itself and waits for the answer no longer than a limit of its own. X11 stays inside
// frame_extents.cpp.
#include <chrono>
#include <optional>

struct GLFWwindow;

namespace tolvanex {

struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class FrameExtentsReader {
public:
    using Clock = std::chrono::steady_clock;
    // How long the start waits for the manager's answer, from the request on.
    static constexpr Clock::duration answer_limit = std::chrono::milliseconds(300);

    explicit FrameExtentsReader(GLFWwindow* window) : window_(window) {}

    // Before the map, as soon as the window exists: asks a running window manager that offers it
    // to set the property, so that the answer comes while the rest of the window is made. Without
    // such a manager nothing is asked and nothing is waited for.
    void request();
    // Before the map: the extents once the property is set, waiting for it until `answer_limit`
    // after the request (once); none when it is not set by then.
    std::optional<FrameExtents> before_map();

    // None around a full-screen window; otherwise the property, else the last known extents.
    FrameExtents read();
    // Whether the property has been seen: the manager's frame is known, maybe none at all.
    bool known() const { return known_; }

private:
    // Reads the property into `last_`; whether it is set.
    bool read_property();

    GLFWwindow* window_;
    unsigned long property_ = 0;  // the property's atom, once a window manager has made it
    FrameExtents last_;
    bool known_ = false;
    std::optional<Clock::time_point> requested_at_;  // a request whose answer was not waited for yet
};

}  // namespace tolvanex
