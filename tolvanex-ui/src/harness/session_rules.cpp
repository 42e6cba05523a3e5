/*
 * Judges the session probe's runs and formats their result line. session_verdict compares the
 * running program's scroll offset, resume point and window record with what the settings held at
 * start. session_result_line prints them through the Some/None debug formatters, which use
 * shortest_float_text and escaped, quoted paths.
 */
#include "harness/session_rules.hpp"

#include <charconv>
#include <cmath>

#include "common/path_text.hpp"
#include "common/paths.hpp"

namespace tolvanex {

namespace {

// Backslash-escapes quotes and backslashes, so a\b prints as "a\\b".
std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path_text(path)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// As shortest_float_text, with at least one decimal: 80 prints as 80.0.
std::string debug_float(float value) {
    std::string text = shortest_float_text(value);
    // Only finite values gain ".0"; "NaN", "inf" and "-inf" stay as they are.
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string float_pair(const std::array<float, 2>& pair) {
    std::string text = "[";
    text += debug_float(pair[0]);
    text += ", ";
    text += debug_float(pair[1]);
    text += "]";
    return text;
}

}  // namespace

bool window_differs(std::array<float, 2> a, std::array<float, 2> b) {
    // Written as !(d < 3) so that a NaN difference counts as differing; 80 and 82.9 match, 80 and
    // 83 differ.
    return !(std::fabs(a[0] - b[0]) < 3.0f) || !(std::fabs(a[1] - b[1]) < 3.0f);
}

bool session_verdict(std::string_view mode, const SessionView& now, const SessionStored& stored) {
    // The store run passes when it scrolled past 100 and both a resume point and a window record
    // exist to be saved.
    if (mode == "--session-store") return now.scroll_offset > 100 && now.resume && now.window;
    if (mode == "--session-other") {
        // The run on another folder must start at the top (offset below 1). It passes when a
        // resume point appears or disappears compared with the stored one, or when both exist and
        // their folders differ; with neither present it fails.
        if (!(now.scroll_offset < 1)) return false;
        if (now.resume.has_value() != stored.resume.has_value()) return true;
        // Reached only when both are present or both absent, so stored.resume is dereferenced only
        // when it holds a value.
        return now.resume && !paths_equal(now.resume->folder, stored.resume->folder);
    }
    // Any other mode is the restore run. It must be scrolled past 100, have the same resume
    // presence and photo, and have both window records with sizes and positions each within 3.
    if (!(now.scroll_offset > 100)) return false;
    if (now.resume.has_value() != stored.resume.has_value()) return false;
    if (now.resume && !paths_equal(now.resume->photo, stored.resume->photo)) return false;
    if (!now.window || !stored.window) return false;
    return !window_differs(now.window->size, stored.window->size) &&
           !window_differs(now.window->position_pixels, stored.window->position_pixels);
}

std::string session_result_line(std::string_view mode, bool result, const SessionView& now) {
    std::string line(mode);
    line += ": result=";
    line += result ? "true" : "false";
    line += ", offset=";
    line += shortest_float_text(now.scroll_offset);
    line += ", resume=";
    line += format_resume_debug(now.resume);
    line += ", window=";
    line += format_window_debug(now.window);
    return line;
}

std::string session_pass_file(std::string_view mode) {
    while (!mode.empty() && mode.front() == '-') mode.remove_prefix(1);
    std::string name(mode);
    name += ".PASS.txt";
    return name;
}

std::string format_resume_debug(const std::optional<Resume>& resume) {
    if (!resume) return "None";
    // Appended piece by piece: chains of + over literals trip a false -Wrestrict in g++ 12.
    std::string text = "Some(Resume { folder: ";
    text += quoted_path(resume->folder);
    text += ", photo: ";
    text += quoted_path(resume->photo);
    text += ", index: ";
    text += std::to_string(resume->index);
    text += ", fraction: ";
    text += debug_float(resume->fraction);
    text += " })";
    return text;
}

std::string format_window_debug(const std::optional<Window>& window) {
    if (!window) return "None";
    std::string text = "Some(Window { position_pixels: ";
    text += float_pair(window->position_pixels);
    text += ", size: ";
    text += float_pair(window->size);
    text += ", maximized: ";
    text += window->maximized ? "true" : "false";
    text += " })";
    return text;
}

std::string shortest_float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Fixed format without a precision gives the shortest text that reads back as the same float,
    // never with an exponent.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace tolvanex
