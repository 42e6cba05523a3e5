/*
 * Holds the shortcut editor's logic over state the caller owns and passes in by reference: the
 * shortcut map, the index of the action being captured (not_capturing when idle) and the editor's
 * message. Each frame, capture_shortcut takes at most one key press. close_on_escape then decides
 * whether the dialog closes, using the capture index saved before the frame. The button handlers
 * reset the capture and message directly. save_shortcuts_or_roll_back puts back the caller's copy
 * of the earlier map when the write fails.
 */
#include "shortcut_capture.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "common/text_format.hpp"

namespace tolvanex {

namespace {

bool is_escape_press(const InputEvent& event) {
    const auto* key = std::get_if<KeyEvent>(&event);
    // Repeats count too, since repeat is not checked here.
    return key != nullptr && key->pressed && key->key == Key::Escape;
}

// The lowest-index action other than `skip` whose shortcut is this combination. A stored name is
// compared as the key it means, so "Right" and "ArrowRight" are one key; no shortcut never conflicts.
std::optional<std::size_t> holder_of(const ShortcutMap& shortcuts, std::size_t skip, Key key, const Shortcut& wanted) {
    for (std::size_t index = 0; index < action_count; ++index) {
        if (index == skip) continue;
        const Shortcut held = shortcut_for_action(shortcuts, index);
        if (key_from_name(held.key) == key && held.ctrl == wanted.ctrl && held.shift == wanted.shift &&
            held.alt == wanted.alt) {
            return index;
        }
    }
    return std::nullopt;
}

}  // namespace

CaptureResult capture_shortcut(ShortcutMap& shortcuts, std::uint8_t& capturing,
                               std::optional<std::string>& editor_message, const std::vector<InputEvent>& events) {
    // Any index at or past action_count, not_capturing included, means no capture, so the events
    // are left alone.
    if (capturing >= action_count) return CaptureResult::none;
    for (const InputEvent& input : events) {
        const auto* event = std::get_if<KeyEvent>(&input);
        if (event == nullptr || !event->pressed || event->repeat) continue;
        // Escape is checked before the Super filter, so Escape with any modifier still cancels.
        if (event->key == Key::Escape) {
            capturing = not_capturing;
            editor_message.reset();
            return CaptureResult::cancelled;
        }
        // Presses with the logo key belong to the desktop.
        if (event->modifiers.super_key) continue;
        // An event without a known key refuses and ends the loop; capturing stays set, so a later
        // press is tried.
        if (!event->key) {
            editor_message = "Unknown key";
            return CaptureResult::refused;
        }
        const Shortcut wanted{std::string(key_name(*event->key)), event->modifiers.ctrl, event->modifiers.shift,
                              event->modifiers.alt};
        // On a conflict capturing stays set, so the user can press another combination.
        if (const auto holder = holder_of(shortcuts, capturing, *event->key, wanted)) {
            editor_message =
                format_text("{} is already used for {}.", shortcut_text(wanted), actions[*holder].label);
            return CaptureResult::refused;
        }
        // operator[] adds the action's entry when the map has none.
        shortcuts[std::string(actions[capturing].settings_key)] = wanted;
        capturing = not_capturing;
        editor_message.reset();
        return CaptureResult::stored;
    }
    return CaptureResult::none;
}

void start_capture(std::uint8_t& capturing, std::optional<std::string>& editor_message, std::size_t index) {
    capturing = static_cast<std::uint8_t>(index);
    editor_message.reset();
}

void remove_shortcut(ShortcutMap& shortcuts, std::uint8_t& capturing, std::optional<std::string>& editor_message,
                     std::size_t index) {
    // An empty Shortcut is stored rather than the entry erased.
    shortcuts[std::string(actions[index].settings_key)] = Shortcut{};
    capturing = not_capturing;
    editor_message.reset();
}

void restore_default_shortcuts(ShortcutMap& shortcuts, std::uint8_t& capturing,
                               std::optional<std::string>& editor_message) {
    // Clearing also drops the entries under keys that name no action, which read_shortcuts kept
    // from the file.
    shortcuts.clear();
    capturing = not_capturing;
    editor_message.reset();
}

std::optional<std::string> save_shortcuts_or_roll_back(Settings& settings, const std::filesystem::path& file,
                                                       ShortcutMap before) {
    const auto saved = save_settings(settings, file);
    if (saved) return std::nullopt;
    // Only shortcuts is put back. before is taken by value, so the caller hands over the map as it
    // was before the change.
    settings.shortcuts = std::move(before);
    return format_text("Could not save shortcuts: {}", saved.error());
}

void close_on_escape(bool& editor_open, std::uint8_t& capturing, std::optional<std::string>& editor_message,
                     std::uint8_t capture_at_start, const std::vector<InputEvent>& events) {
    // The capture index from the frame's start is used because capture_shortcut has already reset
    // capturing when Escape cancelled; checking capturing here would close the dialog on that same
    // Escape.
    if (capture_at_start == not_capturing) {
        if (std::any_of(events.begin(), events.end(), is_escape_press)) editor_open = false;
    }
    if (!editor_open) {
        capturing = not_capturing;
        editor_message.reset();
    }
}

}  // namespace tolvanex
