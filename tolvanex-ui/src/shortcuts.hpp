#pragma once
// The user's actions, the keys that trigger them and the texts that name both. Pure: no toolkit
// header; the window glue maps its key codes onto `Key` and its modifier state onto `Modifiers`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

// The keys a shortcut can name. Each has one canonical name (key_name), which is what the
// settings file stores and what shortcut texts show.
enum class Key : std::uint8_t {
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
    ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
    Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
    Minus, Equals, Comma, Period, Semicolon, Quote, Slash, Backslash, OpenBracket, CloseBracket, Backtick,
};

inline constexpr std::size_t key_count = static_cast<std::size_t>(Key::Backtick) + 1;

// "K", "5", "F5", "ArrowRight", "Enter", "Space", "Minus", ...
std::string_view key_name(Key key);

// The key a stored name means: a canonical name or an alias a user would type ("Esc", "Return",
// "Right", "PgUp", "-", ...), letters in any case. None for a name no key has.
std::optional<Key> key_from_name(std::string_view name);

// The modifiers held with a key press. `super_key` is the logo key: presses with it belong to
// the desktop and never trigger an action.
struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super_key = false;
};

// One key combination as the settings file stores it; an empty `key` means no shortcut.
struct Shortcut {
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool operator==(const Shortcut&) const = default;
};

// The user's replacements of the built-in shortcuts, by action key. Ordered byte by byte, which
// is also the order in which the settings file lists them.
using ShortcutMap = std::map<std::string, Shortcut>;

// One row of the action table: its position is the action's index.
struct Action {
    std::string_view settings_key;
    std::string_view label;
    std::string_view default_key;  // empty: no shortcut by default
    bool ctrl = false;
    bool shift = false;
};

inline constexpr std::size_t action_count = 18;

inline constexpr std::array<Action, action_count> actions{{
    {"keep", "Keep photo", "K"},
    {"reject", "Reject photo", "X"},
    {"undo", "Undo", "Z", true, false},
    {"expand", "Open full screen", "Enter"},
    {"collapse", "Back to grid", "Escape"},
    {"zoom", "Fit / 100%", "Z"},
    {"rotate_right", "Rotate right", "R"},
    {"rotate_left", "Rotate left", "R", false, true},
    {"next", "Next photo", "ArrowRight"},
    {"previous", "Previous photo", "ArrowLeft"},
    {"down", "Next row", "ArrowDown"},
    {"up", "Previous row", "ArrowUp"},
    {"open", "Open photo folder", ""},
    {"keep_all", "Keep all remaining", ""},
    {"reject_all", "Reject all remaining", ""},
    {"open_kept", "Open kept folder", ""},
    {"open_rejected", "Open rejected folder", ""},
    {"open_source", "Open source folder in the file manager", ""},
}};

// The indices of the actions, for the code that performs them.
enum ActionIndex : std::size_t {
    action_keep, action_reject, action_undo, action_expand, action_collapse, action_zoom,
    action_rotate_right, action_rotate_left, action_next, action_previous, action_down, action_up,
    action_open, action_keep_all, action_reject_all, action_open_kept, action_open_rejected, action_open_source,
};

// The user's entry for the action (a copy), else its built-in default. `index` < action_count.
Shortcut shortcut_for_action(const ShortcutMap& shortcuts, std::size_t index);

// The lowest-index action whose shortcut is this key with exactly these modifiers; none when no
// shortcut matches or the logo key is held. Unknown or empty key names never match.
std::optional<std::size_t> action_for_key(const ShortcutMap& shortcuts, Key key, Modifiers modifiers);

// "Ctrl+Alt+Shift+F5", "Shift+R", "ArrowRight"; "Not assigned" for an empty key. The key part is
// the name as stored.
std::string shortcut_text(const Shortcut& shortcut);

// The action's tooltip: "Undo · Ctrl+Z", or the bare label when the action has no shortcut.
std::string action_label(const ShortcutMap& shortcuts, std::size_t index);

}  // namespace tolvanex
