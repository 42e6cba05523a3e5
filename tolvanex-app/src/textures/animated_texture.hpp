#pragma once
// An uploaded animation, shared between the texture store and whatever draws it; never changed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "textures/texture_sink.hpp"

namespace tolvanex {

struct DisplaySize {
    float width = 0;
    float height = 0;
};

struct AnimatedTexture {
    // Play order; at least two, or the first alone, held still while the others go up.
    std::vector<TextureHandle> frames;
    std::vector<std::uint64_t> end_times;  // per frame, ms from the start of a play; the last is one play
    bool finite = false;                   // plays `plays` times, else repeats for ever
    std::uint32_t plays = 1;
    DisplaySize display_size;  // the canvas, also when the frames were stored smaller
    double started = 0;        // the input time, in seconds, of the upload
};

struct FrameChoice {
    std::size_t frame = 0;
    std::optional<std::uint64_t> repaint_after_ms;  // none once the animation has stopped
};

// The frame to draw at input time `now` (seconds), and when the next one is due.
FrameChoice frame_at(const AnimatedTexture& animation, double now);

}  // namespace tolvanex
