#pragma once
// Listing one folder into photos: the raw and JPEG files of one stem form one photo, every
// other accepted file is a photo of its own.
#include <expected>
#include <string>
#include <vector>

#include "common/file_extensions.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

// The photos of `folder` in path order (ids are placeholders: their positions), or an error text.
// Reads only the directory listing.
std::expected<std::vector<PhotoGroup>, std::string> scan_folder(const fs::path& folder);

// The file that stands for a photo: its first raw file when `prefer_raw`, else its first JPEG,
// else its first file. The group must not be empty.
const fs::path& primary_file(const PhotoGroup& group, bool prefer_raw);

}  // namespace tolvanex
