#pragma once
// A reader of the EXIF fields the program uses. The EXIF block is found in the file's container
// (a TIFF file, which includes raw files with a standard TIFF header; a JPEG APP1 segment; a PNG
// eXIf chunk before the image data; a WebP EXIF chunk; a HEIF Exif item) and read as a TIFF
// structure. Everything is bounded: only the primary image's IFD and its Exif IFD are visited,
// once each, and entries or values that lie outside the block are rejected, never followed.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/photo_file.hpp"

namespace tolvanex {

// A date field that is present: its first string when the field is ASCII and holds one.
struct ExifText {
    std::optional<std::string> text;
    bool operator==(const ExifText&) const = default;
};

struct ExifFields {
    // Orientation of IFD0 when it is BYTE, SHORT or LONG with at least one element (a LONG keeps
    // its low 16 bits).
    std::optional<std::uint16_t> orientation;
    std::optional<ExifText> date_time_original;  // Exif IFD
    std::optional<ExifText> date_time;           // IFD0
};

// The fields of a TIFF structure that starts at offset 0 of `tiff`; none when its header or its
// IFD0 is damaged.
std::optional<ExifFields> parse_exif(platform::ByteReader& tiff);

// The fields of the file's EXIF block; none when the container is not one of those above, has no
// EXIF block, or the block is damaged.
std::optional<ExifFields> read_exif(const platform::PhotoFile& file);

// The Orientation value of the file's EXIF block; 1 when there is none or it cannot be read.
std::uint16_t read_orientation(const platform::PhotoFile& file);

}  // namespace tolvanex
