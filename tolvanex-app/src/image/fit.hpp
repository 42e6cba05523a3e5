#pragma once
// The size of an image fitted into a square.
#include <cstdint>

#include "platform/imaging.hpp"

namespace tolvanex {

using platform::FrameSize;

// Scales `size` by r = side / max(width, height) (double precision), each side rounded to the
// nearest integer (halves away from zero) and kept within 1 to 4294967295. With `enlarge`
// clear an image that already fits keeps its size. `side` 0 counts as 1.
FrameSize fit_to_square(FrameSize size, std::uint32_t side, bool enlarge);

}  // namespace tolvanex
