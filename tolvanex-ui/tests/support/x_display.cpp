#include "support/x_display.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstring>
#include <thread>

namespace tolvanex::testing {

namespace {

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

Display* as_display(void* display) { return static_cast<Display*>(display); }

// The process that made the window, as the window says (_NET_WM_PID); 0 when it does not say.
long window_pid(Display* display, ::Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = 0;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

}  // namespace

XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_errors); }

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

std::optional<XDisplay::Window> XDisplay::find_window(const char* title, int pid,
                                                     std::chrono::steady_clock::duration within) {
    Display* display = as_display(display_);
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        ::Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
                    if (std::strcmp(name, title) == 0 && window_pid(display, children[i]) == pid &&
                        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
                        found = children[i];
                    }
                    XFree(name);
                }
            }
            if (children != nullptr) XFree(children);
        }
        if (found) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

XDisplay::Geometry XDisplay::geometry(Window window) {
    Display* display = as_display(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void XDisplay::move_resize(Window window, int x, int y, int width, int height) {
    Display* display = as_display(display_);
    XMoveResizeWindow(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(display, False);
}

void XDisplay::request_close(Window window) {
    Display* display = as_display(display_);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

std::vector<std::uint8_t> XDisplay::pixels(Window window, int& width, int& height) {
    Display* display = as_display(display_);
    const Geometry g = geometry(window);
    width = g.width;
    height = g.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    std::vector<std::uint8_t> rgba;
    if (image == nullptr) return rgba;
    rgba.reserve(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                                     static_cast<std::uint8_t>(p & 0xff), 255});
        }
    }
    XDestroyImage(image);
    return rgba;
}

}  // namespace tolvanex::testing
