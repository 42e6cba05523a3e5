#include "harness/session_rules.hpp"

#include <charconv>
#include <cmath>

#include "common/path_text.hpp"
#include "common/paths.hpp"

namespace tolvanex {

namespace {

std::string quoted_path(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path_text(path)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// As shortest_float_text, with at least one decimal: 80 prints as 80.0.
std::string debug_float(float value) {
    std::string text = shortest_float_text(value);
    if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string float_pair(const std::array<float, 2>& pair) {
    return "[" + debug_float(pair[0]) + ", " + debug_float(pair[1]) + "]";
}

}  // namespace

bool window_differs(std::array<float, 2> a, std::array<float, 2> b) {
    return !(std::fabs(a[0] - b[0]) < 3.0f) || !(std::fabs(a[1] - b[1]) < 3.0f);
}

bool session_verdict(std::string_view mode, const SessionView& now, const SessionStored& stored) {
    if (mode == "--session-store") return now.scroll_offset > 100 && now.resume && now.window;
    if (mode == "--session-other") {
        if (!(now.scroll_offset < 1)) return false;
        if (now.resume.has_value() != stored.resume.has_value()) return true;
        return now.resume && !paths_equal(now.resume->folder, stored.resume->folder);
    }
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
    line += ", offset=" + shortest_float_text(now.scroll_offset);
    line += ", resume=" + format_resume_debug(now.resume);
    line += ", window=" + format_window_debug(now.window);
    return line;
}

std::string session_pass_file(std::string_view mode) {
    while (!mode.empty() && mode.front() == '-') mode.remove_prefix(1);
    return std::string(mode) + ".PASS.txt";
}

std::string format_resume_debug(const std::optional<Resume>& resume) {
    if (!resume) return "None";
    return "Some(Resume { folder: " + quoted_path(resume->folder) + ", photo: " + quoted_path(resume->photo) +
           ", index: " + std::to_string(resume->index) + ", fraction: " + debug_float(resume->fraction) + " })";
}

std::string format_window_debug(const std::optional<Window>& window) {
    if (!window) return "None";
    return "Some(Window { position_pixels: " + float_pair(window->position_pixels) +
           ", size: " + float_pair(window->size) + ", maximized: " + (window->maximized ? "true" : "false") + " })";
}

std::string shortest_float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

}  // namespace tolvanex
