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

// The frames composed on the full canvas, as a player shows them: each frame is drawn over what
// the previous one left, after that one's disposal.
class Canvas {
public:
    explicit Canvas(DecodedImage image) : image_(std::move(image)) {}

    const std::vector<std::uint8_t>& pixels() const { return image_.pixels; }

    // Draws the image whose descriptor `gif` has just read, reading its rows from the decoder.
    std::optional<std::string> draw(GifFileType* gif, const GraphicsControlBlock& control, const GifInput& input) {
        disposal_ = control.DisposalMode;
        // Left and top are unsigned 16-bit numbers in the file; the rest may lie off the canvas.
        left_ = std::min<std::size_t>(static_cast<std::size_t>(gif->Image.Left), image_.width);
        top_ = std::min<std::size_t>(static_cast<std::size_t>(gif->Image.Top), image_.height);
        right_ = std::min<std::size_t>(left_ + static_cast<std::size_t>(std::max(gif->Image.Width, 0)), image_.width);
        bottom_ = std::min<std::size_t>(top_ + static_cast<std::size_t>(std::max(gif->Image.Height, 0)), image_.height);
        // Only the frame's own rectangle can change, so only it is kept for "restore previous".
        before_.clear();
        if (disposal_ == DISPOSE_PREVIOUS) {
            before_.reserve((right_ - left_) * (bottom_ - top_) * 4);
            for (std::size_t y = top_; y < bottom_; ++y) {
                const auto row = image_.pixels.begin() + static_cast<std::ptrdiff_t>(offset(left_, y));
                before_.insert(before_.end(), row, row + static_cast<std::ptrdiff_t>((right_ - left_) * 4));
            }
        }
        return draw_gif_image(gif, control.TransparentColor, image_, input);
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

    DecodedImage image_;
    std::vector<std::uint8_t> before_;  // the frame's rectangle before it was drawn, row by row
    int disposal_ = DISPOSAL_UNSPECIFIED;
    std::size_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // the frame's rectangle on the canvas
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

// Appends the canvas as the next frame, then halves every frame while they exceed the budget.
std::optional<std::string> hold_frame(Animation& animation, const Canvas& canvas, std::uint64_t budget) {
    const bool same_size =
        animation.frame_width == animation.canvas_width && animation.frame_height == animation.canvas_height;
    animation.frames.push_back(same_size ? canvas.pixels()
                                         : scaled(canvas.pixels(), animation.canvas_width, animation.canvas_height,
                                                  animation.frame_width, animation.frame_height));
    while (animation.bytes() > budget) {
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
    return std::nullopt;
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
    // Every frame is composed on the full canvas, so a canvas beyond the budget cannot be played
    // within it: refused before it is allocated (65535 x 65535 would need 16 GiB).
    if (std::uint64_t{animation.canvas_width} * animation.canvas_height * 4 > budget) {
        return std::unexpected(std::string(over_budget));
    }
    auto canvas_image = allocate_image(animation.canvas_width, animation.canvas_height);
    if (!canvas_image) return std::unexpected(canvas_image.error());
    Canvas canvas(std::move(*canvas_image));
    const platform::FrameSize canvas_size{animation.canvas_width, animation.canvas_height};
    const platform::FrameSize fitted = resize ? fit_to_square(canvas_size, size, false) : canvas_size;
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
