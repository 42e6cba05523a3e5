#pragma once
// The window as the App sees it during a frame: this frame's input, the viewport, the scale,
// commands for after the frame, repaint requests and texture creation. The window loop owns it
// and passes it to every call; tests build one without a window.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "common/repaint.hpp"
#include "textures/texture_sink.hpp"
#include "window/input.hpp"
#include "window/repaint_hub.hpp"
#include "window/viewport.hpp"

namespace tolvanex {

class WindowContext {
public:
    WindowContext(std::shared_ptr<RepaintHub> hub, TextureSink& textures) : hub_(std::move(hub)), textures_(&textures) {}

    // This frame's input events, in order; a step that consumes one removes it.
    std::vector<InputEvent>& events() { return events_; }
    const std::vector<InputEvent>& events() const { return events_; }

    // Carried out after the frame, in the order sent.
    void send(ViewportCommand command) { commands_.push_back(std::move(command)); }

    const ViewportInfo& viewport() const { return viewport_; }
    // Physical pixels per point: the monitor's content scale times the UI zoom.
    float pixels_per_point() const { return viewport_.content_scale * zoom_; }
    float zoom_factor() const { return zoom_; }
    // Takes effect from the next frame (fonts and style are rebuilt between frames).
    void set_zoom_factor(float zoom) { zoom_ = zoom > 0.0f ? zoom : 1.0f; }

    void request_repaint() { hub_->request(); }
    void request_repaint_after(std::chrono::steady_clock::duration delay) { hub_->request_after(delay); }
    // For other threads (the engine, the decode workers): holds the hub, not the window.
    RepaintCallback repaint_callback() const {
        return RepaintCallback([hub = hub_] { hub->request(); });
    }

    TextureSink& textures() { return *textures_; }

    // The toolkit's input clock, in seconds.
    double input_time() const { return input_time_; }
    // Input made before this frame waits for a later one (the toolkit takes one change of a key
    // or button a frame).
    bool input_held_back() const { return input_held_back_; }
    // The processor time the previous frame took on the UI thread, once one was measured.
    std::optional<double> previous_frame_seconds() const { return previous_frame_seconds_; }

    // The window loop's side.
    std::vector<ViewportCommand> take_commands() { return std::exchange(commands_, {}); }
    void set_viewport(const ViewportInfo& viewport) { viewport_ = viewport; }
    void set_events(std::vector<InputEvent> events) { events_ = std::move(events); }
    void set_input_time(double seconds) { input_time_ = seconds; }
    void set_input_held_back(bool held_back) { input_held_back_ = held_back; }
    void set_previous_frame_seconds(double seconds) { previous_frame_seconds_ = seconds; }
    RepaintHub& hub() { return *hub_; }

private:
    std::shared_ptr<RepaintHub> hub_;
    TextureSink* textures_;
    std::vector<InputEvent> events_;
    std::vector<ViewportCommand> commands_;
    ViewportInfo viewport_;
    float zoom_ = 1.0f;
    double input_time_ = 0;
    bool input_held_back_ = false;
    std::optional<double> previous_frame_seconds_;
};

}  // namespace tolvanex
