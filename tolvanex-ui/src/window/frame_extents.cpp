/*
 * Reads the window manager's frame around a GLFW window from the window's _NET_FRAME_EXTENTS
 * property through Xlib, using GLFW's X11 display and window handles. `request` sends the manager
 * a _NET_REQUEST_FRAME_EXTENTS message and stamps the time, but only when a manager owns this
 * screen's WM_S selection and lists that request in _NET_SUPPORTED. `before_map` then polls the X
 * connection until the property appears or `answer_limit` past that stamp has gone.
 * `read_property` is the one place that fills `last_` and `known_`, which `read` hands back
 * afterwards.
 */
#include "window/frame_extents.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tolvanex {

namespace {

// Whether the window manager says, on the root window, that it handles `wanted`.
bool manager_supports(Display* display, Window root, Atom wanted) {
    // Looked up with only-if-exists set, so a display where no manager ever created the atom gives
    // None, and there is no list to search.
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", True);
    if (supported == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The list is requested as ATOM-typed data, up to 4096 32-bit items.
    if (XGetWindowProperty(display, root, supported, 0, 4096, False, XA_ATOM, &type, &format, &count, &after,
                           &data) != Success) {
        return false;
    }
    bool found = false;
    if (data != nullptr && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, wanted) != atoms + count;
    }
    if (data != nullptr) XFree(data);
    return found;
}

}  // namespace

void FrameExtentsReader::request() {
    Display* display = glfwGetX11Display();
    if (display == nullptr) return;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const std::string manager_selection = "WM_S" + std::to_string(screen);
    // A screen whose WM_S selection has no owner has no window manager running, so nothing would
    // answer the request.
    if (XGetSelectionOwner(display, XInternAtom(display, manager_selection.c_str(), False)) == None) return;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    if (!manager_supports(display, root, request)) return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = glfwGetX11Window(window_);
    event.xclient.message_type = request;
    event.xclient.format = 32;
    // A client message to the root window with both substructure masks is how the manager receives
    // it.
    XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
    XFlush(display);
    requested_at_ = Clock::now();
}

std::optional<FrameExtents> FrameExtentsReader::before_map() {
    if (read_property()) return last_;
    if (!requested_at_) return std::nullopt;
    Display* display = glfwGetX11Display();
    // The exchange clears the stamp, so only the first call after a request waits; later calls
    // just look at the property.
    const Clock::time_point deadline = *std::exchange(requested_at_, std::nullopt) + answer_limit;
    // The answer comes with a PropertyNotify; every look at the property reads in what arrived and
    // leaves the events queued for GLFW. The short polls bound the wait whatever else arrives.
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
        // Rounds the time left up to whole milliseconds and polls for at most 20 of them: with 300
        // ms left it waits 20 ms, with 0.4 ms left it waits 1 ms.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(std::clamp<decltype(left)>(left, 1, 20)));
        if (read_property()) return last_;
    }
    return std::nullopt;
}

FrameExtents FrameExtentsReader::read() {
    // A full-screen window reports no frame, and `last_` is left as it was.
    if (glfwGetWindowMonitor(window_) != nullptr) return {};
    read_property();
    return last_;
}

bool FrameExtentsReader::read_property() {
    Display* display = glfwGetX11Display();
    if (display == nullptr) return false;
    // The atom is cached once it exists; until a manager creates it, the lookup gives None and is
    // tried again on the next call.
    if (property_ == None) property_ = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (property_ == None) return false;
    const Atom property = property_;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, glfwGetX11Window(window_), property, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success) {
        return false;
    }
    const bool set = data != nullptr && format == 32 && count == 4;
    if (set) {
        // Format 32 arrives as longs, whatever their width.
        const auto* values = reinterpret_cast<const long*>(data);
        // Negative or implausibly large values (10000 or more) count as no frame on that side.
        const auto bounded = [](long value) { return value >= 0 && value < 10'000 ? static_cast<int>(value) : 0; };
        // The property's order is left, right, top, bottom, hence indices 0, 2, 1, 3: {4, 4, 22,
        // 4} gives left 4, top 22, right 4, bottom 4.
        last_ = {bounded(values[0]), bounded(values[2]), bounded(values[1]), bounded(values[3])};
        known_ = true;
    }
    if (data != nullptr) XFree(data);
    return set;
}

}  // namespace tolvanex
