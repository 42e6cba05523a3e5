/*
 * Decodes a GIF file into the frames a player shows: each frame is the whole canvas after that
 * image is composed, as RGBA bytes. giflib pulls the file through a BufferedFile. decode_animation
 * walks the records, keeps each graphics control block for the next image, reads loop counts from
 * application extensions, and lets Canvas apply the previous frame's disposal before it draws the
 * next image. Each composed canvas is copied, or area-averaged to the fitted size. While the
 * stored frames exceed the budget, all of them are halved. A file that is not a GIF, or that holds
 * fewer than two frames, gives no animation rather than an error.
 */
#include "animation.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "area_average.hpp"
#include "catalog.hpp"
#include "platform/regular_file.hpp"
#include "text_format.hpp"

namespace tolvanex {

namespace {

// The decoding route refuses allocations above this; a canvas is one such allocation.
constexpr std::uint64_t canvas_byte_limit = 512ull << 20;
// Once the longer side of the halved frame would fall below this, halving is refused and decoding
// fails. From 100 x 50, the next halving to 50 x 25 fails.
constexpr std::uint32_t halving_floor = 64;

// The file read through an 8 KiB buffer, as giflib asks for it.
struct BufferedFile {
    platform::UniqueFd fd;
    std::uint8_t buffer[8192];
    // `at` is the next unread byte of `buffer` and `end` is one past the last filled byte; when
    // they are equal, the buffer must be refilled.
    std::size_t at = 0;
    std::size_t end = 0;

    // Copies up to `wanted` bytes, refilling the buffer as often as needed. A read that returns
    // zero or fails stops it early, and the shorter count it returns is all the caller learns of
    // the end of the file or the failure.
    int read(GifByteType* out, int wanted) {
        int done = 0;
        while (done < wanted) {
            if (at == end) {
                const long got = platform::read_some(fd.get(), buffer, sizeof buffer);
                if (got <= 0) break;
                at = 0;
                end = static_cast<std::size_t>(got);
            }
            // Takes what the buffer still holds or what is still wanted, whichever is less: with
            // 8192 bytes buffered and 3 wanted, 3 are copied and `at` moves on by 3.
            const std::size_t take = std::min(end - at, static_cast<std::size_t>(wanted - done));
            std::memcpy(out + done, buffer + at, take);
            at += take;
            done += static_cast<int>(take);
        }
        return done;
    }
};

// This is the input callback passed to DGifOpen; UserData is the BufferedFile that
// decode_animation hands over there.
int read_gif_bytes(GifFileType* gif, GifByteType* out, int wanted) {
    return static_cast<BufferedFile*>(gif->UserData)->read(out, wanted);
}

struct GifCloser {
    // Closes and frees the decoder; its error code is not looked at.
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// When GifErrorString has no text for the code, the number itself is reported.
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text != nullptr ? text : format_text("GIF error {}", code);
}

// The frames composed on the full canvas, as a player shows them.
class Canvas {
public:
    // The canvas starts all zero, that is transparent black, at four bytes per pixel.
    // decode_animation checks width * height * 4 against canvas_byte_limit before it builds one.
    Canvas(std::uint32_t width, std::uint32_t height)
        : width_(width), height_(height), pixels_(std::size_t{width} * height * 4, 0) {}

    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

    // Draws the image that `gif` has just described, reading its rows from the decoder.
    std::optional<std::string> draw(GifFileType* gif, const GraphicsControlBlock& control) {
        const GifImageDesc& desc = gif->Image;
        const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
        if (colours == nullptr) return "GIF frame without a colour table";
        if (desc.Width <= 0 || desc.Height <= 0) return "Empty GIF frame";
        // Only a frame that asks for restore-previous keeps a copy of the canvas from before its
        // drawing. Other frames drop the old copy, so dispose has nothing stale to swap in.
        before_ = control.DisposalMode == DISPOSE_PREVIOUS ? pixels_ : std::vector<std::uint8_t>();
        // The disposal and the rectangle are kept for dispose, which runs just before the next
        // frame is drawn.
        disposal_ = control.DisposalMode;
        left_ = desc.Left;
        top_ = desc.Top;
        rect_width_ = desc.Width;
        rect_height_ = desc.Height;

        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        // Interlaced rows arrive in four passes: every eighth row from 0, every eighth from 4,
        // every fourth from 2, then every second from 1. For a 10-row frame the order is 0, 8, 4,
        // 2, 6, 1, 3, 5, 7, 9.
        static constexpr int pass_start[] = {0, 4, 2, 1};
        static constexpr int pass_step[] = {8, 8, 4, 2};
        const int passes = desc.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass) {
            const int start = desc.Interlace ? pass_start[pass] : 0;
            const int step = desc.Interlace ? pass_step[pass] : 1;
            for (int row = start; row < desc.Height; row += step) {
                // Each call reads the next stored line, so the loops must visit rows in exactly
                // the order the decoder delivers them.
                if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
                put_row(desc.Top + row, line, *colours, control.TransparentColor);
            }
        }
        return std::nullopt;
    }

    // What the last frame asks to be done once it has been shown.
    void dispose() {
        // Background disposal clears the frame's rectangle, clipped to the canvas, back to zero
        // bytes. A rectangle lying wholly off the canvas clears nothing.
        if (disposal_ == DISPOSE_BACKGROUND) {
            for (int y = std::max(top_, 0); y < std::min<std::int64_t>(top_ + rect_height_, height_); ++y) {
                const int x0 = std::max(left_, 0);
                const auto x1 = std::min<std::int64_t>(left_ + rect_width_, width_);
                if (x1 > x0) {
                    std::fill_n(pixels_.begin() + (std::size_t{static_cast<std::uint32_t>(y)} * width_ + x0) * 4,
                                (x1 - x0) * 4, std::uint8_t{0});
                }
            }
        } else if (disposal_ == DISPOSE_PREVIOUS && !before_.empty()) {
            // The swap puts the saved canvas back. The frame's own drawing ends up in before_,
            // which the next draw overwrites or empties.
            pixels_.swap(before_);
        }
        // Resetting means a second call, or a call before any frame has been drawn, leaves the
        // canvas alone.
        disposal_ = DISPOSAL_UNSPECIFIED;
    }

private:
    // Rows and pixels outside the canvas, the transparent index and indexes past the colour table
    // are all skipped, so those pixels keep what earlier frames left. Every pixel written is
    // opaque.
    void put_row(int y, const std::vector<GifPixelType>& line, const ColorMapObject& colours, int transparent) {
        if (y < 0 || static_cast<std::uint32_t>(y) >= height_) return;
        std::uint8_t* row = pixels_.data() + std::size_t{static_cast<std::uint32_t>(y)} * width_ * 4;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const std::int64_t x = left_ + static_cast<std::int64_t>(i);
            const int index = line[i];
            if (x < 0 || x >= width_ || index == transparent || index >= colours.ColorCount) continue;
            const GifColorType& colour = colours.Colors[index];
            std::uint8_t* p = row + x * 4;
            p[0] = colour.Red;
            p[1] = colour.Green;
            p[2] = colour.Blue;
            p[3] = 255;
        }
    }

    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> before_;
    int disposal_ = DISPOSAL_UNSPECIFIED;
    int left_ = 0, top_ = 0, rect_width_ = 0, rect_height_ = 0;
};

// Reads the rest of an extension whose first block has been read. For a NETSCAPE2.0 (or
// ANIMEXTS1.0) application block, gives the repeat count it carries.
std::expected<std::optional<std::uint32_t>, std::string> finish_extension(GifFileType* gif, int code,
                                                                          GifByteType* block) {
    // An application extension counts as a loop block only when its first block is 11 bytes long
    // and holds one of the two identifiers. Only then are its later sub-blocks read as a count.
    const bool looping = code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
                         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
    std::optional<std::uint32_t> count;
    for (;;) {
        // Every remaining sub-block is read, whatever the extension, so the decoder stands at the
        // next record afterwards. A null block marks the end.
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (block == nullptr) return count;
        // A sub-block of at least three bytes whose first byte is 1 holds a little-endian 16-bit
        // count: bytes 01 05 00 after the length byte give 5. A later such sub-block replaces an
        // earlier one.
        if (looping && block[0] >= 3 && block[1] == 1) count = std::uint32_t{block[2]} | (std::uint32_t{block[3]} << 8);
    }
}

// The size every frame is stored at before any halving.
std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height, bool resize,
                                                    std::uint32_t size) {
    // Without resizing, the target is unbounded, so every canvas keeps its size. A size of 0 is
    // treated as 1.
    const std::uint64_t target = resize ? std::max<std::uint32_t>(size, 1) : std::numeric_limits<std::uint64_t>::max();
    if (width <= target && height <= target) return {width, height};
    // The longer side is scaled to the target and the shorter side keeps the ratio: 1000 x 500
    // with size 256 gives 256 x 128. Each side is rounded, clamped to the 32-bit range and kept at
    // least 1.
    const double scale = static_cast<double>(target) / std::max(width, height);
    auto side = [&](std::uint32_t v) {
        const double scaled = std::round(v * scale);
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 4294967295.0)), 1);
    };
    return {side(width), side(height)};
}

}  // namespace

// Gives the time at which each frame ends, counted from the start of the first frame, as a running
// sum of the delays. Each delay counts as at least 1 ms, so delays 100, 0, 50 give 100, 101, 151
// and the times strictly increase.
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
    // A path without the gif extension gives no animation and no error; its contents are never
    // read.
    if (lower_extension(path) != "gif") return std::nullopt;

    auto opened = platform::open_regular_file(path);
    if (!opened) return std::unexpected(opened.error());
    // The reader lives on the heap so UserData keeps one address. It is declared before `gif`, so
    // it is destroyed only after the decoder has been closed.
    auto file = std::make_unique<BufferedFile>();
    file->fd = std::move(opened->fd);

    int open_error = 0;
    GifHandle gif(DGifOpen(file.get(), read_gif_bytes, &open_error));
    if (!gif) return std::unexpected(gif_error(open_error));
    const auto canvas_width = static_cast<std::uint32_t>(gif->SWidth);
    const auto canvas_height = static_cast<std::uint32_t>(gif->SHeight);
    if (canvas_width == 0 || canvas_height == 0) return std::unexpected(std::string("Empty GIF canvas"));
    // The canvas is refused before it is allocated. Exactly 512 MiB, such as 16384 x 8192 pixels,
    // still passes.
    if (std::uint64_t{canvas_width} * canvas_height * 4 > canvas_byte_limit) {
        return std::unexpected(format_text("GIF canvas of {} x {} pixels exceeds the decoding memory limit",
                                           canvas_width, canvas_height));
    }

    Animation animation;
    animation.canvas_width = canvas_width;
    animation.canvas_height = canvas_height;
    const auto [fitted_width, fitted_height] = fitted_size(canvas_width, canvas_height, resize, size);
    animation.frame_width = fitted_width;
    animation.frame_height = fitted_height;
    std::vector<std::uint32_t> delays;
    std::uint32_t repeats = 0;
    Canvas canvas(canvas_width, canvas_height);
    // These are the values used for an image without a graphics control block: no disposal, no
    // user input, zero delay, no transparent index.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
            // A graphics control block needs at least 4 data bytes; a shorter one is ignored and
            // the current values stay.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                DGifExtensionToGCB(block[0], block + 1, &control);
            }
            const auto count = finish_extension(gif.get(), code, block);
            if (!count) return std::unexpected(count.error());
            // The last loop count found in the file wins.
            if (*count) repeats = **count;
            continue;
        }
        // Any other record type is skipped.
        if (record != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error(gif->Error));
        // The previous frame's disposal is applied only now, so that frame's stored canvas was
        // captured before its cleanup.
        canvas.dispose();
        if (auto error = canvas.draw(gif.get(), control)) return std::unexpected(*error);
        // A delay in hundredths of a second is the millisecond ratio (delay * 10) / 1.
        const std::uint32_t delay = static_cast<std::uint32_t>(control.DelayTime) * 10;
        // A stored delay of 0 or 1 hundredth becomes 100 ms, while 2 hundredths stays 20 ms.
        delays.push_back(delay < 11 ? 100 : delay);
        // A graphics control block applies only to the next image, so a later image without one
        // gets the defaults again.
        control = GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};

        // The comparison uses the current frame size, which earlier halvings may have reduced. In
        // that case later canvases are averaged straight from full size down to it.
        const bool same_size = animation.frame_width == canvas_width && animation.frame_height == canvas_height;
        animation.frames.push_back(same_size ? canvas.pixels()
                                             : resize_area_average(canvas.pixels(), canvas_width, canvas_height,
                                                                   animation.frame_width, animation.frame_height));
        // While the frames kept so far exceed the budget, every frame is halved again, the one
        // just added included. The halves are integer halves, so a width of 201 becomes 100.
        while (animation.bytes() > budget) {
            const std::uint32_t half_width = animation.frame_width / 2;
            const std::uint32_t half_height = animation.frame_height / 2;
            if (half_width == 0 || half_height == 0 || std::max(half_width, half_height) < halving_floor) {
                return std::unexpected(std::string("Animation exceeds the display memory budget"));
            }
            for (auto& frame : animation.frames) {
                frame = resize_area_average(frame, animation.frame_width, animation.frame_height, half_width, half_height);
            }
            animation.frame_width = half_width;
            animation.frame_height = half_height;
        }
    }

    // A single frame, or none, is a still image: this gives no animation and no error.
    if (animation.frames.size() < 2) return std::nullopt;
    animation.end_times = frame_end_times(delays);
    // A loop count of 0, or no count at all, leaves the animation unending. A count of 2 gives
    // finite with 3 plays.
    animation.finite = repeats != 0;
    animation.plays = repeats + 1;
    return animation;
}

}  // namespace tolvanex
