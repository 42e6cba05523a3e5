#pragma once
// The session probe's verdicts and its result line, apart from the window that drives it.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/resume.hpp"
#include "settings/settings.hpp"

namespace tolvanex {

// What a session-probe verdict looks at in the running program.
struct SessionView {
    float scroll_offset = 0;
    std::optional<Resume> resume;
    std::optional<Window> window;
};

// What the run found in the probe directory's settings when it started.
struct SessionStored {
    std::optional<Resume> resume;
    std::optional<Window> window;
};

// True when the first or the second coordinates differ by 3 or more, or cannot be compared.
bool window_differs(std::array<float, 2> a, std::array<float, 2> b);

// `mode` is the option word as given: "--session-store", "--session-other", or any other text,
// which is judged as the restore run.
bool session_verdict(std::string_view mode, const SessionView& now, const SessionStored& stored);

// "{mode}: result={}, offset={}, resume={}, window={}".
std::string session_result_line(std::string_view mode, bool result, const SessionView& now);

// "{mode without its leading dashes}.PASS.txt".
std::string session_pass_file(std::string_view mode);

// None, or Some(Resume { folder: "...", photo: "...", index: 5, fraction: 0.0 }).
std::string format_resume_debug(const std::optional<Resume>& resume);

// None, or Some(Window { position_pixels: [80.0, 80.0], size: [1000.0, 700.0], maximized: false }).
std::string format_window_debug(const std::optional<Window>& window);

// The fewest digits that read back as the same float, never with an exponent: 0, 1.5, 80.
std::string shortest_float_text(float value);

}  // namespace tolvanex
