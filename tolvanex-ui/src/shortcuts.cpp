/*
 * Maps keys to their names and back, and decides which action a key press triggers. `key_names` is
 * indexed by a `Key`'s numeric value, so its order must follow the enum's. `key_from_name` tries
 * the canonical names first, then the aliases, and compares ASCII letters without regard to case.
 * `shortcut_for_action` lays the user's map over the built-in action table. `action_for_key`,
 * `shortcut_text` and `action_label` all read shortcuts through it, so a user entry always wins
 * over a default.
 */
#include "shortcuts.hpp"

#include <utility>

namespace tolvanex {

namespace {

// Position i names Key i. Any entry left out would be an empty view in an array of size
// `key_count`, and the check below rejects that at compile time.
constexpr std::array<std::string_view, key_count> key_names{
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "0", "1", "2", "3", "4", "5", "6", "7", "8", "9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10",
    "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20",
    "ArrowDown", "ArrowLeft", "ArrowRight", "ArrowUp",
    "Escape", "Tab", "Backspace", "Enter", "Space", "Insert", "Delete", "Home", "End", "PageUp", "PageDown",
    "Minus", "Equals", "Comma", "Period", "Semicolon", "Quote", "Slash", "Backslash",
    "OpenBracket", "CloseBracket", "Backtick",
};
static_assert(
    [] {
        for (std::string_view name : key_names) {
            if (name.empty()) return false;
        }
        return true;
    }(),
    "every key has a name");

// Searched only after every canonical name has failed, so an alias never shadows a canonical name.
// `key_name` never returns an alias, so a stored alias is shown exactly as written.
constexpr std::pair<std::string_view, Key> key_aliases[] = {
    {"Down", Key::ArrowDown},   {"Left", Key::ArrowLeft},       {"Right", Key::ArrowRight},
    {"Up", Key::ArrowUp},       {"Esc", Key::Escape},           {"Return", Key::Enter},
    {"Ins", Key::Insert},       {"Del", Key::Delete},           {"PgUp", Key::PageUp},
    {"PgDn", Key::PageDown},    {"-", Key::Minus},              {"=", Key::Equals},
    {",", Key::Comma},          {".", Key::Period},             {";", Key::Semicolon},
    {"'", Key::Quote},          {"/", Key::Slash},              {"\\", Key::Backslash},
    {"[", Key::OpenBracket},    {"]", Key::CloseBracket},       {"`", Key::Backtick},
};

// Only ASCII A–Z are folded; every other byte, including those of UTF-8, must match exactly.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string_view key_name(Key key) { return key_names[static_cast<std::size_t>(key)]; }

std::optional<Key> key_from_name(std::string_view name) {
    for (std::size_t i = 0; i < key_count; ++i) {
        if (same_ignoring_case(name, key_names[i])) return static_cast<Key>(i);
    }
    for (const auto& [alias, key] : key_aliases) {
        if (same_ignoring_case(name, alias)) return key;
    }
    return std::nullopt;
}

Shortcut shortcut_for_action(const ShortcutMap& shortcuts, std::size_t index) {
    const Action& action = actions[index];
    // A user entry with an empty key still wins here, which leaves an action unassigned even when
    // it has a default. A default never includes Alt.
    if (auto entry = shortcuts.find(std::string(action.settings_key)); entry != shortcuts.end()) return entry->second;
    return Shortcut{std::string(action.default_key), action.ctrl, action.shift, false};
}

// Scans in index order, so when two actions share a combination the lower index wins. For example,
// if the user also binds K to "reject", K still triggers "keep" (index 0).
std::optional<std::size_t> action_for_key(const ShortcutMap& shortcuts, Key key, Modifiers modifiers) {
    if (modifiers.super_key) return std::nullopt;
    for (std::size_t index = 0; index < action_count; ++index) {
        const Shortcut shortcut = shortcut_for_action(shortcuts, index);
        // `key_from_name` gives none for an empty or unknown name, and none never equals a `Key`,
        // so such shortcuts are skipped.
        if (key_from_name(shortcut.key) == key && shortcut.ctrl == modifiers.ctrl &&
            shortcut.shift == modifiers.shift && shortcut.alt == modifiers.alt) {
            return index;
        }
    }
    return std::nullopt;
}

std::string shortcut_text(const Shortcut& shortcut) {
    // Modifiers always come in the order Ctrl, Alt, Shift. For example, ctrl and shift with key
    // "r" give "Ctrl+Shift+r"; the key part is not normalised.
    if (shortcut.key.empty()) return "Not assigned";
    std::string text;
    if (shortcut.ctrl) text += "Ctrl+";
    if (shortcut.alt) text += "Alt+";
    if (shortcut.shift) text += "Shift+";
    return text + shortcut.key;
}

std::string action_label(const ShortcutMap& shortcuts, std::size_t index) {
    const Shortcut shortcut = shortcut_for_action(shortcuts, index);
    std::string label(actions[index].label);
    if (shortcut.key.empty()) return label;
    return label + " \u00b7 " + shortcut_text(shortcut);
}

}  // namespace tolvanex
