#pragma once
// GIF files as animations: every frame, reduced to the requested size, held within a byte budget.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolvanex {

// Budgets for the pixels of one animation.
inline constexpr std::uint64_t viewer_animation_budget = 64ull << 20;
inline constexpr std::uint64_t grid_animation_budget = 16ull << 20;
// The work one animation decode may do, all frames together, whatever the request: it bounds the
// decode's time (about a second and a half of a core) as the budgets above bound its memory.
// Counted in pixels: each pixel the decoder decodes, on the screen or not; each canvas cell a
// frame is reduced from; and for each frame its own handling, about that of animation_frame_work
// pixels. Ordinary animations of a hundred million pixels and more fit; a GIF of many tiny frames
// on a huge screen costs little memory but may pass it.
inline constexpr std::uint64_t animation_work_budget = 256ull << 20;
inline constexpr std::uint64_t animation_frame_work = 1024;
// The most frames one animation may have: each becomes a texture of its own, made by the user
// interface a few a frame, so that ten thousand tiny ones take it some seconds.
inline constexpr std::uint64_t max_animation_frames = 10'000;

struct Animation {
    // Display order; each frame_width * frame_height * 4 bytes of unpremultiplied RGBA, rows top
    // to bottom. At least two frames.
    std::vector<std::vector<std::uint8_t>> frames;
    // Per frame, the millisecond from the start of a play at which it ends; the last is the
    // length of one play.
    std::vector<std::uint64_t> end_times;
    bool finite = false;     // the file asks for a limited number of repeats
    std::uint32_t plays = 1;  // times the sequence is shown when finite
    std::uint32_t canvas_width = 0;  // the size the animation is meant to be shown at
    std::uint32_t canvas_height = 0;
    std::uint32_t frame_width = 0;  // the size of every stored frame, at most the canvas
    std::uint32_t frame_height = 0;

    // Pixel bytes of all frames.
    std::uint64_t bytes() const {
        return static_cast<std::uint64_t>(frames.size()) * frame_width * frame_height * 4;
    }
};

// The frames of a GIF file (by its extension, in any case) fitted into a square of side
// max(size, 1) when `resize` is set, halved as often as needed for all of them to stay within
// `budget` bytes: the frames are counted first, skipping their coded data, so each is reduced
// once, straight to that size. A screen larger than a third of the budget is composed on a
// sampled grid of at most that size, and its frames are no larger than that grid.
// The animation is refused, before a frame is decoded, when its frames' work together with the
// canvas's cells passes `work_budget`; and while frames are composed, once the canvas cells that
// their changes are reduced from pass it as well.
// No animation for other files and for GIFs of fewer than two frames; an error text when the
// file cannot be read or the animation cannot be held.
std::expected<std::optional<Animation>, std::string> decode_animation(const std::filesystem::path& path, bool resize,
                                                                      std::uint32_t size, std::uint64_t budget,
                                                                      std::uint64_t work_budget = animation_work_budget);

// Running sums of the delays (each at least 1 ms).
std::vector<std::uint64_t> frame_end_times(std::span<const std::uint32_t> delays_ms);

}  // namespace tolvanex
