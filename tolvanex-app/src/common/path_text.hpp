#pragma once
#include <filesystem>
#include <string>

namespace tolvanex {

// A path as text for messages: its bytes with every invalid UTF-8 sequence and every control
// character (a line feed, a tab, C1 codes) replaced by U+FFFD, so that a path in a drawn message
// stays on its line and shows what it holds.
std::string path_text(const std::filesystem::path& path);

// Whether the path's bytes are valid UTF-8 (control characters included).
bool utf8_path(const std::filesystem::path& path);

}  // namespace tolvanex
