#include "window/monitors.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>

namespace tolvanex {

std::vector<MonitorArea> monitor_areas() {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    std::vector<MonitorArea> areas;
    for (int i = 0; i < count; ++i) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode == nullptr) continue;
        MonitorArea area;
        int x = 0, y = 0;
        glfwGetMonitorPos(monitors[i], &x, &y);
        area.bounds = {x, y, x + mode->width, y + mode->height};
        int wx = 0, wy = 0, ww = 0, wh = 0;
        glfwGetMonitorWorkarea(monitors[i], &wx, &wy, &ww, &wh);
        area.work_area = ww > 0 && wh > 0 ? PixelRect{wx, wy, wx + ww, wy + wh} : area.bounds;
        float scale_x = 1.0f, scale_y = 1.0f;
        glfwGetMonitorContentScale(monitors[i], &scale_x, &scale_y);
        area.dpi = scale_x * 96.0f;
        areas.push_back(area);
    }
    return areas;
}

void restore_window_placement(NativeWindow window, const SavedPlacement& saved, bool maximized) {
    const std::vector<MonitorArea> monitors = monitor_areas();
    if (const auto placement = place_window(saved, monitors)) {
        int left = 0, top = 0, right = 0, bottom = 0;
        glfwGetWindowFrameSize(window.handle, &left, &top, &right, &bottom);
        // The window system positions the inner area; the record names the outer corner.
        glfwSetWindowSize(window.handle, std::max(placement->inner_width, 1), std::max(placement->inner_height, 1));
        glfwSetWindowPos(window.handle, placement->x + left, placement->y + top);
    }
    if (maximized) glfwMaximizeWindow(window.handle);
}

void place_default_window(NativeWindow window) {
    int x = 0, y = 0, left = 0, top = 0, right = 0, bottom = 0, width = 0, height = 0;
    glfwGetWindowPos(window.handle, &x, &y);
    glfwGetWindowFrameSize(window.handle, &left, &top, &right, &bottom);
    glfwGetWindowSize(window.handle, &width, &height);
    const SavedPlacement wanted = default_placement(x - left, y - top);
    const auto placement = place_window(wanted, monitor_areas());
    // A default size that fits is left where the window manager puts the window.
    if (!placement || (placement->inner_width == width && placement->inner_height == height)) return;
    restore_window_placement(window, wanted, false);
}

ViewportInfo read_viewport(NativeWindow window, const FrameExtents& frame, float zoom) {
    ViewportInfo info;
    float scale_x = 1.0f, scale_y = 1.0f;
    glfwGetWindowContentScale(window.handle, &scale_x, &scale_y);
    info.content_scale = scale_x > 0.0f && std::isfinite(scale_x) ? scale_x : 1.0f;
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window.handle, &x, &y);
    glfwGetWindowSize(window.handle, &width, &height);
    const auto [left, top, right, bottom] = frame;
    const float p = info.content_scale * zoom;
    info.inner_rect = Rect{x / p, y / p, (x + width) / p, (y + height) / p};
    info.outer_rect = Rect{(x - left) / p, (y - top) / p, (x + width + right) / p, (y + height + bottom) / p};
    info.minimized = glfwGetWindowAttrib(window.handle, GLFW_ICONIFIED) != 0;
    info.maximized = glfwGetWindowAttrib(window.handle, GLFW_MAXIMIZED) != 0;
    info.fullscreen = glfwGetWindowMonitor(window.handle) != nullptr;
    info.focused = glfwGetWindowAttrib(window.handle, GLFW_FOCUSED) != 0;
    return info;
}

}  // namespace tolvanex
