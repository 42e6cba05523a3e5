#include "top_bar_text.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"

using namespace tolvanex;
using namespace std::chrono_literals;

TEST(TopBarText, CountsThePhotosOrThePositionInTheViewer) {
    struct Case {
        bool viewer;
        std::size_t selected;
        std::size_t count;
        const char* text;
        const char* hover;
    };
    const Case cases[] = {
        {false, 0, 0, "0 pics", "Photos remaining"},
        {false, 0, 1, "1 pic", "Photos remaining"},
        {false, 1, 2, "2 pics", "Photos remaining"},
        {true, 0, 0, "0 / 0", "Position among the photos remaining"},
        {true, 0, 5, "1 / 5", "Position among the photos remaining"},
        {true, 4, 5, "5 / 5", "Position among the photos remaining"},
        {true, 7, 5, "5 / 5", "Position among the photos remaining"},  // a selection past the end
    };
    for (const Case& c : cases) {
        const CounterText counter = counter_text(c.viewer, c.selected, c.count);
        EXPECT_EQ(counter.text, c.text);
        EXPECT_EQ(counter.hover, c.hover);
    }
}

TEST(TopBarText, BadgesTheUndoDepthUpTo99) {
    const std::pair<std::uint64_t, std::optional<std::string>> cases[] = {
        {0, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"}, {UINT64_MAX, "99+"}};
    for (const auto& [depth, badge] : cases) EXPECT_EQ(undo_badge(depth), badge) << depth;
    EXPECT_EQ(undo_tooltip("Undo \u00b7 Ctrl+Z", 3), "Undo \u00b7 Ctrl+Z (3)");
    EXPECT_EQ(undo_tooltip("Undo", 12345), "Undo (12345)");  // the exact number, never "99+"
}

TEST(TopBarText, CaptionsTheFolderByItsOwnName) {
    const std::pair<std::optional<std::filesystem::path>, std::string> cases[] = {
        {std::nullopt, "Open a photo folder"},
        {"/photos/Trip 2024", "Trip 2024"},
        {"/photos/trip/", "trip"},
        {"/", ""},                                      // a root has no name of its own
        {"/photos/caf\xE9", "caf\uFFFD"},               // bytes that are not UTF-8
        {"/photos/\u00c5lesund", "\u00c5lesund"},
        // One line whatever the name holds: control characters are drawn as U+FFFD.
        {"/photos/two\nlines", "two\uFFFDlines"},
        {"/photos/a\tb\rc\x7f" "d\u0085e", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"},
    };
    for (const auto& [folder, caption] : cases) EXPECT_EQ(folder_caption(folder), caption);
}

TEST(TopBarText, ShortensALongCaptionInTheMiddleAtCharacterBoundaries) {
    // One point per character, so that widths are easy to read.
    const auto width_of = [](std::string_view text) { return static_cast<float>(code_point_count(text)); };
    struct Case {
        const char* text;
        float width;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 10, "abcdef"},  {"abcdef", 6, "abcdef"},  {"abcdef", 5.5f, "ab\u2026ef"},
        {"abcdef", 4, "ab\u2026f"}, {"abcdef", 2, "a\u2026"}, {"abcdef", 1, "\u2026"},  {"abcdef", 0, "\u2026"},
        // The name's end (often its date or number) stays readable.
        {"Sommerferien 2024", 11, "Somme\u2026 2024"},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", 4, "\u00e9\u00e9\u2026\u00e9"},  // never inside a two-byte character
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ellipsize_middle(c.text, c.width, width_of), c.expected) << c.text << " " << c.width;

    // A wide first character: only the ellipsis is left.
    const auto wide_w = [](std::string_view text) { return text.starts_with("W") ? 100.0f : 1.0f; };
    EXPECT_EQ(ellipsize_middle("Wabc", 50, wide_w), "\u2026");
}

TEST(TopBarText, ANarrowBarNarrowsTheSizeSliderThenDropsItsGlyphsForTheCaption) {
    // A caption asks for half a point more than its text.
    struct Case {
        float room;
        const char* name;
        float text_width;
        SizeControls expected;
    };
    const char* long_name = "Sommerferien 2024";  // 17 characters
    const Case cases[] = {
        {200, long_name, 150, {90, true}},    // room enough
        {200, long_name, 400, {90, true}},    // a long name is shortened, not given more than a readable width
        {100, long_name, 150, {69.5f, true}},  // 20.5 points short: the slider gives them
        {70.5f, long_name, 150, {40, true}},  // 50 short: the slider at its narrowest
        {60, long_name, 150, {40, false}},    // more: the glyphs go
        {12, long_name, 170, {40, false}},    // a 640-point bar: the glyphs go too
        {12, "seq", 30, {71.5f, true}},       // a short name needs little
        // Twelve characters are given all their width, however wide; thirteen a readable width.
        {80, "Holiday 2024", 130, {40, false}},
        {80, "Holidays 2024", 130, {49.5f, true}},
    };
    for (const Case& c : cases) {
        const SizeControls got = size_controls(c.room, caption_wanted(c.name, c.text_width));
        EXPECT_EQ(got.slider_width, c.expected.slider_width) << c.room << " " << c.name;
        EXPECT_EQ(got.glyphs, c.expected.glyphs) << c.room << " " << c.name;
    }
}

TEST(TopBarText, EnablesTheControlsByFolderListingUndoAndSlowness) {
    struct Case {
        bool slow;
        bool folder;
        std::size_t photos;
        std::uint64_t depth;
        TopBarEnabling expected;
    };
    const Case cases[] = {
        // no folder open: only the picker
        {false, false, 0, 0, {.open = true, .folders = false, .batch = false, .undo = false}},
        {false, true, 3, 2, {.open = true, .folders = true, .batch = true, .undo = true}},
        {false, true, 0, 2, {.open = true, .folders = true, .batch = false, .undo = true}},
        {false, true, 3, 0, {.open = true, .folders = true, .batch = true, .undo = false}},
        // from 300 ms of a command the open, batch and undo buttons are off, the folders stay
        {true, true, 3, 2, {.open = false, .folders = true, .batch = false, .undo = false}},
    };
    for (const Case& c : cases) {
        const TopBarEnabling e = top_bar_enabling(c.slow, c.folder, c.photos, c.depth);
        EXPECT_EQ(e.open, c.expected.open);
        EXPECT_EQ(e.folders, c.expected.folders);
        EXPECT_EQ(e.batch, c.expected.batch);
        EXPECT_EQ(e.undo, c.expected.undo);
    }

}

TEST(TopBarText, ShowsTheSpinnerWhileSlowOrCheckingCopies) {
    EXPECT_EQ(spinner_hover(false, false), std::nullopt);
    EXPECT_EQ(spinner_hover(true, false), "Working\u2026");
    EXPECT_EQ(spinner_hover(false, true), "Checking exact copies\u2026");
    EXPECT_EQ(spinner_hover(true, true), "Checking exact copies\u2026");
}

TEST(TopBarText, LightsAFolderButtonFor700Milliseconds) {
    const Instant decided{std::chrono::seconds(77)};
    struct Case {
        std::chrono::nanoseconds after;
        float expected;
    };
    const Case cases[] = {{-1s, 1.0f}, {0ms, 1.0f}, {150ms, 1.0f}, {425ms, 0.5f}, {700ms, 0.0f}, {3s, 0.0f}};
    for (const Case& c : cases) {
        EXPECT_NEAR(decision_highlight(decided, decided + c.after), c.expected, 1e-5) << c.after.count();
    }
    EXPECT_GT(decision_highlight(decided, decided + 699ms), 0.0f);
    // At 0.7 s only float dust is left, which lights no colour channel; just after, nothing.
    EXPECT_EQ(highlight_colours({63, 185, 80, 255}, decision_highlight(decided, decided + 700ms)).outline, (Colour{0, 0, 0, 0}));
    EXPECT_EQ(decision_highlight(decided, decided + 701ms), 0.0f);
    EXPECT_LT(decision_highlight(decided, decided + 300ms), 1.0f);
}

TEST(TopBarText, ColoursIconsAndWashesTheLitButton) {
    struct Case {
        int icon;
        bool enabled;
        bool hovered;
        Colour expected;
    };
    const Case cases[] = {
        {0, true, false, {230, 237, 243, 255}}, {0, true, true, {88, 166, 255, 255}},
        {10, true, true, {63, 185, 80, 255}},   {12, true, false, {63, 185, 80, 255}},
        {11, true, false, {248, 81, 73, 255}},  {13, true, true, {248, 81, 73, 255}},
        {13, false, true, {90, 99, 108, 102}},  {2, false, false, {90, 99, 108, 102}},
    };
    for (const Case& c : cases) EXPECT_EQ(toolbar_icon_colour(c.icon, c.enabled, c.hovered), c.expected) << c.icon;

    const Colour green{63, 185, 80, 255};
    const HighlightColours full = highlight_colours(green, 1.0f);
    EXPECT_EQ(full.fill, (Colour{22, 65, 28, 89}));
    EXPECT_EQ(full.outline, green);
    const HighlightColours half = highlight_colours(green, 0.5f);
    EXPECT_EQ(half.fill, (Colour{11, 32, 14, 45}));
    EXPECT_EQ(half.outline, (Colour{32, 93, 40, 128}));
    EXPECT_EQ(highlight_colours(green, 0.0f).outline, (Colour{0, 0, 0, 0}));

    EXPECT_EQ(straight_alpha({22, 65, 28, 89}), (Colour{63, 186, 80, 89}));
    EXPECT_EQ(straight_alpha({90, 99, 108, 102}), (Colour{225, 248, 255, 102}));  // kept within 255
    EXPECT_EQ(straight_alpha(green), green);
    EXPECT_EQ(straight_alpha({0, 0, 0, 0}), (Colour{0, 0, 0, 0}));
}

TEST(TopBarText, NamesTheMouseButtonsForTheSwap) {
    EXPECT_EQ(swap_notice(true), "Buttons swapped \u00b7 Left click: keep \u00b7 Right click: reject");
    EXPECT_EQ(swap_notice(false), "Buttons swapped \u00b7 Left click: reject \u00b7 Right click: keep");
    EXPECT_EQ(mouse_glyph_hover(false),
              "Left click: reject \u00b7 Right click: keep\nMiddle / Ctrl+click: reject through\nClick to swap buttons");
    EXPECT_EQ(mouse_glyph_hover(true).substr(0, 39), "Left click: keep \u00b7 Right click: reject");
}
