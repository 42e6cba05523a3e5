#include "window/run_window.hpp"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "common/text_format.hpp"
#include "textures.hpp"
#include "window/desktop_settings.hpp"
#include "window/event_times.hpp"
#include "window/fonts.hpp"
#include "window/frame_extents.hpp"
#include "window/loop_wakeup.hpp"
#include "window/lost_display.hpp"
#include "window/monitors.hpp"
#include "window/presented_frame.hpp"
#include "window/state_settling.hpp"
#include "window/toolkit.hpp"

// The loop waits on the X connection itself and reads the frame from its property, both as GLFW
// 3.3 and 3.4 leave them on X11.
static_assert(GLFW_VERSION_MAJOR == 3 && (GLFW_VERSION_MINOR == 3 || GLFW_VERSION_MINOR == 4),
              "tried with GLFW 3.3 and 3.4 only");

namespace tolvanex {

namespace {

// GLFW reports errors through a callback only; the last one explains a failed call.
thread_local std::string last_glfw_error;
thread_local int last_glfw_error_code = 0;

void remember_error(int code, const char* description) {
    last_glfw_error = format_text("{} (GLFW error {})", description != nullptr ? description : "unknown", code);
    last_glfw_error_code = code;
}

std::string glfw_error(std::string_view what) {
    return last_glfw_error.empty() ? std::string(what) : format_text("{}: {}", what, last_glfw_error);
}

// What the callbacks reach through the window's user pointer.
struct CallbackTarget {
    explicit CallbackTarget(GLFWwindow* window) : times(window) {}
    InputCollector input;
    EventTimes times;
    float pixels_per_point = 1.0f;
    bool exposed = false;  // the window's content was asked for again since the last frame
};

CallbackTarget& target_of(GLFWwindow* window) { return *static_cast<CallbackTarget*>(glfwGetWindowUserPointer(window)); }

void install_callbacks(GLFWwindow* window) {
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        target_of(w).input.key(key, action, mods, scancode);
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned codepoint) { target_of(w).input.text(codepoint); });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        CallbackTarget& target = target_of(w);
        const auto stamped = target.times.take(button, action == GLFW_PRESS);
        if (stamped) {
            const ScreenPoint on_screen{static_cast<float>(stamped->root_x) / target.pixels_per_point,
                                        static_cast<float>(stamped->root_y) / target.pixels_per_point};
            target.input.button(button, action, mods, stamped->at, stamped->server_ms, on_screen);
        } else {
            target.input.button(button, action, mods);
        }
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        CallbackTarget& target = target_of(w);
        target.input.pointer(static_cast<float>(x) / target.pixels_per_point,
                             static_cast<float>(y) / target.pixels_per_point);
    });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        if (entered == 0) target_of(w).input.pointer_left();
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double dx, double dy) {
        target_of(w).input.wheel(static_cast<float>(dx), static_cast<float>(dy));
    });
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        std::vector<std::filesystem::path> dropped(paths, paths + count);
        target_of(w).input.drop(std::move(dropped));
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) { target_of(w).input.focus(focused != 0); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { target_of(w).exposed = true; });
}

class Cursors {
public:
    Cursors() {
        shapes_[ImGuiMouseCursor_Arrow] = glfwCreateStandardCursor(GLFW_ARROW_CURSOR);
        shapes_[ImGuiMouseCursor_TextInput] = glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
        shapes_[ImGuiMouseCursor_ResizeNS] = glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
        shapes_[ImGuiMouseCursor_ResizeEW] = glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
        shapes_[ImGuiMouseCursor_Hand] = glfwCreateStandardCursor(GLFW_HAND_CURSOR);
        shapes_[ImGuiMouseCursor_ResizeAll] = glfwCreateStandardCursor(GLFW_CROSSHAIR_CURSOR);
    }
    ~Cursors() {
        for (GLFWcursor* cursor : shapes_) {
            if (cursor != nullptr) glfwDestroyCursor(cursor);
        }
    }
    Cursors(const Cursors&) = delete;
    Cursors& operator=(const Cursors&) = delete;

    void show(GLFWwindow* window, ImGuiMouseCursor shape) {
        GLFWcursor* cursor = shape >= 0 && shape < ImGuiMouseCursor_COUNT ? shapes_[shape] : nullptr;
        if (cursor == nullptr) cursor = shapes_[ImGuiMouseCursor_Arrow];
        if (cursor == current_) return;
        current_ = cursor;
        glfwSetCursor(window, cursor);
    }

private:
    std::array<GLFWcursor*, ImGuiMouseCursor_COUNT> shapes_{};
    GLFWcursor* current_ = nullptr;
};

// The frame's pixels, rows top to bottom; read before the swap.
ScreenshotEvent read_screenshot(int width, int height) {
    ScreenshotEvent shot;
    shot.width = static_cast<std::uint32_t>(std::max(width, 0));
    shot.height = static_cast<std::uint32_t>(std::max(height, 0));
    const std::size_t row = std::size_t{shot.width} * 4;
    std::vector<std::uint8_t> bottom_up(row * shot.height);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    shot.rgba.resize(bottom_up.size());
    for (std::uint32_t y = 0; y < shot.height; ++y) {
        std::copy_n(bottom_up.data() + (shot.height - 1 - y) * row, row, shot.rgba.data() + y * row);
    }
    return shot;
}

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The window's own record of its geometry before full screen, to return to.
struct WindowedGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class Viewport {
public:
    Viewport(GLFWwindow* window, FrameExtentsReader& frame) : window_(window), frame_(frame) {}

    void apply(const ViewportCommand& command, float pixels_per_point) {
        std::visit([&](const auto& c) { apply_one(c, pixels_per_point); }, command);
    }

private:
    void apply_one(const CloseCommand&, float) { glfwSetWindowShouldClose(window_, GLFW_TRUE); }
    void apply_one(const FullscreenCommand& command, float) {
        const bool now = glfwGetWindowMonitor(window_) != nullptr;
        if (command.on == now) return;
        if (command.on) {
            glfwGetWindowPos(window_, &windowed_.x, &windowed_.y);
            glfwGetWindowSize(window_, &windowed_.width, &windowed_.height);
            GLFWmonitor* monitor = monitor_of_window();
            const GLFWvidmode* mode = glfwGetVideoMode(monitor);
            if (mode == nullptr) return;
            glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        } else {
            glfwSetWindowMonitor(window_, nullptr, windowed_.x, windowed_.y, std::max(windowed_.width, 1),
                                 std::max(windowed_.height, 1), GLFW_DONT_CARE);
        }
    }
    void apply_one(const InnerSizeCommand& command, float p) {
        if (glfwGetWindowMonitor(window_) != nullptr) return;
        glfwSetWindowSize(window_, std::max(1, static_cast<int>(std::lround(command.width * p))),
                          std::max(1, static_cast<int>(std::lround(command.height * p))));
    }
    void apply_one(const OuterPositionCommand& command, float p) {
        if (glfwGetWindowMonitor(window_) != nullptr) return;
        const FrameExtents frame = frame_.read();
        glfwSetWindowPos(window_, static_cast<int>(std::lround(command.x * p)) + frame.left,
                         static_cast<int>(std::lround(command.y * p)) + frame.top);
    }
    void apply_one(const ScreenshotCommand&, float) {}  // read while the frame is still in the back buffer

    // The monitor that holds the window's centre, else the primary one.
    GLFWmonitor* monitor_of_window() const {
        int x = 0, y = 0, width = 0, height = 0;
        glfwGetWindowPos(window_, &x, &y);
        glfwGetWindowSize(window_, &width, &height);
        const std::vector<MonitorArea> areas = monitor_areas();
        int count = 0;
        GLFWmonitor** monitors = glfwGetMonitors(&count);
        const auto index = nearest_monitor(areas, x + width / 2, y + height / 2);
        if (index && static_cast<int>(*index) < count && static_cast<int>(areas.size()) == count) return monitors[*index];
        return glfwGetPrimaryMonitor();
    }

    GLFWwindow* window_;
    FrameExtentsReader& frame_;
    WindowedGeometry windowed_;
};

// Everything that must go before the window system ends, in reverse order of creation.
struct Session {
    GLFWwindow* window = nullptr;
    bool imgui = false;
    bool renderer = false;

    ~Session() {
        if (renderer) ImGui_ImplOpenGL3_Shutdown();
        if (imgui) ImGui::DestroyContext();
        if (window != nullptr) glfwDestroyWindow(window);
        glfwTerminate();
    }
};

}  // namespace

std::expected<void, std::string> run_window(const WindowOptions& options, AppCreator create_app) {
    glfwSetErrorCallback(remember_error);
#if GLFW_VERSION_MINOR >= 4
    // X11 even where a Wayland compositor runs (through Xwayland there): the loop waits on the X
    // connection and reads the server's event times, XSETTINGS and the window manager's
    // properties, which a Wayland client has none of.
    glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
#endif
    if (glfwInit() != GLFW_TRUE) return std::unexpected(glfw_error("Cannot start the window system"));
    Session session;

    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    // A full-screen window that loses the focus stays as it is: GLFW would minimize it, and a
    // window manager that moves the focus while it makes the window full screen (Metacity) then
    // hides the viewer as soon as it opens.
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    float scale_x = 1.0f, scale_y = 1.0f;
    if (GLFWmonitor* primary = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(primary, &scale_x, &scale_y);
    const float scale = scale_x > 0.0f ? scale_x : 1.0f;
    session.window = glfwCreateWindow(static_cast<int>(std::lround(options.inner_width * scale)),
                                      static_cast<int>(std::lround(options.inner_height * scale)),
                                      options.title.c_str(), nullptr, nullptr);
    if (session.window == nullptr) {
        // A context the driver cannot make is an OpenGL older than the one the window draws with.
        const bool old_opengl =
            last_glfw_error_code == GLFW_VERSION_UNAVAILABLE || last_glfw_error_code == GLFW_API_UNAVAILABLE;
        return std::unexpected(glfw_error(old_opengl ? "Cannot create the window: Tolvanex needs OpenGL 3.3"
                                                     : "Cannot create the window"));
    }
    GLFWwindow* window = session.window;
    // Asked at once, the window manager answers while the rest of the window is made.
    FrameExtentsReader frame_extents(window);
    frame_extents.request();
    glfwMakeContextCurrent(window);
    glfwSwapInterval(options.vsync ? 1 : 0);
    glfwSetWindowSizeLimits(window, static_cast<int>(std::lround(options.min_width * scale)),
                            static_cast<int>(std::lround(options.min_height * scale)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
    if (!options.icon.rgba.empty()) {
        GLFWimage icon{static_cast<int>(options.icon.width), static_cast<int>(options.icon.height),
                       const_cast<unsigned char*>(options.icon.rgba.data())};
        glfwSetWindowIcon(window, 1, &icon);
    }

    CallbackTarget target(window);
    // Shortcuts follow the keys as the active layout prints them.
    target.input.set_key_names([](int key, int scancode) -> std::optional<std::string> {
        const char* name = glfwGetKeyName(key, scancode);
        if (name == nullptr) return std::nullopt;
        return std::string(name, ::strnlen(name, 16));
    });
    glfwSetWindowUserPointer(window, &target);
    install_callbacks(window);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    session.imgui = true;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags &= ~(ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad);
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    io.BackendPlatformName = "tolvanex";
    setup_key_input(io);
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return std::unexpected(std::string("Cannot start the OpenGL renderer"));
    session.renderer = true;

    // Declared before the hub, whose wake-ups write it until the hub is closed.
    LoopWakeup wakeup;
    const bool own_wakeup = target.times.watches_wakeup() && wakeup.fd() >= 0;
    auto hub = std::make_shared<RepaintHub>([&wakeup, own_wakeup] {
        if (own_wakeup) {
            wakeup.wake();
        } else {
            glfwPostEmptyEvent();
        }
    });
    GlTextureSink textures;
    WindowContext context(hub, textures);
    PendingPlacement pending_placement;
    const NativeWindow native{window, &frame_extents, &pending_placement};
    DesktopSettings desktop;
    const auto follow_desktop = [&] {
        io.MouseDoubleClickTime = std::chrono::duration<float>(desktop.double_click_time()).count();
    };
    follow_desktop();
    context.set_viewport(read_viewport(native, frame_extents.read(), context.zoom_factor()));
    float fonts_ppp = context.pixels_per_point();
    build_fonts(fonts_ppp);

    CreationContext creation{context, native};
    std::unique_ptr<WindowApp> app = create_app(creation);
    // From here on a lost X server ends the program; the App saves what needs no server first.
    const LostDisplayHandler lost_display([&app] {
        if (app) app->display_lost();
    });
    glfwShowWindow(window);

    InputFeed feed;
    Cursors cursors;
    Viewport viewport(window, frame_extents);
    using Clock = std::chrono::steady_clock;
    Clock::time_point last_frame = Clock::now();
    PresentedFrame presented;
    // What the last frame on the screen was shown with.
    struct Shown {
        int fb_width = -1, fb_height = -1;
        bool fullscreen = false;
        std::uint64_t texture_changes = 0;
    } shown;
    // A frame that is not presented waits for no swap. With vsync the next frame, when asked for
    // at once (a fade that holds still for a while), waits as long as a swap at 60 Hz would
    // have, unless an event comes first: the loop never spins on unchanged frames.
    constexpr Clock::duration swap_interval = std::chrono::microseconds(16'667);
    Clock::time_point not_before = Clock::time_point::min();
    bool hidden = false;  // minimized or not viewable at the last look
    StateSettling settling;
    while (app) {
        // A close request still gets its frame, as any other event does: what happened just
        // before it (a move, a resize) is then seen by the App before it saves.
        bool closing = glfwWindowShouldClose(window) != 0;
        if (!closing) {
            const Clock::time_point before_wait = Clock::now();
            Clock::duration wait = hidden ? hub->hidden_wait_time() : hub->wait_time(before_wait);
            if (!hidden && not_before > before_wait) wait = std::max(wait, not_before - before_wait);
            target.times.wait_and_poll(wait == RepaintHub::forever ? std::nullopt : std::optional(wait), wakeup);
            closing = glfwWindowShouldClose(window) != 0;
        }

        const Clock::time_point now = Clock::now();
        hub->begin_frame(now);
        ViewportInfo seen = read_viewport(native, frame_extents.read(), context.zoom_factor());
        seen.settling = settling.settling(seen, now);
        // The frame that sees the window settled comes even when nothing else asks for one.
        if (const auto left = settling.left(now)) hub->request_after(*left);
        context.set_viewport(seen);
        finish_placement(native, seen.viewable);
        hidden = seen.minimized.value_or(false) || !seen.viewable;
        if (hidden) {
            // Nobody sees the window: no frame, no animation, no idle repaint. Its input waits in
            // the collector for the first frame after the restore, which then shows the state as
            // it is by then.
            app->update_hidden(context);
            for (const ViewportCommand& command : context.take_commands()) {
                viewport.apply(command, context.pixels_per_point());
            }
            hub->end_frame();
            if (closing || glfwWindowShouldClose(window)) break;
            continue;
        }
        const float ppp = context.pixels_per_point();
        target.pixels_per_point = ppp;
        const bool fonts_rebuilt = ppp != fonts_ppp && !fonts_follow_scale_by_themselves();
        if (fonts_rebuilt) {
            // The atlas is free between frames; the renderer's copy of it must follow.
            build_fonts(ppp);
            upload_rebuilt_fonts();
            fonts_ppp = ppp;
        }

        std::vector<InputEvent> events = target.input.take();
        // The desktop's double-click time, as it is when a button goes down: the App's clicks and
        // the toolkit's own follow it.
        const auto press = [](const InputEvent& e) {
            const auto* button = std::get_if<ButtonEvent>(&e);
            return button != nullptr && button->pressed;
        };
        if (std::ranges::any_of(events, press)) {
            desktop.refresh();
            follow_desktop();
        }
        app->filter_input(context, events);
        feed.feed(events, io);
        if (feed.held_back()) hub->request();
        context.set_events(std::move(events));
        context.set_input_held_back(feed.held_back());

        int width = 0, height = 0, fb_width = 0, fb_height = 0;
        glfwGetWindowSize(window, &width, &height);
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        io.DisplaySize = ImVec2(static_cast<float>(width) / ppp, static_cast<float>(height) / ppp);
        io.DisplayFramebufferScale = width > 0 && height > 0
                                         ? ImVec2(static_cast<float>(fb_width) * ppp / static_cast<float>(width),
                                                  static_cast<float>(fb_height) * ppp / static_cast<float>(height))
                                         : ImVec2(ppp, ppp);
        // The toolkit refuses a zero step; two frames within a microsecond still advance time.
        io.DeltaTime = std::max(std::chrono::duration<float>(now - last_frame).count(), 1e-6f);
        last_frame = now;

        const double cpu_start = thread_cpu_seconds();
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        context.set_input_time(ImGui::GetTime());
        app->update(context);
        ImGui::Render();
        cursors.show(window, ImGui::GetMouseCursor());

        const std::vector<ViewportCommand> commands = context.take_commands();
        const bool screenshot = std::ranges::any_of(
            commands, [](const ViewportCommand& c) { return std::holds_alternative<ScreenshotCommand>(c); });
        const bool fullscreen = glfwGetWindowMonitor(window) != nullptr;
        FrameCauses causes;
        causes.exposed = std::exchange(target.exposed, false);
        causes.resized = fb_width != shown.fb_width || fb_height != shown.fb_height;
        causes.fullscreen_changed = fullscreen != shown.fullscreen;
        causes.screenshot = screenshot;
        causes.textures_changed = fonts_rebuilt || toolkit_textures_pending(*ImGui::GetDrawData()) ||
                                  textures.changes() != shown.texture_changes;
        // A frame that draws what is on the screen already is neither rendered nor swapped.
        if (presented.must_present(*ImGui::GetDrawData(), causes)) {
            glViewport(0, 0, fb_width, fb_height);
            glClearColor(13.0f / 255.0f, 17.0f / 255.0f, 23.0f / 255.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (screenshot) {
                target.input.screenshot(read_screenshot(fb_width, fb_height));
                hub->request();
            }
            glfwSwapBuffers(window);
            shown = {fb_width, fb_height, fullscreen, textures.changes()};
            not_before = Clock::time_point::min();
        } else if (options.vsync) {
            not_before = now + swap_interval;
        }
        context.set_previous_frame_seconds(thread_cpu_seconds() - cpu_start);

        for (const ViewportCommand& command : commands) viewport.apply(command, ppp);
        hub->end_frame();
        if (closing || glfwWindowShouldClose(window)) break;
    }

    if (app) {
        app->save_on_exit();
        app.reset();  // the App's release, with the context current for its textures
    }
    hub->close();  // the engine and the decode workers may still ask for repaints
    return {};
}

}  // namespace tolvanex
