#pragma once
// A real App whose engine is the test: the test holds the other ends of the App's channels, sees
// every command the App sends and can hand it decode results.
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

    // Whether each full-screen command sent since the last call switched full screen on.
    std::vector<bool> full_screen_commands() {
        std::vector<bool> on;
        for (const ViewportCommand& command : ui.context.take_commands()) {
            if (const auto* full = std::get_if<FullscreenCommand>(&command)) on.push_back(full->on);
        }
        return on;
    }
};

}  // namespace tolvanex::testing
