#pragma once
// Questions about one photo file answered without decoding its pixels. None of them fails:
// every problem gives a default answer (kind by extension, orientation 1, the file's
// modification time, no ratio).
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/imaging.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

// How a file is decoded: raw camera files (by extension), the HEIF family (heic, heif, avif),
// and everything else through the image decoding library.
enum class FileKind : std::uint8_t { Raw = 0, HeifFamily = 1, Other = 2 };

FileKind file_kind(const fs::path& path);

// The EXIF Orientation value of the file's primary image, 1 when it has none or it cannot be read.
// Not range-checked: values outside 1 to 8 mean no transform.
std::uint16_t exif_orientation(const fs::path& path);

// Unix seconds of the EXIF DateTimeOriginal, else DateTime (both read as UTC), else the file's
// last-write time; 0 when that lies before 1970 or cannot be read.
std::int64_t capture_time(const fs::path& path);
// The date of capture_time alone: none when the file yields no EXIF date.
std::optional<std::int64_t> capture_date(const fs::path& path);
// The last-write time of capture_time alone.
std::int64_t modification_time(const fs::path& path);

// Displayed width / height (orientation applied), read from headers only; none when unknown.
std::optional<float> probe_aspect(const fs::path& path);

// The stored size of the full image that decode_image gives at full size, read from headers
// only; none when unknown.
std::optional<platform::FrameSize> probe_size(const fs::path& path);

}  // namespace tolvanex
