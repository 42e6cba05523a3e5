#pragma once
// A part of a file's full image that the 100 % view loads apart from the rest: the centre square
// it shows first, or a rectangle of an image too large to be loaded whole.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "image/codecs/jpeg_codec.hpp"
#include "image/decoded_image.hpp"

namespace tolvanex {

// The centre square of at most `side` pixels a side.
struct CentreSquare {
    std::uint32_t side = 0;
};

// Either, in the upright image's pixels.
using ImagePart = std::variant<CentreSquare, ImageRegion>;

// The part of the JPEG in `range`, upright by `orientation`, with the whole image's size and the
// part's place in it.
std::expected<DecodedImage, std::string> decode_jpeg_part(const FileRange& range, const ImagePart& part,
                                                          std::uint16_t orientation);

}  // namespace tolvanex
