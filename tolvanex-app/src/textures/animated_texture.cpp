/*
 * Picks the frame to draw: the milliseconds since upload, wrapped into one play, are looked up in
 * the frames' cumulative end times.
 */
#include "textures/animated_texture.hpp"

#include <algorithm>
#include <limits>

namespace tolvanex {

namespace {

// A negative or NaN difference gives 0, and one beyond the uint64 range clamps to its maximum.
std::uint64_t elapsed_ms(double started, double now) {
    const double ms = (now - started) * 1000.0;
    if (!(ms > 0)) return 0;
    constexpr double largest = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    return ms >= largest ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

}  // namespace

FrameChoice frame_at(const AnimatedTexture& animation, double now) {
    const std::size_t last = animation.frames.size() - 1;
    const std::uint64_t total = animation.end_times.empty() ? 0 : animation.end_times.back();
    const std::uint64_t elapsed = elapsed_ms(animation.started, now);
    if (total == 0) return {last, std::nullopt};
    if (animation.finite) {
        const bool past_all_plays = animation.plays <= elapsed / total;  // elapsed >= total * plays, without overflow
        if (past_all_plays) return {last, std::nullopt};
    }
    // t is below total, the last end time, so upper_bound never returns end and *due is valid. For
    // example, with end times {100, 250} and 380 ms elapsed, t is 130, the frame is 1 and the
    // repaint comes after 120 ms.
    const std::uint64_t t = elapsed % total;
    const auto due = std::upper_bound(animation.end_times.begin(), animation.end_times.end(), t);
    const auto frame = static_cast<std::size_t>(due - animation.end_times.begin());
    return {std::min(frame, last), *due - t};
}

}  // namespace tolvanex
