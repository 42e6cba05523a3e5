#pragma once
// The test's X display as a window manager and a person see it: find the program's window, read
// its geometry and pixels, move it, ask it to close. Xlib stays inside x_display.cpp (its macros
// clash with other headers).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvanex::testing {

class XDisplay {
public:
    using Window = unsigned long;
    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
    };

    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool open() const { return display_ != nullptr; }
    // The shown top-level window with this title of the process `pid` (other tests may show
    // windows of the same title on the same display); inside a window manager's frame too.
    std::optional<Window> find_window(const char* title, int pid, std::chrono::steady_clock::duration within);
    // Whether the window is mapped and all its ancestors are (not minimized, not withdrawn).
    bool viewable(Window window);

    // Some client owns the selection: a window manager "WM_S0", a settings daemon "_XSETTINGS_S0".
    bool selection_owned(const char* selection);
    // A window manager has taken the screen: it owns the ICCCM manager selection, or (Fluxbox)
    // names itself on the root window as EWMH asks.
    bool window_manager_running();
    // As a task bar does: asks the window manager to minimize the window, or to show it again and
    // give it the focus.
    void minimize(Window window);
    void activate(Window window);
    // What the frame's close button does: asks the window manager to close the window.
    void close_by_manager(Window window);
    // As the title bar's button does: asks the window manager to maximize the window, or with
    // `on` false to give it its normal size again.
    void maximize(Window window, bool on = true);
    // The manager's frame around the window (_NET_FRAME_EXTENTS): left, right, top, bottom; empty
    // while the manager has set none.
    std::vector<long> frame_extents(Window window);
    // The window manager's states of the window (_NET_WM_STATE), by atom name.
    std::vector<std::string> states(Window window);

    Geometry geometry(Window window);
    void move_resize(Window window, int x, int y, int width, int height);
    // What a window manager sends when the user clicks the close button.
    void request_close(Window window);
    // The window's pixels, RGBA, rows top to bottom.
    std::vector<std::uint8_t> pixels(Window window, int& width, int& height);
    // The server's resource database, as xrdb sets it (read by programs when they connect).
    void set_resources(const std::string& text);

    // One step of input made through the XTEST extension, `after` milliseconds after the step
    // before it as the server counts them: the server itself waits, so a loaded test process
    // does not stretch the pauses.
    struct FakeStep {
        enum class Kind { move, press, release, key_down, key_up } kind;
        int value = 0;  // the button, or the key's keysym
        int x = 0, y = 0;  // move: root coordinates
        unsigned after_ms = 0;
    };
    // Sends the steps and waits until the server has made them all; false without XTEST.
    bool fake(const std::vector<FakeStep>& steps);

private:
    void* display_;
};

// The server's times of the pointer-button presses of every client, from the RECORD extension.
class PressTimes {
public:
    PressTimes();
    ~PressTimes();
    PressTimes(const PressTimes&) = delete;
    PressTimes& operator=(const PressTimes&) = delete;

    bool open() const { return context_ != 0; }
    // The times (milliseconds) of the presses of `button` recorded since the last call.
    std::vector<std::uint32_t> take(unsigned button);

    // The recording's callback, for each press.
    void note(unsigned button, std::uint32_t time) { presses_.emplace_back(button, time); }

private:
    void* control_ = nullptr;
    void* data_ = nullptr;
    unsigned long context_ = 0;
    std::vector<std::pair<unsigned, std::uint32_t>> presses_;
};

}  // namespace tolvanex::testing
