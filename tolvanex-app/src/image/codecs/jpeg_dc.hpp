#pragma once
// The eighth-size image of a progressive JPEG from its DC coefficients alone. At an eighth of its
// size each pixel of a JPEG is the mean of its 8 x 8 block, which the DC coefficient gives; a
// progressive file sends them in scans of their own, ahead of the rest. libjpeg would keep every
// coefficient of the whole image to give it; this reads the DC scans in step, a row of MCUs at a
// time, and holds one value a block of that row.
#include <cstdint>
#include <optional>

#include "image/codecs/jpeg_codec.hpp"
#include "image/decoded_image.hpp"

namespace tolvanex {

// How the stream's components become RGB, as libjpeg tells it from the header.
enum class DcColours : std::uint8_t { grey, ycc, rgb };

// The ceil(width / 8) x ceil(height / 8) RGBA image of the progressive 8-bit JPEG in `range`, as
// stored (no orientation applied), each pixel its blocks' mean, a subsampled component's taken
// from the block it lies in: libjpeg's own eighth, also of a stream that breaks off after its DC
// scans. None for anything else (a component subsampled both ways, whose eighth libjpeg makes from
// more than the mean; a stream whose DC libjpeg smooths, or breaks off in a DC scan), and for a
// stream that read_progressive_layout does not read: libjpeg decodes those and says why.
std::optional<DecodedImage> jpeg_dc_image(const FileRange& range, DcColours colours);

}  // namespace tolvanex
