/*
 * Rearranges decoded RGBA pixels for the EXIF orientations: 2 to 4 are mirrored or flipped in
 * place, and 5 to 8 get a quarter turn into a second buffer. The quarter turn walks 64-pixel tiles
 * and uses an SSE2 4 x 4 transpose where that is available. turn_rows places any run of stored
 * rows in the upright image; apply_orientation uses it to turn a whole image at once, and
 * BandTurner to turn a decoder's rows band by band. For images of 2^20 pixels or more, BandTurner
 * passes bands to a worker thread through three buffers, guarded by one mutex and one condition
 * variable and counted by handed_ and done_.
 */
#include "image/orientation.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvanex {

namespace {

using Pixel = std::uint32_t;  // one RGBA pixel, moved as a whole

// memcpy reads a pixel at any alignment without breaking aliasing rules.
Pixel load(const std::uint8_t* p) {
    Pixel v;
    std::memcpy(&v, p, 4);
    return v;
}

void store(std::uint8_t* p, Pixel v) { std::memcpy(p, &v, 4); }

void mirror_rows(DecodedImage& image) {
    const std::size_t w = image.width;
    for (std::size_t y = 0; y < image.height; ++y) {
        std::uint8_t* row = image.pixels.data() + y * w * 4;
        // w is at least 1 here because apply_orientation returns on an empty image; with w = 0, w
        // - 1 would wrap. The middle pixel of an odd-width row stays where it is.
        for (std::size_t a = 0, b = w - 1; a < b; ++a, --b) {
            const Pixel left = load(row + a * 4);
            store(row + a * 4, load(row + b * 4));
            store(row + b * 4, left);
        }
    }
}

void flip_rows(DecodedImage& image) {
    const std::size_t stride = std::size_t{image.width} * 4;
    std::vector<std::uint8_t> spare(stride);
    // The same holds for height; the middle row of an odd height stays put.
    for (std::size_t a = 0, b = image.height - 1; a < b; ++a, --b) {
        std::uint8_t* top = image.pixels.data() + a * stride;
        std::uint8_t* bottom = image.pixels.data() + b * stride;
        std::memcpy(spare.data(), top, stride);
        std::memcpy(top, bottom, stride);
        std::memcpy(bottom, spare.data(), stride);
    }
}

// Orientations 5 to 8: stored column x becomes turned row x, or w - 1 - x when `mirrored`;
// stored row y becomes turned column y, or h - 1 - y when `reversed` (the turned image's width is
// the stored height h).
void quarter_turn(const std::uint8_t* rows, std::size_t first, std::size_t count, std::size_t w, std::size_t h,
                  std::uint8_t* turned, bool mirrored, bool reversed) {
    const std::size_t stride = w * 4;
    // The turned image is h pixels wide, so each turned row is h * 4 bytes long.
    const auto target_row = [&](std::size_t x) { return turned + (mirrored ? w - 1 - x : x) * h * 4; };
    const auto target_column = [&](std::size_t y) { return reversed ? h - 1 - y : y; };
    // Walked in tiles of 64 x 64 pixels, whose 64 source and 64 turned row pieces all stay in the
    // cache, and within a tile in blocks of 4 x 4, each four loads and four stores.
    constexpr std::size_t tile = 64;
    for (std::size_t ty = 0; ty < count; ty += tile) {
        const std::size_t y_end = std::min(count, ty + tile);
        for (std::size_t tx = 0; tx < w; tx += tile) {
            const std::size_t x_end = std::min(w, tx + tile);
            for (std::size_t x = tx; x < x_end; x += 4) {
                for (std::size_t r = ty; r < y_end; r += 4) {
                    const std::uint8_t* block = rows + r * stride + x * 4;
#if defined(__SSE2__)
                    // Only full 4 x 4 blocks take the vector path; blocks cut off at a tile's
                    // right or bottom edge fall through to the scalar loop.
                    if (x + 4 <= x_end && r + 4 <= y_end) {
                        const auto row = [&](std::size_t i) {
                            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * stride));
                        };
                        const __m128i a = row(0), b = row(1), c = row(2), d = row(3);
                        // Interleaving rows a and b gives a0 b0 a1 b1 and a2 b2 a3 b3, and pairing
                        // these halves with those of c and d yields whole columns such as a0 b0 c0
                        // d0.
                        const __m128i ab_low = _mm_unpacklo_epi32(a, b), cd_low = _mm_unpacklo_epi32(c, d);
                        const __m128i ab_high = _mm_unpackhi_epi32(a, b), cd_high = _mm_unpackhi_epi32(c, d);
                        // Column k of the block: the pixels of stored rows r to r + 3.
                        const __m128i columns[4] = {_mm_unpacklo_epi64(ab_low, cd_low), _mm_unpackhi_epi64(ab_low, cd_low),
                                                    _mm_unpacklo_epi64(ab_high, cd_high), _mm_unpackhi_epi64(ab_high, cd_high)};
                        // When reversed, stored rows r to r + 3 land in descending turned columns,
                        // so the store starts at the column of row r + 3. Example: h = 10 and
                        // first + r = 0 give column 6, and after the shuffle rows 3, 2, 1 and 0
                        // fill columns 6 to 9.
                        const std::size_t column = reversed ? h - 1 - (first + r + 3) : first + r;
                        for (std::size_t k = 0; k < 4; ++k) {
                            // Reverses the four pixels, so the pixel of the highest stored row
                            // comes first.
                            const __m128i v = reversed ? _mm_shuffle_epi32(columns[k], _MM_SHUFFLE(0, 1, 2, 3)) : columns[k];
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(target_row(x + k) + column * 4), v);
                        }
                        continue;
                    }
#endif
                    // Clipped to the tile, so partial blocks at its edges read and write only
                    // pixels inside it.
                    for (std::size_t k = 0; k < 4 && x + k < x_end; ++k) {
                        for (std::size_t i = 0; i < 4 && r + i < y_end; ++i) {
                            store(target_row(x + k) + target_column(first + r + i) * 4, load(block + i * stride + k * 4));
                        }
                    }
                }
            }
        }
    }
}

void turn(DecodedImage& image, std::uint16_t orientation) {
    // The result is built in a second buffer of the same size, because the turned rows have a
    // different length than the stored ones, and then moved in.
    std::vector<std::uint8_t> turned(image.pixels.size());
    // The whole image is one band, rows 0 to height.
    turn_rows(image.pixels.data(), 0, image.height, image.width, image.height, orientation, turned.data());
    image.pixels = std::move(turned);
    std::swap(image.width, image.height);
}

}  // namespace

bool orientation_swaps(std::uint16_t orientation) { return orientation >= 5 && orientation <= 8; }

std::optional<float> displayed_aspect(std::uint32_t width, std::uint32_t height, std::uint16_t orientation) {
    if (width == 0 || height == 0) return std::nullopt;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Example: 4000 x 3000 with orientation 6 gives 3000 / 4000 = 0.75.
    return orientation_swaps(orientation) ? h / w : w / h;
}

void apply_orientation(DecodedImage& image, std::uint16_t orientation) {
    // Returning here also keeps mirror_rows and flip_rows from computing w - 1 or h - 1 on zero.
    if (image.width == 0 || image.height == 0) return;
    switch (orientation) {
    case 2:
        mirror_rows(image);
        break;
    case 3:
        // A flip followed by a mirror turns the image by 180 degrees.
        flip_rows(image);
        mirror_rows(image);
        break;
    case 4:
        flip_rows(image);
        break;
    case 5: case 6: case 7: case 8:
        turn(image, orientation);
        break;
    default:
        break;
    }
}

}  // namespace tolvanex

namespace tolvanex {

void turn_rows(const std::uint8_t* rows, std::size_t first, std::size_t count, std::size_t width, std::size_t height,
               std::uint16_t orientation, std::uint8_t* turned) {
    // Values outside 5 to 8, including 2 to 4, write nothing.
    switch (orientation) {
    case 5:  // transpose
        // `mirrored` takes the turned row from the stored column from the far end, and `reversed`
        // does the same for the turned column from the stored row. For example, case 6 maps stored
        // (x, y) to turned row x, column h - 1 - y.
        quarter_turn(rows, first, count, width, height, turned, false, false);
        break;
    case 6:  // 90 degrees clockwise
        quarter_turn(rows, first, count, width, height, turned, false, true);
        break;
    case 7:  // transverse
        quarter_turn(rows, first, count, width, height, turned, true, true);
        break;
    case 8:  // 90 degrees counter-clockwise
        quarter_turn(rows, first, count, width, height, turned, true, false);
        break;
    default:
        break;
    }
}

}  // namespace tolvanex

namespace tolvanex {

namespace {

// Below this many pixels a turn takes less than a millisecond: not worth a thread.
constexpr std::size_t threaded_pixels = std::size_t{1} << 20;

}  // namespace

BandTurner::BandTurner(std::size_t width, std::size_t height, std::uint16_t orientation, std::uint8_t* turned)
    : width_(width), height_(height), orientation_(orientation), turned_(turned) {
    // Example: 1024 x 1024 is exactly 2^20 pixels and gets a thread; 1000 x 1000 does not.
    const bool threaded = width * height >= threaded_pixels;
    // An image without a thread turns each band while it is handed over, so one buffer is enough.
    // A threaded one needs all three, each of 64 rows: at width 4000 that is 4000 * 4 * 64 =
    // 1024000 bytes.
    for (std::size_t i = 0; i < (threaded ? band_count : 1); ++i) bands_[i].rows.resize(width * 4 * band_rows);
    // Started only after the buffers are sized, since run uses them as soon as bands arrive.
    if (threaded) thread_ = std::thread([this] { run(); });
}

BandTurner::~BandTurner() {
    // Without a thread there is nothing to stop or join.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so that run cannot miss it between checking its condition and going
        // to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::uint8_t* BandTurner::free_band() {
    if (!thread_.joinable()) return bands_[0].rows.data();
    std::unique_lock lock(mutex_);
    // handed_ - done_ counts the bands waiting or being turned. While it is below 3, slot handed_
    // % 3 is neither, so the decoder may overwrite it.
    changed_.wait(lock, [&] { return handed_ - done_ < band_count; });
    return bands_[handed_ % band_count].rows.data();
}

void BandTurner::turn(std::size_t first, std::size_t count) {
    if (!thread_.joinable()) {
        // Turned before turn returns, so band 0 is free again at once.
        turn_band(bands_[0].rows.data(), first, count);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // This is the slot free_band returned, since only turn changes handed_.
        Band& band = bands_[handed_ % band_count];
        band.first = first;
        band.count = count;
        ++handed_;
    }
    changed_.notify_all();
}

void BandTurner::finish() {
    if (!thread_.joinable()) return;
    std::unique_lock lock(mutex_);
    // Only once the worker has caught up are all handed rows in `turned`.
    changed_.wait(lock, [&] { return done_ == handed_; });
}

void BandTurner::turn_band(const std::uint8_t* rows, std::size_t first, std::size_t count) const {
    turn_rows(rows, first, count, width_, height_, orientation_, turned_);
}

void BandTurner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Wakes for a new band or for stopping; stopping ends the loop even while bands are still
        // waiting.
        changed_.wait(lock, [&] { return stopping_ || done_ < handed_; });
        if (stopping_) return;
        const Band& band = bands_[done_ % band_count];
        // The mutex is released during the turn so that the decoder can fill and hand over other
        // slots; slot done_ % 3 is not given out again until done_ grows.
        lock.unlock();
        turn_band(band.rows.data(), band.first, band.count);
        lock.lock();
        ++done_;
        // Wakes free_band and finish, which both wait on done_.
        changed_.notify_all();
    }
}

}  // namespace tolvanex
