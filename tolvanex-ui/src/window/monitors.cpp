#include "window/monitors.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <utility>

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

namespace {

// The monitors, with room for the frame's side borders kept on the right of each work area: the
// inner width is limited by the work area, and an X window manager's borders are visible.
std::vector<MonitorArea> areas_beside(const std::optional<FrameExtents>& frame) {
    std::vector<MonitorArea> areas = monitor_areas();
    if (frame) {
        for (MonitorArea& area : areas) area.work_area.right -= std::min(frame->left + frame->right, 200);
    }
    return areas;
}

}  // namespace

void restore_window_placement(NativeWindow window, const SavedPlacement& saved, bool maximized) {
    const std::optional<FrameExtents> frame = window.frame->before_map();
    const std::vector<MonitorArea> monitors = areas_beside(frame);
    if (const auto placement = place_window(saved, monitors)) {
        // A manager holds the window to its minimum size, whatever size it is given.
        if (const auto least = minimum_inner_size(monitors, to_int32(saved.x), to_int32(saved.y))) {
            glfwSetWindowSizeLimits(window.handle, std::max(least->width, 1), std::max(least->height, 1),
                                    GLFW_DONT_CARE, GLFW_DONT_CARE);
        }
        const FrameExtents known = frame.value_or(FrameExtents{});
        // The window system positions the inner area; the record names the outer corner.
        glfwSetWindowSize(window.handle, std::max(placement->inner_width, 1), std::max(placement->inner_height, 1));
        glfwSetWindowPos(window.handle, placement->x + known.left, placement->y + known.top);
        if (!frame) window.pending->outer_corner = {placement->x, placement->y};
    }
    window.pending->maximize = maximized;
}

void place_default_window(NativeWindow window) {
    int x = 0, y = 0, width = 0, height = 0;
    glfwGetWindowPos(window.handle, &x, &y);
    glfwGetWindowSize(window.handle, &width, &height);
    const std::optional<FrameExtents> frame = window.frame->before_map();
    const FrameExtents known = frame.value_or(FrameExtents{});
    const SavedPlacement wanted = default_placement(x - known.left, y - known.top);
    const auto placement = place_window(wanted, areas_beside(frame));
    // A default size that fits is left where the window manager puts the window.
    if (!placement || (placement->inner_width == width && placement->inner_height == height)) return;
    restore_window_placement(window, wanted, false);
}

void finish_placement(NativeWindow window, bool viewable) {
    PendingPlacement& pending = *window.pending;
    if (!viewable) return;
    if (pending.outer_corner && window.frame->known()) {
        const auto [corner_x, corner_y] = *std::exchange(pending.outer_corner, std::nullopt);
        const FrameExtents frame = window.frame->read();
        int x = 0, y = 0;
        glfwGetWindowPos(window.handle, &x, &y);
        // Only a window that is still where it was put: one that the manager placed by its own
        // rule, or that the user moved already, stays.
        if (x == corner_x && y == corner_y) glfwSetWindowPos(window.handle, x + frame.left, y + frame.top);
    }
    if (std::exchange(pending.maximize, false)) {
        // Mapped, the window is maximized by a request to the manager, which keeps its normal
        // geometry; a maximized window is no longer moved by the frame.
        pending.outer_corner.reset();
        glfwMaximizeWindow(window.handle);
    }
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
    info.viewable = glfwGetWindowAttrib(window.handle, GLFW_VISIBLE) != 0;
    return info;
}

}  // namespace tolvanex
