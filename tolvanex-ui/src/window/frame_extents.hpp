#pragma once
// The window manager's frame around the window, as its _NET_FRAME_EXTENTS property says. GLFW's
// own query asks the window manager whenever the window is not viewable (minimized) and waits for
// an answer that some managers never give for a window they already manage; this one reads the
// property, a question to the X server alone, and keeps the last extents it saw while the
// property is missing. X11 stays inside frame_extents.cpp.
struct GLFWwindow;

namespace tolvanex {

struct FrameExtents {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class FrameExtentsReader {
public:
    explicit FrameExtentsReader(GLFWwindow* window) : window_(window) {}

    // None around a full-screen window; otherwise the property, else the last known extents.
    FrameExtents read();

private:
    GLFWwindow* window_;
    unsigned long property_ = 0;  // the property's atom, once a window manager has made it
    FrameExtents last_;
};

}  // namespace tolvanex
