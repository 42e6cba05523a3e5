/*
 * Decodes one part of a JPEG by dispatching on which alternative of the part variant it holds.
 */
#include "image/image_part.hpp"

namespace tolvanex {

std::expected<DecodedImage, std::string> decode_jpeg_part(const FileRange& range, const ImagePart& part,
                                                          std::uint16_t orientation) {
    // Anything that is not a CentreSquare is the variant's only other alternative, an ImageRegion.
    if (const auto* centre = std::get_if<CentreSquare>(&part)) return decode_jpeg_centre(range, centre->side, orientation);
    return decode_jpeg_region(range, std::get<ImageRegion>(part), orientation);
}

}  // namespace tolvanex
