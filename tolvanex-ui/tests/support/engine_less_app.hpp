#pragma once
// A real App whose engine is the test: the test holds the other ends of the App's channels, sees
// every command the App sends and can hand it decode results.
#include <imgui.h>

#include <cfloat>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app.hpp"
#include "support/headless_ui.hpp"

namespace tolvanex::testing {

struct EngineLessApp {
    ChannelEnds<EngineCommand> commands = bounded_channel<EngineCommand>(32);
    ChannelEnds<EngineReply> replies = unbounded_channel<EngineReply>();
    ChannelEnds<DecodeResult> results = bounded_channel<DecodeResult>(8);
    HeadlessUi ui;
    std::vector<ViewportCommand> window_commands;
    App app{commands.sender, std::move(replies.receiver),
            TextureManager(std::move(results.receiver), std::make_shared<DecodeQueue>()), Settings{}, std::nullopt};

    // Lists one JPEG file per id in the folder "/photos".
    void list(std::initializer_list<PhotoId> ids) {
        app.photos.clear();
        for (const PhotoId id : ids) {
            PhotoGroup photo;
            photo.files = {"/photos/IMG_" + std::to_string(id) + ".JPG"};
            photo.id = id;
            app.photos.push_back(photo);
        }
        app.rotations.assign(app.photos.size(), 0);
        app.folder = "/photos";
    }

    // The next command the App sent, as the engine would receive it.
    std::optional<EngineCommand> sent() {
        auto command = commands.receiver.try_recv();
        if (!command) return std::nullopt;
        return std::move(*command);
    }

    // One toolkit frame of `body` inside a window over the whole display, as the central panel
    // holds the App's frame; the window's commands of the frame are kept in `window_commands`.
    template <class Body>
    void frame(Body&& body) {
        ImGui::NewFrame();
        ui.context.set_input_time(ImGui::GetTime());
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
        for (ViewportCommand& command : ui.context.take_commands()) window_commands.push_back(std::move(command));
    }

    // A click as a person makes it: the pointer moves there a frame before the button goes down
    // (a frame long enough that no click before it makes this one a double click), and the button
    // is let go a frame later; for a drag the pointer moves on while it is down.
    template <class Body>
    void drag(ImVec2 from, ImVec2 to, int button, Body&& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = from;
        const float step = io.DeltaTime;
        io.DeltaTime = io.MouseDoubleClickTime + step;
        frame(body);
        io.DeltaTime = step;
        io.MouseDown[button] = true;
        frame(body);
        io.MousePos = to;
        frame(body);
        io.MouseDown[button] = false;
        frame(body);
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame(body);
    }
    template <class Body>
    void click(ImVec2 at, int button, Body&& body) {
        drag(at, at, button, body);
    }

    // Whether each full-screen command sent since the last call switched full screen on.
    std::vector<bool> full_screen_commands() {
        std::vector<bool> on;
        for (const ViewportCommand& command : ui.context.take_commands()) {
            if (const auto* full = std::get_if<FullscreenCommand>(&command)) on.push_back(full->on);
        }
        for (const ViewportCommand& command : window_commands) {
            if (const auto* full = std::get_if<FullscreenCommand>(&command)) on.push_back(full->on);
        }
        window_commands.clear();
        return on;
    }
};

}  // namespace tolvanex::testing
