#include "image/animation.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "common/file_extensions.hpp"
#include "image/decode.hpp"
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
constexpr const char* over_work_budget = "Animation exceeds the decoding work budget";
std::string too_many_frames() { return "Animation has more than " + std::to_string(max_animation_frames) + " frames"; }

// A rectangle of canvas cells, [left, right) x [top, bottom).
struct Cells {
    std::size_t left = 0, top = 0, right = 0, bottom = 0;
    std::uint64_t area() const { return std::uint64_t{right - left} * (bottom - top); }
};

// The frames composed as a player shows them: each frame is drawn over what the previous one
// left, after that one's disposal. Its rows exist only once a frame reaches them, so that a large
// screen of small frames costs little; and each frame is reduced from the one before, only where
// the canvas changed, so that a small frame costs little whatever the screen's size.
class Canvas {
public:
    Canvas(DecodedImage image, std::uint32_t step, platform::FrameSize frame)
        : image_(std::move(image)), step_(step), frame_size_(frame) {}

    // The canvas as a frame of the frame size. `previous`, the frame given out last, is reduced
    // again only where the canvas changed since.
    std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>* previous) {
        const auto [width, height] = frame_size_;
        if (!scaler_) {
            grow_rows(image_, image_.height);
            scaler_.emplace(image_.width, image_.height, width, height);
            previous = nullptr;
        }
        const platform::PixelView view{image_.pixels.data(), image_.width, image_.height, 4,
                                       std::size_t{image_.width} * 4};
        const std::uint64_t cells = std::uint64_t{image_.width} * image_.height;
        // The frame pixels that read the changed cells.
        std::vector<Cells> redone;
        bool whole = previous == nullptr;
        for (const Cells& changed : changed_) {
            const auto [left, right] = scaler_->columns_reading(static_cast<std::uint32_t>(changed.left),
                                                                static_cast<std::uint32_t>(changed.right));
            const auto [top, bottom] = scaler_->rows_reading(static_cast<std::uint32_t>(changed.top),
                                                             static_cast<std::uint32_t>(changed.bottom));
            redone.push_back(Cells{left, top, right, bottom});
            whole = whole || redone.back().area() == std::uint64_t{width} * height;
        }
        changed_.clear();
        std::vector<std::uint8_t> out;
        // A frame that changes everywhere, as most do, is reduced whole instead of over a copy.
        if (whole) {
            out.resize(std::size_t{width} * height * 4);
            scaler_->scale(view, out);
            reduced_cells_ += cells;
            return out;
        }
        out = *previous;
        for (const Cells& part : redone) {
            scaler_->scale(view, out, static_cast<std::uint32_t>(part.left), static_cast<std::uint32_t>(part.top),
                           static_cast<std::uint32_t>(part.right), static_cast<std::uint32_t>(part.bottom));
            // The cells those frame pixels read, about.
            reduced_cells_ += part.area() * cells / (std::uint64_t{width} * height);
        }
        return out;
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
        drawn_.left = cell(left, screen_width, image_.width);
        drawn_.right = std::max(drawn_.left, cell(right, screen_width, image_.width));
        drawn_.top = cell(top, screen_height, image_.height);
        drawn_.bottom = std::max(drawn_.top, cell(bottom, screen_height, image_.height));
        grow_rows(image_, drawn_.bottom);
        // Only the frame's own rectangle can change, so only it is kept for "restore previous".
        const std::size_t row_bytes = (drawn_.right - drawn_.left) * 4;
        before_.clear();
        if (disposal_ == DISPOSE_PREVIOUS) {
            before_.reserve(row_bytes * (drawn_.bottom - drawn_.top));
            for (std::size_t y = drawn_.top; y < drawn_.bottom; ++y) {
                const auto row = image_.pixels.begin() + static_cast<std::ptrdiff_t>(offset(drawn_.left, y));
                before_.insert(before_.end(), row, row + static_cast<std::ptrdiff_t>(row_bytes));
            }
        }
        mark_changed(drawn_);
        return draw_gif_image(gif, control.TransparentColor, image_, input, step_);
    }

    // What the frame drawn last asks for once it has been shown.
    void dispose() {
        const std::size_t row_bytes = (drawn_.right - drawn_.left) * 4;
        const bool clears = disposal_ == DISPOSE_BACKGROUND || disposal_ == DISPOSE_PREVIOUS;
        if (clears) mark_changed(drawn_);
        for (std::size_t y = drawn_.top; y < drawn_.bottom && clears; ++y) {
            std::uint8_t* row = image_.pixels.data() + offset(drawn_.left, y);
            if (disposal_ == DISPOSE_BACKGROUND) {
                std::fill_n(row, row_bytes, std::uint8_t{0});
            } else {
                std::copy_n(before_.data() + (y - drawn_.top) * row_bytes, row_bytes, row);
            }
        }
        disposal_ = DISPOSAL_UNSPECIFIED;
    }

    // Canvas cells reduced to frames so far.
    std::uint64_t reduced_cells() const { return reduced_cells_; }

private:
    std::size_t offset(std::size_t x, std::size_t y) const { return (y * image_.width + x) * 4; }
    // Two rectangles that overlap mostly are reduced again as one.
    void mark_changed(const Cells& cells) {
        if (cells.area() == 0) return;
        for (Cells& other : changed_) {
            const Cells both{std::min(other.left, cells.left), std::min(other.top, cells.top),
                             std::max(other.right, cells.right), std::max(other.bottom, cells.bottom)};
            if (both.area() <= other.area() + cells.area()) {
                other = both;
                return;
            }
        }
        changed_.push_back(cells);
    }
    // The first canvas cell at or beyond the screen coordinate.
    std::size_t cell(std::uint64_t v, std::uint64_t side, std::uint64_t cells) const {
        return static_cast<std::size_t>(first_cell_from(v, step_, side, cells));
    }

    DecodedImage image_;
    std::uint32_t step_;
    std::vector<std::uint8_t> before_;  // the frame's rectangle before it was drawn, row by row
    int disposal_ = DISPOSAL_UNSPECIFIED;
    Cells drawn_;  // the cells of the frame drawn last
    // The reduction to the frame size, and what of the canvas changed since the last frame.
    platform::FrameSize frame_size_;
    std::optional<platform::AreaScaler> scaler_;
    std::vector<Cells> changed_;
    std::uint64_t reduced_cells_ = 0;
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

// How many frames a GIF has and how many pixels they hold, from its blocks alone: their coded data
// is passed over, and giflib, which would keep a record of every frame it reads, is not asked.
// Reading stops once two frames or more have passed `limit` in work, or once there are more than
// max_animation_frames: such a GIF is an animation refused whatever follows.
struct Outline {
    std::uint64_t frames = 0;
    std::uint64_t pixels = 0;
    // What decoding the frames costs before any reduction: giflib decodes every pixel of a
    // frame, on the screen or not, and each frame has a cost of its own however small it is.
    std::uint64_t work() const { return pixels + frames * animation_frame_work; }
};

std::expected<Outline, std::string> outline(const platform::PhotoFile& file, std::uint64_t limit) {
    GifInput input(file);
    std::array<std::uint8_t, 256> bytes{};
    // The next `count` bytes into `bytes`; false where the file ends first or cannot be read.
    const auto read = [&](std::size_t count) {
        const auto n = input.stream.read({bytes.data(), count});
        if (!n) input.read_error = n.error();
        return n && *n == count;
    };
    const auto skip_colours = [&](std::uint8_t flags) {
        if ((flags & 0x80) != 0) input.stream.seek(input.stream.position() + 3 * (2u << (flags & 7)));
    };
    // Sub-blocks up to the empty one.
    const auto skip_blocks = [&] {
        for (;;) {
            if (!read(1)) return false;
            if (bytes[0] == 0) return true;
            input.stream.seek(input.stream.position() + bytes[0]);
        }
    };
    const auto broken = [&] { return std::unexpected(gif_error(D_GIF_ERR_READ_FAILED, input)); };
    // The signature and the screen descriptor, which open_gif has read before.
    if (!read(13)) return broken();
    skip_colours(bytes[10]);
    Outline outline;
    for (;;) {
        if (!read(1)) return broken();
        if (bytes[0] == ';') return outline;
        if (bytes[0] == '!') {
            if (!read(1) || !skip_blocks()) return broken();
        } else if (bytes[0] == ',') {
            if (!read(9)) return broken();
            ++outline.frames;
            const auto u16 = [&](std::size_t at) { return static_cast<std::uint64_t>(bytes[at] | bytes[at + 1] << 8); };
            outline.pixels += u16(4) * u16(6);
            skip_colours(bytes[8]);
            // The LZW code size, then the coded data.
            if (!read(1) || !skip_blocks()) return broken();
            if ((outline.frames >= 2 && outline.work() > limit) || outline.frames > max_animation_frames) return outline;
        } else {
            return std::unexpected(gif_error(D_GIF_ERR_WRONG_RECORD, input));
        }
    }
}

// The frame size: `fitted`, halved while all `frames` frames of that size would pass the budget,
// never below 64 pixels on the longer side.
std::expected<platform::FrameSize, std::string> held_size(platform::FrameSize fitted, std::uint64_t frames,
                                                          std::uint64_t budget) {
    while (frames * fitted.width * fitted.height * 4 > budget) {
        const platform::FrameSize half{fitted.width / 2, fitted.height / 2};
        if (half.width == 0 || half.height == 0 || std::max(half.width, half.height) < halving_floor) {
            return std::unexpected(std::string(over_budget));
        }
        fitted = half;
    }
    return fitted;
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
                                                                      std::uint32_t size, std::uint64_t budget,
                                                                      std::uint64_t work_budget) {
    if (lower_extension(path) != "gif") return std::nullopt;

    const auto file = platform::PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    // Said as the still decode says it, not as a read that failed.
    if (file->size() == 0) return std::unexpected(std::string(empty_file_error));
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
    const platform::FrameSize canvas_size{animation.canvas_width, animation.canvas_height};
    platform::FrameSize fitted = resize ? fit_to_square(canvas_size, size, false) : canvas_size;
    if (fitted.width > cells_wide || fitted.height > cells_high) fitted = {cells_wide, cells_high};
    // What the animation costs is known before a frame is decoded; one that passes a budget is
    // refused at once, and every frame is reduced straight to the size that all of them fit.
    const auto parts = outline(*file, work_budget);
    if (!parts) return std::unexpected(parts.error());
    if (parts->frames < 2) return std::nullopt;
    if (parts->frames > max_animation_frames) return std::unexpected(too_many_frames());
    const auto frame_size = held_size(fitted, parts->frames, budget);
    if (!frame_size) return std::unexpected(frame_size.error());
    if (parts->work() + std::uint64_t{cells_wide} * cells_high > work_budget) {
        return std::unexpected(std::string(over_work_budget));
    }
    animation.frame_width = frame_size->width;
    animation.frame_height = frame_size->height;
    auto canvas_image = image_without_pixels(cells_wide, cells_high);
    if (!canvas_image) return std::unexpected(canvas_image.error());
    Canvas canvas(std::move(*canvas_image), step, *frame_size);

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
        if (parts->work() + canvas.reduced_cells() > work_budget) return std::unexpected(std::string(over_work_budget));
        // A file that grew since it was outlined still keeps to the budget.
        if (animation.frames.size() == max_animation_frames) return std::unexpected(too_many_frames());
        if ((animation.frames.size() + 1) * animation.frame_width * animation.frame_height * 4 > budget) {
            return std::unexpected(std::string(over_budget));
        }
        animation.frames.push_back(canvas.frame(animation.frames.empty() ? nullptr : &animation.frames.back()));
    }

    if (animation.frames.size() < 2) return std::nullopt;
    animation.end_times = frame_end_times(delays);
    animation.finite = repeats != 0;
    animation.plays = repeats + 1;
    return animation;
}

}  // namespace tolvanex
