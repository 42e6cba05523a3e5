#pragma once
// The codecs of the image decoding library besides JPEG. Each reads an opened file and either
// gives its stored size from the header alone (`header_only`: the result has no pixels) or
// decodes its first image to RGBA as stored (no orientation applied), within the allocation
// limit.
#include <expected>
#include <string>

#include "image/codecs/jpeg_codec.hpp"
#include "image/decoded_image.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

using platform::PhotoFile;

std::expected<DecodedImage, std::string> read_png(const PhotoFile& file, bool header_only);

// The logical screen; the first frame is drawn on it, transparent where it does not cover it.
std::expected<DecodedImage, std::string> read_gif(const PhotoFile& file, bool header_only);
// The same for a picture of the size `wanted` gives for the screen's size (none: the screen's
// own; as for JPEG): a screen much larger than that is composed on a sampled grid (gif_frames.hpp) no smaller
// than it, of at most 16 MiB, so that a huge screen costs little.
std::expected<DecodedImage, std::string> read_gif_for(const PhotoFile& file, const WantedSize& wanted);

std::expected<DecodedImage, std::string> read_bmp(const PhotoFile& file, bool header_only);

// The first directory.
std::expected<DecodedImage, std::string> read_tiff(const PhotoFile& file, bool header_only);

// The canvas; an animated file gives its first frame.
std::expected<DecodedImage, std::string> read_webp(const PhotoFile& file, bool header_only);

}  // namespace tolvanex
