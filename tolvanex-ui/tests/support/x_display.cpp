/*
 * Implements XDisplay and PressTimes with Xlib. XDisplay opens one connection on DISPLAY and
 * installs a process-wide handler that swallows X errors, so calls on windows that have gone away
 * simply fail or return empty. Through it a test finds a program's window by title and
 * _NET_WM_PID, reads and sets properties, sends EWMH requests to the manager, reads pixels and
 * feeds input through XTest. PressTimes uses the RECORD extension over two connections. The
 * control connection creates the context and the data connection receives the button presses.
 * take() drains the data connection so that record_press fills presses_, then hands out and clears
 * them.
 */
#include "support/x_display.hpp"
#include "support/time_scale.hpp"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

namespace tolvanex::testing {

namespace {

// Returning 0 tells Xlib the error is handled. The handler is per process, so it covers every
// connection in the test, not just this one.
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
    // Asks for one 32-bit item without deleting it; Xlib returns format-32 data as an array of
    // long, hence the cast.
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // A property of another size or format yields 0, the same as no property.
        if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
        XFree(data);
    }
    return pid;
}

void record_press(XPointer self, XRecordInterceptData* data) {
    // data_len counts 4-byte units, so at least 8 units, one 32-byte xEvent, must have arrived
    // from the server.
    if (data->category == XRecordFromServer && data->data_len * 4 >= sizeof(xEvent)) {
        const auto* event = reinterpret_cast<const xEvent*>(data->data);
        // The mask drops the bit the server sets on events sent with SendEvent, so such presses
        // count too; detail is the button and time is the server's millisecond timestamp.
        if ((event->u.u.type & 0x7f) == ButtonPress) {
            reinterpret_cast<PressTimes*>(self)->note(event->u.u.detail, event->u.keyButtonPointer.time);
        }
    }
    // The callback owns every intercepted datum and frees it whether it matched or not.
    XRecordFreeData(data);
}

}  // namespace

// display_ is null when no server can be reached; the error handler is installed either way.
XDisplay::XDisplay() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(ignore_x_errors); }

XDisplay::~XDisplay() {
    if (display_ != nullptr) XCloseDisplay(as_display(display_));
}

namespace {

// The window of `pid` titled `title` at or below `window`, `depth` levels down at most.
std::optional<::Window> titled_window(Display* display, ::Window window, const char* title, long pid, int depth) {
    // A match needs both the WM_NAME and the pid, so a window of another process with the same
    // title is passed over.
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const bool match = std::strcmp(name, title) == 0 && window_pid(display, window) == pid;
        XFree(name);
        if (match) return window;
    }
    // From the root with depth 3, the root and three levels below it are searched, depth first,
    // and the search stops at the first match.
    if (depth == 0) return std::nullopt;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<::Window> found;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && !found; ++i) found = titled_window(display, children[i], title, pid, depth - 1);
        if (children != nullptr) XFree(children);
    }
    return found;
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

// A client message to the root window, as EWMH asks of pagers and task bars.
void send_to_manager(Display* display, ::Window window, const char* type, std::initializer_list<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, type);
    event.xclient.format = 32;
    int i = 0;
    for (const long value : values) event.xclient.data.l[i++] = value;
    // It goes to the root with the redirect mask so that the manager, which selected that mask,
    // receives it; the sync makes sure the request has reached the server before this returns.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

}  // namespace

std::optional<XDisplay::Window> XDisplay::find_window(const char* title, int pid,
                                                     std::chrono::steady_clock::duration within) {
    Display* display = as_display(display_);
    const auto deadline = std::chrono::steady_clock::now() + scaled(within);
    while (std::chrono::steady_clock::now() < deadline) {
        // A window manager's frame holds the window one or two levels down.
        const std::optional<::Window> found = titled_window(display, DefaultRootWindow(display), title, pid, 3);
        // A window found but not yet viewable is waited on; IsViewable also needs every ancestor,
        // such as a frame, to be mapped.
        if (found && viewable(*found)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "waited %s for a shown window \"%s\" of process %d: none came\n", limit_text(within).c_str(),
                 title, pid);
    return std::nullopt;
}

bool XDisplay::viewable(Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(as_display(display_), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool XDisplay::selection_owned(const char* selection) {
    Display* display = as_display(display_);
    return XGetSelectionOwner(display, atom(display, selection)) != None;
}

// Either the ICCCM selection or an EWMH check property holding one window counts; that window is
// not checked to exist.
bool XDisplay::window_manager_running() {
    if (selection_owned("WM_S0")) return true;
    Display* display = as_display(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool named = false;
    if (XGetWindowProperty(display, DefaultRootWindow(display), atom(display, "_NET_SUPPORTING_WM_CHECK"), 0, 1,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        named = count == 1 && format == 32;
        XFree(data);
    }
    return named;
}

void XDisplay::minimize(Window window) {
    Display* display = as_display(display_);
    // XIconifyWindow asks the manager through a WM_CHANGE_STATE message to the root, so nothing
    // happens without a manager.
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
}

void XDisplay::activate(Window window) {
    // Source 2: a pager or task bar, whose request the manager follows without a user time.
    send_to_manager(as_display(display_), window, "_NET_ACTIVE_WINDOW", {2, CurrentTime, 0});
}

void XDisplay::close_by_manager(Window window) {
    // The data is a timestamp followed by the source indication, 2 as in activate.
    send_to_manager(as_display(display_), window, "_NET_CLOSE_WINDOW", {CurrentTime, 2});
}

void XDisplay::maximize(Window window, bool on) {
    Display* display = as_display(display_);
    // Action 1 adds the state and 0 removes it. Both maximized atoms go in one request, and the
    // last value is the source.
    send_to_manager(display, window, "_NET_WM_STATE",
                    {on ? 1 : 0, static_cast<long>(atom(display, "_NET_WM_STATE_MAXIMIZED_VERT")),
                     static_cast<long>(atom(display, "_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
}

std::vector<std::string> XDisplay::states(Window window) {
    Display* display = as_display(display_);
    std::vector<std::string> names;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 64 atoms are read, so a longer state list is cut there. The names come back as the
    // server spells them, e.g. "_NET_WM_STATE_MAXIMIZED_VERT".
    if (XGetWindowProperty(display, window, atom(display, "_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            if (char* name = XGetAtomName(display, atoms[i])) {
                names.emplace_back(name);
                XFree(name);
            }
        }
        XFree(data);
    }
    return names;
}

std::vector<long> XDisplay::frame_extents(Window window) {
    Display* display = as_display(display_);
    std::vector<long> extents;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom(display, "_NET_FRAME_EXTENTS"), 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // The result is empty unless exactly four 32-bit values are present, in EWMH order: left,
        // right, top, bottom.
        if (format == 32 && count == 4) extents.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + 4);
        XFree(data);
    }
    return extents;
}

XDisplay::Geometry XDisplay::geometry(Window window) {
    Display* display = as_display(display_);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    ::Window child = 0;
    // The window's origin is translated to root coordinates, so a window inside a frame reports
    // its place on the screen. For a vanished window the zeroed attributes and coordinates give
    // 0,0,0,0.
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

void XDisplay::move_resize(Window window, int x, int y, int width, int height) {
    Display* display = as_display(display_);
    // Under a redirecting manager this becomes a ConfigureRequest for the manager to grant. The
    // sync waits for the request to reach the server, not for the manager's answer.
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
    // The WM_DELETE_WINDOW protocol is sent to the window itself with no event mask, so it goes to
    // the client that created the window, as a manager's close button would.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

std::vector<std::uint8_t> XDisplay::pixels(Window window, int& width, int& height) {
    Display* display = as_display(display_);
    const Geometry g = geometry(window);
    // width and height are set even when the image cannot be read, and the pixels then come back
    // empty.
    width = g.width;
    height = g.height;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    std::vector<std::uint8_t> rgba;
    if (image == nullptr) return rgba;
    rgba.reserve(std::size_t(width) * height * 4);
    // A 32-bit image in the usual layout is read in place: a pixel at a time through Xlib takes
    // long enough on a loaded machine to miss what a test waits for.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                        image->green_mask == 0xff00 && image->blue_mask == 0xff;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint32_t word = 0;
            // Rows start at y * bytes_per_line because a row may be padded beyond width * 4.
            if (direct) std::memcpy(&word, image->data + std::size_t(y) * image->bytes_per_line + std::size_t(x) * 4, 4);
            const unsigned long p = direct ? word : XGetPixel(image, x, y);
            // Channels are taken at bits 16, 8 and 0 with alpha 255, e.g. 0x336699 becomes 0x33,
            // 0x66, 0x99, 255.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>((p >> 16) & 0xff), static_cast<std::uint8_t>((p >> 8) & 0xff),
                                     static_cast<std::uint8_t>(p & 0xff), 255});
        }
    }
    XDestroyImage(image);
    return rgba;
}

void XDisplay::set_resources(const std::string& text) {
    Display* display = as_display(display_);
    // This replaces the whole RESOURCE_MANAGER string on the root window, the resource text that
    // clients read from the server.
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(display, False);
}

bool XDisplay::fake(const std::vector<FakeStep>& steps) {
    Display* display = as_display(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    // Without XTest it returns false and sends nothing.
    if (XTestQueryExtension(display, &event, &error, &major, &minor) == 0) return false;
    for (const FakeStep& step : steps) {
        const unsigned long delay = step.after_ms;
        switch (step.kind) {
            case FakeStep::Kind::move: XTestFakeMotionEvent(display, DefaultScreen(display), step.x, step.y, delay); break;
            case FakeStep::Kind::press:
            case FakeStep::Kind::release:
                XTestFakeButtonEvent(display, static_cast<unsigned>(step.value), step.kind == FakeStep::Kind::press, delay);
                break;
            case FakeStep::Kind::key_down:
            case FakeStep::Kind::key_up:
                // The keysym goes through the current keyboard map; a keysym with no key gives
                // keycode 0.
                XTestFakeKeyEvent(display, XKeysymToKeycode(display, static_cast<KeySym>(step.value)),
                                  step.kind == FakeStep::Kind::key_down, delay);
                break;
        }
    }
    // The server answers the sync only after the delayed steps, which hold this connection's
    // later requests back.
    XSync(display, False);
    return true;
}

PressTimes::PressTimes() {
    // A connection with an enabled record context only delivers intercepted data, so a second
    // connection creates, disables and frees the context.
    control_ = XOpenDisplay(nullptr);
    data_ = XOpenDisplay(nullptr);
    if (control_ == nullptr || data_ == nullptr) return;
    int major = 0, minor = 0;
    if (XRecordQueryVersion(as_display(control_), &major, &minor) == 0) return;
    XRecordRange* range = XRecordAllocRange();
    if (range == nullptr) return;
    range->device_events.first = ButtonPress;
    range->device_events.last = ButtonPress;
    XRecordClientSpec clients = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext(as_display(control_), 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(as_display(control_), False);
    // context_ stays 0 on every failure, and take() then returns nothing.
    if (context == 0) return;
    // record_press gets this object back through the closure argument.
    if (XRecordEnableContextAsync(as_display(data_), context, record_press, reinterpret_cast<XPointer>(this)) == 0) {
        XRecordFreeContext(as_display(control_), context);
        return;
    }
    context_ = context;
}

PressTimes::~PressTimes() {
    if (context_ != 0) {
        // The context is disabled and synced before it is freed, and the data connection is closed
        // before the control connection.
        XRecordDisableContext(as_display(control_), context_);
        XSync(as_display(control_), False);
        XRecordFreeContext(as_display(control_), context_);
    }
    if (data_ != nullptr) XCloseDisplay(as_display(data_));
    if (control_ != nullptr) XCloseDisplay(as_display(control_));
}

std::vector<std::uint32_t> PressTimes::take(unsigned button) {
    std::vector<std::uint32_t> times;
    if (context_ == 0) return times;
    // This runs record_press on this thread for each press received so far. All presses are then
    // cleared, those of other buttons too.
    XRecordProcessReplies(as_display(data_));
    for (const auto& [pressed, time] : presses_) {
        if (pressed == button) times.push_back(time);
    }
    presses_.clear();
    return times;
}

}  // namespace tolvanex::testing
