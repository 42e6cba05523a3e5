#pragma once
#include <filesystem>
#include <string>

namespace tolvanex {

// A path as text for messages: its bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tolvanex
