#pragma once
// The test's X display as a window manager and a person see it: find the program's window, read
// its geometry and pixels, move it, ask it to close. Xlib stays inside x_display.cpp (its macros
// clash with other headers).
#include <chrono>
#include <cstdint>
#include <optional>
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
    // windows of the same title on the same display).
    std::optional<Window> find_window(const char* title, int pid, std::chrono::steady_clock::duration within);
    Geometry geometry(Window window);
    void move_resize(Window window, int x, int y, int width, int height);
    // What a window manager sends when the user clicks the close button.
    void request_close(Window window);
    // The window's pixels, RGBA, rows top to bottom.
    std::vector<std::uint8_t> pixels(Window window, int& width, int& height);

private:
    void* display_;
};

}  // namespace tolvanex::testing
