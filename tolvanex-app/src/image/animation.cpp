#include "image/animation.hpp"

#include <algorithm>
#include <cstring>

#include "common/file_extensions.hpp"
#include "image/fit.hpp"
#include "image/gif_frames.hpp"
#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"
#include "platform/photo_file.hpp"
#include "platform/resample.hpp"

namespace tolvanex {

namespace {

constexpr std::uint32_t halving_floor = 64;
constexpr const char* over_budget = "Animation exceeds the display memory budget";

std::vector<std::uint8_t> scaled(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t new_width, std::uint32_t new_height) {
    std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4);
    platform::resample_area({rgba.data(), width, height, 4, std::size_t{width} * 4}, new_width, new_height, out);
    return out;
}

// The frames composed as a player shows them: each frame is drawn over what the previous one
// left, after that one's disposal. Its rows exist only once a frame reaches them, so that a large
// screen of small frames costs little.
class Canvas {
public:
    Canvas(DecodedImage image, std::uint32_t step) : image_(std::move(image)), step_(step) {}

    // The canvas as a frame of that size.
    std::vector<std::uint8_t> frame(std::uint32_t width, std::uint32_t height) {
        if (width == image_.width && height == image_.height) {
            std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
            std::copy(image_.pixels.begin(), image_.pixels.end(), out.begin());
            return out;
        }
        grow_rows(image_, image_.height);
        return scaled(image_.pixels, image_.width, image_.height, width, height);
    }

    // Draws the image whose descriptor `gif` has just read, reading its rows from the decoder.
    std::optional<std::string> draw(GifFileType* gif, const GraphicsControlBlock& control, const GifInput& input) {
        disposal_ = control.DisposalMode;
        // Left and top are unsigned 16-bit numbers in the file; the rest may lie off the screen.
        const auto screen_width = static_cast<std::uint64_t>(gif->SWidth);
        const auto screen_height = static_cast<std::uint64_t>(gif->SHeight);
        const auto left = static_cast<std::uint64_t>(std::max(gif->Image.Left, 0));
        const auto top = static_cast<std::uint64_t>(std::max(gif->Image.Top, 0));
        const std::uint64_t right = std::min(left + static_cast<std::uint64_t>(std::max(gif->Image.Width, 0)), screen_width);
        const std::uint64_t bottom = std::min(top + static_cast<std::uint64_t>(std::max(gif->Image.Height, 0)), screen_height);
        left_ = cell(left, screen_width, image_.width);
        right_ = std::max(left_, cell(right, screen_width, image_.width));
        top_ = cell(top, screen_height, image_.height);
        bottom_ = std::max(top_, cell(bottom, screen_height, image_.height));
        grow_rows(image_, bottom_);
        // Only the frame's own rectangle can change, so only it is kept for "restore previous".
        before_.clear();
        if (disposal_ == DISPOSE_PREVIOUS) {
            before_.reserve((right_ - left_) * (bottom_ - top_) * 4);
            for (std::size_t y = top_; y < bottom_; ++y) {
                const auto row = image_.pixels.begin() + static_cast<std::ptrdiff_t>(offset(left_, y));
                before_.insert(before_.end(), row, row + static_cast<std::ptrdiff_t>((right_ - left_) * 4));
            }
        }
        return draw_gif_image(gif, control.TransparentColor, image_, input, step_);
    }

    // What the frame drawn last asks for once it has been shown.
    void dispose() {
        const std::size_t row_bytes = (right_ - left_) * 4;
        for (std::size_t y = top_; y < bottom_ && row_bytes > 0; ++y) {
            std::uint8_t* row = image_.pixels.data() + offset(left_, y);
            if (disposal_ == DISPOSE_BACKGROUND) {
                std::fill_n(row, row_bytes, std::uint8_t{0});
            } else if (disposal_ == DISPOSE_PREVIOUS) {
                std::copy_n(before_.data() + (y - top_) * row_bytes, row_bytes, row);
            }
        }
        disposal_ = DISPOSAL_UNSPECIFIED;
    }

private:
    std::size_t offset(std::size_t x, std::size_t y) const { return (y * image_.width + x) * 4; }
    // The first canvas cell at or beyond the screen coordinate.
    std::size_t cell(std::uint64_t v, std::uint64_t side, std::uint64_t cells) const {
        return static_cast<std::size_t>(first_cell_from(v, step_, side, cells));
    }

    DecodedImage image_;
    std::uint32_t step_;
    std::vector<std::uint8_t> before_;  // the frame's rectangle before it was drawn, row by row
    int disposal_ = DISPOSAL_UNSPECIFIED;
    std::size_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // the frame's cells on the canvas
};

// Reads the rest of an extension whose first block has been read. For a NETSCAPE2.0 (or
// ANIMEXTS1.0) application block, gives the repeat count it carries.
std::expected<std::optional<std::uint32_t>, std::string> finish_extension(GifFileType* gif, int code,
                                                                          GifByteType* block, const GifInput& input) {
    const bool looping = code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
                         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    std::optional<std::uint32_t> count;
    for (;;) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        if (block == nullptr) return count;
        if (looping && block[0] >= 3 && block[1] == 1) count = std::uint32_t{block[2]} | (std::uint32_t{block[3]} << 8);
    }
}

// Halves every held frame while one more frame would pass the budget, then appends the canvas
// as the next frame, reduced straight to the current size.
std::optional<std::string> hold_frame(Animation& animation, Canvas& canvas, std::uint64_t budget) {
    const auto count = static_cast<std::uint64_t>(animation.frames.size()) + 1;
    while (count * animation.frame_width * animation.frame_height * 4 > budget) {
        const std::uint32_t half_width = animation.frame_width / 2;
        const std::uint32_t half_height = animation.frame_height / 2;
        if (half_width == 0 || half_height == 0 || std::max(half_width, half_height) < halving_floor) {
            return over_budget;
        }
        for (auto& frame : animation.frames) {
            frame = scaled(frame, animation.frame_width, animation.frame_height, half_width, half_height);
        }
        animation.frame_width = half_width;
        animation.frame_height = half_height;
    }
    animation.frames.push_back(canvas.frame(animation.frame_width, animation.frame_height));
    return std::nullopt;
}

// The sampling step that brings the screen within `limit` bytes of RGBA.
std::uint32_t sampling_step(std::uint32_t width, std::uint32_t height, std::uint64_t limit) {
    std::uint32_t step = 1;
    const auto cells = [&](std::uint32_t side) { return (std::uint64_t{side} + step - 1) / step; };
    while (cells(width) * cells(height) * 4 > limit && step < std::max(width, height)) ++step;
    return step;
}

}  // namespace

std::vector<std::uint64_t> frame_end_times(std::span<const std::uint32_t> delays_ms) {
    std::vector<std::uint64_t> end_times;
    end_times.reserve(delays_ms.size());
    std::uint64_t sum = 0;
    for (const std::uint32_t delay : delays_ms) {
        sum += std::max<std::uint32_t>(delay, 1);
        end_times.push_back(sum);
    }
    return end_times;
}

std::expected<std::optional<Animation>, std::string> decode_animation(const std::filesystem::path& path, bool resize,
                                                                      std::uint32_t size, std::uint64_t budget) {
    if (lower_extension(path) != "gif") return std::nullopt;

    const auto file = platform::PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    GifInput input(*file);
    const auto opened = open_gif(input);
    if (!opened) return std::unexpected(opened.error());
    GifFileType* gif = opened->get();

    Animation animation;
    animation.canvas_width = static_cast<std::uint32_t>(gif->SWidth);
    animation.canvas_height = static_cast<std::uint32_t>(gif->SHeight);
    if (animation.canvas_width == 0 || animation.canvas_height == 0) {
        return std::unexpected(std::string("Empty GIF canvas"));
    }
    // The screen is composed whole while it and two frames of its size fit the budget; a larger
    // one is composed on a sampled grid of that size, never whole (65535 x 65535 would need
    // 16 GiB), and the frames are reduced from it.
    const std::uint32_t step = sampling_step(animation.canvas_width, animation.canvas_height, budget / 3);
    const std::uint32_t cells_wide = (animation.canvas_width + step - 1) / step;
    const std::uint32_t cells_high = (animation.canvas_height + step - 1) / step;
    auto canvas_image = image_without_pixels(cells_wide, cells_high);
    if (!canvas_image) return std::unexpected(canvas_image.error());
    Canvas canvas(std::move(*canvas_image), step);
    const platform::FrameSize canvas_size{animation.canvas_width, animation.canvas_height};
    platform::FrameSize fitted = resize ? fit_to_square(canvas_size, size, false) : canvas_size;
    if (fitted.width > cells_wide || fitted.height > cells_high) fitted = {cells_wide, cells_high};
    animation.frame_width = fitted.width;
    animation.frame_height = fitted.height;

    std::vector<std::uint32_t> delays;
    std::uint32_t repeats = 0;
    const GraphicsControlBlock no_control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    GraphicsControlBlock control = no_control;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
                return std::unexpected(gif_error(gif->Error, input));
            }
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                DGifExtensionToGCB(block[0], block + 1, &control);
            }
            const auto count = finish_extension(gif, code, block, input);
            if (!count) return std::unexpected(count.error());
            if (*count) repeats = **count;
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif) == GIF_ERROR) return std::unexpected(gif_error(gif->Error, input));
        canvas.dispose();
        if (auto error = canvas.draw(gif, control, input)) return std::unexpected(*error);
        // A delay in hundredths of a second is the millisecond ratio (delay * 10) / 1.
        const std::uint32_t delay = static_cast<std::uint32_t>(control.DelayTime) * 10;
        delays.push_back(delay < 11 ? 100 : delay);
        control = no_control;
        if (auto error = hold_frame(animation, canvas, budget)) return std::unexpected(*error);
    }

    if (animation.frames.size() < 2) return std::nullopt;
    animation.end_times = frame_end_times(delays);
    animation.finite = repeats != 0;
    animation.plays = repeats + 1;
    return animation;
}

}  // namespace tolvanex
