#pragma once
// The file extensions the program accepts, shared by the listing and the decoders.
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvanex {

// True when a lower-cased extension is one of the 18 raw extensions.
bool is_raw_lower(std::string_view extension);

// True when a lower-cased extension is "jpg" or "jpeg".
bool is_jpeg_lower(std::string_view extension);

// True when a lower-cased extension names a file the program lists: a raw or another image format.
bool is_accepted_lower(std::string_view extension);

// The lower-cased extension of the path's last name ("" when it has none).
std::string lower_extension(const std::filesystem::path& path);

// True when the lower-cased extension of the path's last name is one of the 18 raw extensions.
bool is_raw_extension(const std::filesystem::path& path);

// True for "jpg" and "jpeg" in any case.
bool is_jpeg_extension(const std::filesystem::path& path);

}  // namespace tolvanex
