/*
 * Computes the size of an image fitted into a square, each side rounded and kept at least 1.
 */
#include "image/fit.hpp"

#include <algorithm>
#include <cmath>

namespace tolvanex {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double r) {
    return static_cast<std::uint32_t>(std::clamp(std::round(side * r), 1.0, 4294967295.0));
}

}  // namespace

FrameSize fit_to_square(FrameSize size, std::uint32_t side, bool enlarge) {
    const double square = std::max<std::uint32_t>(side, 1);
    // Example: 4000 x 3000 into side 1000 gives r = 0.25, so the result is 1000 x 750.
    double r = std::min(square / size.width, square / size.height);
    if (!enlarge) r = std::min(r, 1.0);
    return {scaled_side(size.width, r), scaled_side(size.height, r)};
}

}  // namespace tolvanex
