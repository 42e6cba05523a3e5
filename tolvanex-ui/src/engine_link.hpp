#pragma once
// The UI's side of the engine link: commands out (one in flight at a time), replies in, and the
// other roads to a folder open that the frame polls (the picker, a dropped folder).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app.hpp"
#include "style.hpp"

namespace tolvanex {

// Offers `command` without blocking unless one is in flight (then it is dropped; so is a Sort or
// Rotate while the benchmark runs). True when the channel took it.
bool send_engine_command(App& app, EngineCommand command);

// The books of a command sent: a command is in flight from now on.
void note_command_sent(App& app);

// Resets the viewer, the selection, the scroll position and the images (a new generation), then
// sends Open. Dropped while a command is in flight.
void request_open_folder(App& app, std::filesystem::path folder);

// The books of an Open on its way, for whatever sent it: the viewer, the selection, the scroll
// position and the resume point wait for its listing.
void expect_open_listing(App& app);

// Keeps or rejects the photos; lights the folder button when the command was taken.
void send_decision(App& app, std::vector<PhotoId> ids, bool reject);

std::vector<PhotoId> collect_photo_ids(std::span<const PhotoGroup> photos);

// Frame steps.
void drain_engine_replies(App& app, WindowContext& context);
void apply_engine_reply(App& app, WindowContext& context, EngineReply reply);
void send_previews_shown(App& app);
void poll_folder_picker(App& app);
void open_dropped_folder(App& app, WindowContext& context);

// A command has been in flight for 300 ms or more.
bool command_slow(const App& app, Instant now);

struct StatusLine {
    std::string text;
    Colour colour;
};

// A notice younger than 2.5 s in blue while no status message is set, else the status message in
// red, else the notice about presses not performed in red, else the notice about the settings
// file in red, else nothing.
std::optional<StatusLine> status_line_text(const App& app, Instant now);

}  // namespace tolvanex
