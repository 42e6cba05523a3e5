#pragma once
// The shortcut editor's rules, apart from drawing: turning the frame's first key press into a new
// shortcut (or a refusal), the buttons that change the map, saving with roll-back, and closing on
// Escape. Pure but for the settings file write; no toolkit header.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/settings.hpp"
#include "shortcuts.hpp"
#include "window/input.hpp"

namespace tolvanex {

// `capturing` when no capture runs.
inline constexpr std::uint8_t not_capturing = 255;

enum class CaptureResult {
    none,       // no key press to take
    cancelled,  // Escape: the capture ended without a change
    refused,    // a conflict or an unknown key: the capture goes on, with a message
    stored,     // the new shortcut is in the map; a save is due
};

// While `capturing` names an action, takes the frame's first key press that is not a repeat (presses
// with Super are passed over; a modifier on its own is no key press) and turns it into that action's
// shortcut, unless Escape cancels or another action holds the combination ("{} is already used for {}.").
CaptureResult capture_shortcut(ShortcutMap& shortcuts, std::uint8_t& capturing,
                               std::optional<std::string>& editor_message, const std::vector<InputEvent>& events);

// A row's shortcut button: this action's capture starts (replacing any other).
void start_capture(std::uint8_t& capturing, std::optional<std::string>& editor_message, std::size_t index);

// A row's "×": the action has no shortcut until the defaults are restored.
void remove_shortcut(ShortcutMap& shortcuts, std::uint8_t& capturing, std::optional<std::string>& editor_message,
                     std::size_t index);

// "Restore default shortcuts": every action has its built-in default again.
void restore_default_shortcuts(ShortcutMap& shortcuts, std::uint8_t& capturing,
                               std::optional<std::string>& editor_message);

// Writes `settings` to `file` after a change of its shortcuts. On failure the map goes back to
// `before` and the result is "Could not save shortcuts: {}"; the other settings stay as they are.
std::optional<std::string> save_shortcuts_or_roll_back(Settings& settings, const std::filesystem::path& file,
                                                       ShortcutMap before);

// The end of the editor's frame: an Escape press closes the dialog, unless a capture ran when the
// frame began (that Escape only cancelled it). Closing ends a capture and clears the message.
void close_on_escape(bool& editor_open, std::uint8_t& capturing, std::optional<std::string>& editor_message,
                     std::uint8_t capture_at_start, const std::vector<InputEvent>& events);

}  // namespace tolvanex
