#pragma once
// What a decode worker hands to the UI thread for one job.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/channel.hpp"
#include "image/animation.hpp"
#include "image/decoded_image.hpp"
#include "textures/image_key.hpp"

namespace tolvanex {

// Results waiting for the UI at most; a worker with a finished result waits while it is full.
inline constexpr std::size_t decode_result_capacity = 8;

// The largest still image the UI takes, also the budget of its stills: a full image beyond it is
// refused from its headers, before a worker decodes it.
inline constexpr std::uint64_t largest_still_bytes = 268'435'456;
inline constexpr std::string_view over_budget_error = "Image exceeds the display memory budget";

struct DecodeFailure {
    std::string error;
    // The file's whole upright image where the refusal knows it (a full image over the budget, from
    // its headers): where what stands in for it is drawn meanwhile. 0 when not known.
    std::uint32_t full_width = 0;
    std::uint32_t full_height = 0;
};

// A still image, an animation (frames already in the form that texture creation takes:
// unpremultiplied RGBA), or the still decode's error text.
using DecodeOutcome = std::variant<DecodedImage, Animation, DecodeFailure>;

struct DecodeResult {
    ImageKey key;
    DecodeOutcome outcome;
    std::uint64_t generation = 0;  // the job's; the UI drops results of another folder
};

// The channel from the decode workers to the UI: decode_result_capacity results, or sixteen grid
// thumbnails in the room of one other result. A new folder's first screen is decoded before the
// window draws its first frames and in the long frames after them; its workers must not wait on
// the UI meanwhile.
ChannelEnds<DecodeResult> decode_result_channel();

}  // namespace tolvanex
