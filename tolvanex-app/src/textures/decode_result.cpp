/*
 * Makes the decode result channel, whose capacity is measured in cost units rather than in
 * results.
 */
#include "textures/decode_result.hpp"

namespace tolvanex {

namespace {

constexpr std::size_t thumbnails_per_result = 16;

// A tier thumbnail of at most 256×256 RGBA costs 1; any other image or an error costs 16.
std::size_t result_cost(const DecodeResult& result) {
    const auto* image = std::get_if<DecodedImage>(&result.outcome);
    const bool thumbnail = image != nullptr && result.key.size() == thumbnail_size && result.key.use() == ImageUse::tier &&
                           image->pixels.size() <= std::size_t{thumbnail_size} * thumbnail_size * 4;
    return thumbnail ? 1 : thumbnails_per_result;
}

}  // namespace

ChannelEnds<DecodeResult> decode_result_channel() {
    return bounded_channel<DecodeResult>(decode_result_capacity * thumbnails_per_result, result_cost);
}

}  // namespace tolvanex
