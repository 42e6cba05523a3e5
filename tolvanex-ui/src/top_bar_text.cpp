/*
 * Turns the top bar's state into its texts, widths, enabling flags and colours, as pure mappings
 * over plain values. ellipsize_middle measures candidates only through the width function the
 * caller passes in. size_controls and caption_wanted together decide how much the size controls
 * give up for the folder caption. decision_highlight yields the strength that highlight_colours
 * applies to a premultiplied icon colour.
 */
#include "top_bar_text.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/path_text.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/text_format.hpp"

namespace tolvanex {

namespace {

constexpr std::string_view ellipsis = "\u2026";

std::uint8_t scaled_channel(std::uint8_t channel, float factor) {
    const float value = static_cast<float>(channel) * factor + 0.5f;
    return static_cast<std::uint8_t>(std::clamp(std::trunc(value), 0.0f, 255.0f));
}

// All four channels, alpha included, are scaled alike, which fades a premultiplied colour toward
// transparent without changing its hue.
Colour scaled(Colour colour, float factor) {
    return {scaled_channel(colour.r, factor), scaled_channel(colour.g, factor), scaled_channel(colour.b, factor),
            scaled_channel(colour.a, factor)};
}

}  // namespace

CounterText counter_text(bool viewer_open, std::size_t selected, std::size_t count) {
    if (viewer_open) {
        constexpr std::string_view hover = "Position among the photos remaining";
        if (count == 0) return {"0 / 0", hover};
        // A selection past the end is held to the last photo, and the shown position is one-based:
        // selected 7 of 5 shows "5 / 5".
        return {format_text("{} / {}", std::min(selected, count - 1) + 1, count), hover};
    }
    // Only a count of exactly one takes the singular: 0 gives "0 pics".
    return {format_text("{} {}", count, count == 1 ? "pic" : "pics"), "Photos remaining"};
}

std::optional<std::string> undo_badge(std::uint64_t undo_depth) {
    if (undo_depth == 0) return std::nullopt;
    // 100 and above collapse to "99+"; undo_tooltip still shows the exact depth.
    if (undo_depth > 99) return "99+";
    return std::to_string(undo_depth);
}

std::string undo_tooltip(std::string_view undo_label, std::uint64_t undo_depth) {
    return format_text("{} ({})", undo_label, undo_depth);
}

std::string folder_caption(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return "Open a photo folder";
    // The caption is one line: a control character in a folder's name shows as U+FFFD.
    return path_text(std::filesystem::path(std::string(last_name(folder->native()))));
}

std::string ellipsize_middle(std::string_view text, float max_width,
                             const std::function<float(std::string_view)>& width_of) {
    // A text that already fits comes back untouched, without being split.
    if (width_of(text) <= max_width) return std::string(text);
    // Cut only where a character starts, never inside a UTF-8 sequence.
    std::vector<std::size_t> starts;
    // starts gets one entry per code point, the index of its first byte; index 0 is always
    // included, even when the text opens with a continuation byte.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 0 || !utf8_continuation(text[i])) starts.push_back(i);
    }
    const std::size_t count = starts.size();
    // `kept` characters of the text, the beginning's share the larger by one when odd.
    const auto shortened = [&](std::size_t kept) {
        // With kept 5 of "abcdefgh": head 3, tail 2, head_end = starts[3] = 3, tail_start =
        // starts[6] = 6, giving "abc…gh". With kept 0 both sides are empty and only the ellipsis
        // remains.
        const std::size_t head = kept - kept / 2;
        const std::size_t tail = kept / 2;
        const std::size_t head_end = head < count ? starts[head] : text.size();
        const std::size_t tail_start = tail > 0 ? starts[count - tail] : text.size();
        return std::string(text.substr(0, head_end)) + std::string(ellipsis) + std::string(text.substr(tail_start));
    };
    // Keeping more characters is never narrower, so the most that fit are found by bisection.
    std::size_t fitting = 0;
    // The search covers kept from 1 to count − 1. If not even one character fits, or the text has
    // a single character, fitting stays 0 and the result is the ellipsis alone.
    std::size_t low = 1;
    std::size_t high = count;  // exclusive: the whole text does not fit
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (width_of(shortened(mid)) <= max_width) {
            fitting = mid;
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return shortened(fitting);
}

SizeControls size_controls(float room, float wanted) {
    constexpr float full_slider = 90.0f;
    constexpr float narrowest_slider = 40.0f;
    SizeControls controls;
    // With room 100, wanted 130 leaves 30 missing: the slider narrows to 60 and the glyphs stay.
    // Wanted 160 leaves 60 missing: the slider stops at 40 after giving 50, and the 10 still
    // missing removes the glyphs.
    float missing = wanted - room;
    // The negated test also catches a NaN shortfall, so a NaN, like a non-positive shortfall,
    // keeps the full-size controls.
    if (!(missing > 0.0f)) return controls;
    controls.slider_width = std::max(narrowest_slider, full_slider - missing);
    missing -= full_slider - controls.slider_width;
    if (missing > 0.0f) controls.glyphs = false;
    return controls;
}

float caption_wanted(std::string_view caption, float text_width) {
    constexpr std::size_t shown_whole = 12;  // characters
    constexpr float readable = 120.0f;       // about fifteen characters of the caption's font
    constexpr float margin = 0.5f;
    // Counts code points, not bytes. A twenty-character name 180 wide asks for min(180, 120) + 0.5
    // = 120.5.
    const bool short_name = code_point_count(caption) <= shown_whole;
    return (short_name ? text_width : std::min(text_width, readable)) + margin;
}

TopBarEnabling top_bar_enabling(bool command_slow, bool folder_open, std::size_t photo_count,
                                std::uint64_t undo_depth) {
    // The folder buttons ignore command_slow, unlike the other three flags.
    return {.open = !command_slow,
            .folders = folder_open,
            .batch = !command_slow && photo_count > 0,
            .undo = !command_slow && undo_depth != 0};
}

std::optional<std::string_view> spinner_hover(bool command_slow, bool checking_copies) {
    // Checking copies takes precedence when a slow command runs at the same time.
    if (checking_copies) return "Checking exact copies\u2026";
    if (command_slow) return "Working\u2026";
    return std::nullopt;
}

float decision_highlight(Instant decided, Instant now) {
    float t = 0;
    // At or before the decision, t stays 0 and the button is fully lit. Seconds and the sub-second
    // remainder are converted to float separately, which keeps the fraction's precision over long
    // spans.
    if (now > decided) {
        const auto since = now - decided;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
        t = static_cast<float>(seconds.count()) + static_cast<float>(nanos.count()) / 1e9f;
    }
    if (t <= 0.15f) return 1.0f;
    // Linear from 1 at 0.15 s to 0 at 0.7 s: t = 0.425 gives 1 + 0.275 / −0.55 = 0.5. Later times
    // clamp to 0.
    return std::min(1.0f, std::max(0.0f, 1.0f + (t - 0.15f) / -0.55f));
}

Colour straight_alpha(Colour premultiplied) {
    // Zero alpha leaves no colour to recover and would divide by zero.
    if (premultiplied.a == 0) return {0, 0, 0, 0};
    auto channel = [&](std::uint8_t c) {
        // Divides out alpha, rounding to nearest: c 64 with alpha 128 gives (16320 + 64) / 128 =
        // 128. A channel larger than alpha clamps to 255.
        const unsigned value = (c * 255u + premultiplied.a / 2u) / premultiplied.a;
        return static_cast<std::uint8_t>(std::min(value, 255u));
    };
    return {channel(premultiplied.r), channel(premultiplied.g), channel(premultiplied.b), premultiplied.a};
}

Colour toolbar_icon_colour(int icon, bool enabled, bool hovered) {
    // The weak text colour at 40 % opacity, blended in linear light.
    if (!enabled) return {90, 99, 108, 102};
    if (icon == 10 || icon == 12) return palette::keep;
    if (icon == 11 || icon == 13) return palette::reject;
    // Hover changes the colour only of icons outside the keep and reject numbers.
    return hovered ? palette::accent : palette::text;
}

HighlightColours highlight_colours(Colour icon_colour, float highlight) {
    // At highlight 1 the outline is the icon colour and the fill keeps 35 % of every channel. At 0
    // both become fully transparent.
    return {scaled(icon_colour, 0.35f * highlight), scaled(icon_colour, highlight)};
}

std::pair<std::string_view, std::string_view> mouse_button_texts(bool inverted) {
    if (inverted) return {"Left click: keep", "Right click: reject"};
    return {"Left click: reject", "Right click: keep"};
}

std::string swap_notice(bool inverted) {
    // The notice and the glyph hover both take their texts from mouse_button_texts, so they always
    // name the same pairing.
    const auto [left, right] = mouse_button_texts(inverted);
    return format_text("Buttons swapped \u00b7 {} \u00b7 {}", left, right);
}

std::string mouse_glyph_hover(bool inverted) {
    const auto [left, right] = mouse_button_texts(inverted);
    return format_text("{} \u00b7 {}\nMiddle / Ctrl+click: reject through\nClick to swap buttons", left, right);
}

}  // namespace tolvanex
