#include "support/stand_in_manager.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <vector>

namespace tolvanex::testing {

namespace {

// The header keeps the connection as void* so that Xlib types stay out of it; this turns it back
// into a Display*.
Display* as_display(void* display) { return static_cast<Display*>(display); }

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace

// Without a server the constructor returns with display_ null and no thread, so running() is false
// and the destructor only sets stop_.
StandInManager::StandInManager(std::optional<Extents> late_extents) : late_extents_(late_extents) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    display_ = display;
    const ::Window root = DefaultRootWindow(display);
    // With SubstructureRedirectMask the server hands the root's children's map and configure
    // requests to this client instead of carrying them out; only one client can hold that mask at
    // a time.
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    // The window that names the manager, as EWMH asks.
    const ::Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    // The root and the check window both name the check window, which is how EWMH clients see that
    // a manager is present.
    XChangeProperty(display, root, atom(display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(display, check, atom(display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    const char name[] = "stand-in";
    XChangeProperty(display, check, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
    const std::vector<Atom> supported = {
        atom(display, "_NET_SUPPORTED"),         atom(display, "_NET_SUPPORTING_WM_CHECK"),
        atom(display, "_NET_REQUEST_FRAME_EXTENTS"), atom(display, "_NET_FRAME_EXTENTS"),
        atom(display, "_NET_WM_STATE"),
    };
    XChangeProperty(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(supported.data()), static_cast<int>(supported.size()));
    // Ownership is read back after the sync, so running() reports what the server actually holds.
    XSetSelectionOwner(display, atom(display, "WM_S0"), check, CurrentTime);
    XSync(display, False);
    running_ = XGetSelectionOwner(display, atom(display, "WM_S0")) == check;
    thread_ = std::thread([this] { run(); });
}

StandInManager::~StandInManager() {
    // stop_ is set before the join, and run() sees it within one 50 ms wait; the connection is
    // closed only after the join because the thread uses it.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

void StandInManager::run() {
    Display* display = as_display(display_);
    const Atom request = atom(display, "_NET_REQUEST_FRAME_EXTENTS");
    const Atom wm_state = atom(display, "WM_STATE");
    const Atom extents = atom(display, "_NET_FRAME_EXTENTS");
    while (!stop_) {
        // With nothing queued, it waits on the socket for at most 50 ms and then checks stop_
        // again.
        if (XPending(display) == 0) {
            pollfd ready{ConnectionNumber(display), POLLIN, 0};
            ::poll(&ready, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
            case MapRequest: {
                const ::Window window = event.xmaprequest.window;
                // WM_STATE holds the state followed by an icon window, here none.
                const long normal[2] = {NormalState, None};
                XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(normal), 2);
                // The extents are written in the same batch as the map, just ahead of it.
                if (late_extents_) {
                    XChangeProperty(display, window, extents, XA_CARDINAL, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(late_extents_->data()), 4);
                }
                XMapWindow(display, window);
                break;
            }
            case ConfigureRequest: {
                const XConfigureRequestEvent& asked = event.xconfigurerequest;
                // Every field is copied; value_mask alone decides which ones the server applies.
                XWindowChanges changes{};
                changes.x = asked.x;
                changes.y = asked.y;
                changes.width = asked.width;
                changes.height = asked.height;
                changes.border_width = asked.border_width;
                changes.sibling = asked.above;
                changes.stack_mode = asked.detail;
                XConfigureWindow(display, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
                break;
            }
            case ClientMessage:
                // These requests are only counted; no _NET_FRAME_EXTENTS is written in answer to
                // them.
                if (event.xclient.message_type == request) ++requests_;
                break;
            default: break;
        }
        XFlush(display);
    }
}

}  // namespace tolvanex::testing
