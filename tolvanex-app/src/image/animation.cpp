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
        before_ = control.DisposalMode == DISPOSE_PREVIOUS ? image_.pixels : std::vector<std::uint8_t>();
        disposal_ = control.DisposalMode;
        left_ = gif->Image.Left;
        top_ = gif->Image.Top;
        rect_width_ = gif->Image.Width;
        rect_height_ = gif->Image.Height;
        return draw_gif_image(gif, control.TransparentColor, image_, input);
    }

    // What the frame drawn last asks for once it has been shown.
    void dispose() {
        if (disposal_ == DISPOSE_BACKGROUND) {
            // Left and top are unsigned 16-bit numbers in the file; the rest may lie off the canvas.
            const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{left_} + rect_width_, image_.width);
            const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{top_} + rect_height_, image_.height);
            for (std::int64_t y = top_; y < y1 && x1 > left_; ++y) {
                std::fill_n(image_.pixels.begin() + (y * image_.width + left_) * 4, (x1 - left_) * 4, std::uint8_t{0});
            }
        } else if (disposal_ == DISPOSE_PREVIOUS && !before_.empty()) {
            image_.pixels.swap(before_);
        }
        disposal_ = DISPOSAL_UNSPECIFIED;
    }

private:
    DecodedImage image_;
    std::vector<std::uint8_t> before_;
    int disposal_ = DISPOSAL_UNSPECIFIED;
    int left_ = 0, top_ = 0, rect_width_ = 0, rect_height_ = 0;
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
            return "Animation exceeds the display memory budget";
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
    // The canvas is bounded like any image of the decoding route before it is allocated: 65535 x
    // 65535 would need 16 GiB.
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
