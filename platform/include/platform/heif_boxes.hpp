#pragma once
// What the boxes of a HEIF-family file say about its primary image: its stored size (ispe) and
// where its Exif item lies. Read with small positioned reads of the ftyp and meta boxes only:
// libheif 1.15 reads the coded image while it parses a file, too much for questions that need
// no pixels.
#include <cstdint>
#include <optional>

#include "platform/imaging.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex::platform {

struct FileExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct HeifPrimary {
    FrameSize size;                   // {0, 0} when the primary item has no ispe property
    std::optional<FileExtent> exif;   // the Exif item's bytes, when it is stored in one piece of the file
};

// None when the file has no ftyp and meta box or the meta box is damaged.
std::optional<HeifPrimary> read_heif_boxes(const PhotoFile& file);

}  // namespace tolvanex::platform
