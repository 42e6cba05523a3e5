/*
 * Tests the key-name table, the action table and key dispatch. Each key name reads back to its
 * key, aliases and any letter case are accepted, and each action has a settings key, a default
 * combination and a label. action_for_key matches only with exactly the stored modifiers. A user
 * entry named by an action's settings key replaces that action's default whole, and entries with
 * other names are never used. shortcut_text renders modifiers in a fixed order that parses back to
 * the same combination.
 */
#include "shortcuts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tolvanex;

namespace {

// Designated initializers leave every other modifier false.
constexpr Modifiers none{};
constexpr Modifiers ctrl{.ctrl = true};
constexpr Modifiers shift{.shift = true};

}  // namespace

// Each index below key_count is a Key with a name no other key shares, and key_from_name maps that
// name back to it.
TEST(KeyNames, EveryKeyHasOneNameThatReadsBack) {
    std::set<std::string, std::less<>> seen;
    for (std::size_t i = 0; i < key_count; ++i) {
        const Key key = static_cast<Key>(i);
        const std::string_view name = key_name(key);
        EXPECT_TRUE(seen.insert(std::string(name)).second) << name;
        EXPECT_EQ(key_from_name(name), key) << name;
    }
}

// Besides aliases and letter case, the cases show what is rejected: an empty name, F21 past F20, a
// modifier name, a leading space, two letters, and "Num5", since Key::Num5 reads as "5".
TEST(KeyNames, ReadsAliasesAndAnyLetterCase) {
    const struct {
        const char* name;
        std::optional<Key> key;
    } cases[] = {
        {"K", Key::K},           {"k", Key::K},
        {"Space", Key::Space},   {"space", Key::Space},
        {"Enter", Key::Enter},   {"Return", Key::Enter},       {"RETURN", Key::Enter},
        {"Escape", Key::Escape}, {"Esc", Key::Escape},         {"esc", Key::Escape},
        {"ArrowRight", Key::ArrowRight}, {"Right", Key::ArrowRight}, {"arrowleft", Key::ArrowLeft},
        {"Up", Key::ArrowUp},    {"Down", Key::ArrowDown},
        {"5", Key::Num5},        {"F5", Key::F5},              {"f12", Key::F12},  {"F20", Key::F20},
        {"PgUp", Key::PageUp},   {"Del", Key::Delete},         {"-", Key::Minus},  {"\\", Key::Backslash},
        {"", std::nullopt},      {"F21", std::nullopt},        {"Ctrl", std::nullopt},
        {"KK", std::nullopt},    {" K", std::nullopt},         {"Num5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(key_from_name(c.name), c.key) << c.name;
}

// Only undo defaults to Ctrl and only rotate_left to Shift. From action_open on the default key is
// empty, and the label then drops its " · key" suffix.
TEST(Actions, DefaultShortcutsAndLabels) {
    const ShortcutMap user;
    const struct {
        std::size_t index;
        const char* key;
        const char* settings_key;
        const char* label;
    } cases[] = {
        {action_keep, "K", "keep", "Keep photo \u00b7 K"},
        {action_reject, "X", "reject", "Reject photo \u00b7 X"},
        {action_undo, "Z", "undo", "Undo \u00b7 Ctrl+Z"},
        {action_expand, "Enter", "expand", "Open full screen \u00b7 Enter"},
        {action_collapse, "Escape", "collapse", "Back to grid \u00b7 Escape"},
        {action_zoom, "Z", "zoom", "Fit / 100% \u00b7 Z"},
        {action_rotate_right, "R", "rotate_right", "Rotate right \u00b7 R"},
        {action_rotate_left, "R", "rotate_left", "Rotate left \u00b7 Shift+R"},
        {action_next, "ArrowRight", "next", "Next photo \u00b7 ArrowRight"},
        {action_previous, "ArrowLeft", "previous", "Previous photo \u00b7 ArrowLeft"},
        {action_down, "ArrowDown", "down", "Next row \u00b7 ArrowDown"},
        {action_up, "ArrowUp", "up", "Previous row \u00b7 ArrowUp"},
        {action_open, "", "open", "Open photo folder"},
        {action_keep_all, "", "keep_all", "Keep all remaining"},
        {action_reject_all, "", "reject_all", "Reject all remaining"},
        {action_open_kept, "", "open_kept", "Open kept folder"},
        {action_open_rejected, "", "open_rejected", "Open rejected folder"},
        {action_open_source, "", "open_source", "Open source folder in the file manager"},
    };
    // The table must list every action in index order, so a new action fails here until its case
    // is added.
    ASSERT_EQ(std::size(cases), action_count);
    for (std::size_t i = 0; i < action_count; ++i) {
        const auto& c = cases[i];
        ASSERT_EQ(c.index, i);
        EXPECT_EQ(actions[i].settings_key, c.settings_key);
        const Shortcut shortcut = shortcut_for_action(user, i);
        EXPECT_EQ(shortcut, (Shortcut{c.key, i == action_undo, i == action_rotate_left, false})) << c.settings_key;
        EXPECT_EQ(action_label(user, i), c.label);
    }
}

// Any extra modifier, Super included, stops a match. Z alone is zoom while Ctrl+Z is undo, R with
// Shift is rotate_left, and Space has no default.
TEST(Actions, KeysMatchWithExactlyTheirModifiers) {
    const ShortcutMap user;
    const struct {
        Key key;
        Modifiers modifiers;
        std::optional<std::size_t> action;
    } cases[] = {
        {Key::K, none, action_keep},
        {Key::K, shift, std::nullopt},
        {Key::K, ctrl, std::nullopt},
        {Key::K, {.alt = true}, std::nullopt},
        {Key::K, {.super_key = true}, std::nullopt},
        {Key::X, none, action_reject},
        {Key::Z, ctrl, action_undo},
        {Key::Z, none, action_zoom},
        {Key::Z, {.ctrl = true, .shift = true}, std::nullopt},
        {Key::Z, {.ctrl = true, .super_key = true}, std::nullopt},
        {Key::R, none, action_rotate_right},
        {Key::R, shift, action_rotate_left},
        {Key::Enter, none, action_expand},
        {Key::Escape, none, action_collapse},
        {Key::ArrowUp, none, action_up},
        {Key::Space, none, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(action_for_key(user, c.key, c.modifiers), c.action) << key_name(c.key);
}

TEST(Actions, UserEntriesReplaceTheDefaultsWhole) {
    ShortcutMap user;
    user["keep"] = {};                             // unbinds K
    user["reject"] = {"k", false, false, false};   // an alias spelling still matches
    user["zoom"] = {"Nonsense", false, false, false};
    user["open"] = {"F5", true, true, true};
    user["keep_all"] = {"F5", true, true, true};  // the same combination: the lower index wins
    user["expand"] = {"Return", false, true, false};
    user["unrelated"] = {"Q", false, false, false};

    // The "k" alias moves K to reject, and reject's own entry frees X.
    EXPECT_EQ(action_for_key(user, Key::K, none), action_reject);
    EXPECT_EQ(action_for_key(user, Key::X, none), std::nullopt);
    EXPECT_EQ(action_for_key(user, Key::Z, none), std::nullopt);  // an unknown name never matches
    // open and keep_all hold the same combination; open has the lower index and wins.
    EXPECT_EQ(action_for_key(user, Key::F5, {.ctrl = true, .shift = true, .alt = true}), action_open);
    EXPECT_EQ(action_for_key(user, Key::Enter, none), std::nullopt);
    EXPECT_EQ(action_for_key(user, Key::Enter, shift), action_expand);
    EXPECT_EQ(action_for_key(user, Key::Q, none), std::nullopt);  // other entries are never consulted

    EXPECT_EQ(shortcut_text(shortcut_for_action(user, action_keep)), "Not assigned");
    EXPECT_EQ(action_label(user, action_keep), "Keep photo");
    EXPECT_EQ(action_label(user, action_zoom), "Fit / 100% \u00b7 Nonsense");  // shown as stored
    EXPECT_EQ(action_label(user, action_open), "Open photo folder \u00b7 Ctrl+Alt+Shift+F5");
    EXPECT_EQ(shortcut_for_action(user, action_expand), (Shortcut{"Return", false, true, false}));
}

// The order is always Ctrl, Alt, Shift, then the key, and an empty key reads "Not assigned"
// whatever its flags.
TEST(ShortcutText, ModifiersInAFixedOrder) {
    const struct {
        Shortcut shortcut;
        const char* text;
    } cases[] = {
        {{"F5", true, true, true}, "Ctrl+Alt+Shift+F5"},
        {{"F5", false, true, true}, "Alt+Shift+F5"},
        {{"Z", true, false, false}, "Ctrl+Z"},
        {{"R", false, true, false}, "Shift+R"},
        {{"ArrowRight", false, false, false}, "ArrowRight"},
        {{"", true, true, true}, "Not assigned"},
    };
    for (const auto& c : cases) EXPECT_EQ(shortcut_text(c.shortcut), c.text);

    // The text of a combination reads back as the same combination.
    const std::string text = shortcut_text({"F5", true, true, true});
    Shortcut back;
    std::string_view rest = text;
    // Each '+' closes one modifier part, and the text after the last '+' is the key.
    // "Ctrl+Alt+Shift+F5" yields three parts, then F5; any part other than Ctrl or Alt sets shift.
    for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos; rest.remove_prefix(plus + 1)) {
        const std::string_view part = rest.substr(0, plus);
        (part == "Ctrl" ? back.ctrl : part == "Alt" ? back.alt : back.shift) = true;
    }
    back.key = rest;
    EXPECT_EQ(back, (Shortcut{"F5", true, true, true}));
    // The parsed combination dispatches as a user entry, matching F5 only with all three modifiers
    // held.
    EXPECT_EQ(action_for_key({{"reject_all", back}}, Key::F5, {.ctrl = true, .shift = true, .alt = true}),
              action_reject_all);
}
