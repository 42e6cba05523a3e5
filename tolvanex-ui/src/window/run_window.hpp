#pragma once
// The program's window: GLFW with an OpenGL 3.3 core context, Dear ImGui drawn by its OpenGL3
// renderer, and our own glue for input, scale, repaints and viewport commands.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "window/context.hpp"
#include "window/input.hpp"

struct GLFWwindow;

namespace tolvanex {

class FrameExtentsReader;
struct PendingPlacement;

struct IconImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
    std::string title;
    IconImage icon;
    float inner_width = 0;  // points
    float inner_height = 0;
    float min_width = 0;
    float min_height = 0;
    bool vsync = true;
};

// What the window loop calls. Releasing the object is the App's release, done with the OpenGL
// context still current so that its textures can go.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    // Before each frame, on the events the window system delivered since the last one.
    virtual void filter_input(WindowContext& context, std::vector<InputEvent>& raw) = 0;
    // Once per frame, between the toolkit's NewFrame and Render.
    virtual void update(WindowContext& context) = 0;
    // Instead of a frame while the window is minimized or not viewable (not mapped yet, on another
    // workspace): nothing is drawn and no input comes; what other threads finished may be taken,
    // and viewport commands (a close) may be sent.
    virtual void update_hidden(WindowContext&) {}
    // Once, when the window closes, before the release.
    virtual void save_on_exit() = 0;
    // When the X server is gone under the window, instead of the close: what needs no window is
    // saved; the program ends right after, without the release.
    virtual void display_lost() { save_on_exit(); }
};

// The native window, for placing it before it is shown: the manager's frame around it as far as
// it is known, and what the placement leaves for after the map (both kept by the window loop).
struct NativeWindow {
    GLFWwindow* handle = nullptr;
    FrameExtentsReader* frame = nullptr;
    PendingPlacement* pending = nullptr;
};

struct CreationContext {
    WindowContext& context;
    NativeWindow window;
};

using AppCreator = std::move_only_function<std::unique_ptr<WindowApp>(CreationContext&)>;

// Creates the window hidden, calls `create_app` once, shows the window and runs frames until it
// is closed; then `save_on_exit`, the App's release, and the window system's end. An error is the
// window system's or OpenGL's text.
std::expected<void, std::string> run_window(const WindowOptions& options, AppCreator create_app);

}  // namespace tolvanex
