#include "image/orientation.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace tolvanex {

namespace {

using Pixel = std::uint32_t;  // one RGBA pixel, moved as a whole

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
    for (std::size_t a = 0, b = image.height - 1; a < b; ++a, --b) {
        std::uint8_t* top = image.pixels.data() + a * stride;
        std::uint8_t* bottom = image.pixels.data() + b * stride;
        std::memcpy(spare.data(), top, stride);
        std::memcpy(top, bottom, stride);
        std::memcpy(bottom, spare.data(), stride);
    }
}

using Point = std::pair<std::size_t, std::size_t>;

// Orientations 5 to 8: where the stored pixel (x, y) of a w x h image goes in the turned image,
// whose width is the stored height.
// `mirrored`: stored column x lands in turned row w - 1 - x; the columns are then taken from the
// right, so that the turned rows are written front to back.
template <class Place>
void place_rows(const std::uint8_t* rows, std::size_t first, std::size_t count, std::size_t w, std::size_t h,
                std::uint8_t* turned, bool mirrored, Place place) {
    // Walked in tiles of 64 x 64 pixels, whose 64 source and 64 turned row pieces all stay in the
    // cache; within a tile a stored column becomes a run of neighbours in one turned row.
    constexpr std::size_t tile = 64;
    for (std::size_t ty = 0; ty < count; ty += tile) {
        const std::size_t y_end = std::min(count, ty + tile);
        for (std::size_t tx = 0; tx < w; tx += tile) {
            const std::size_t x_end = std::min(w, tx + tile);
            for (std::size_t i = tx; i < x_end; ++i) {
                const std::size_t x = mirrored ? w - 1 - i : i;
                for (std::size_t r = ty; r < y_end; ++r) {
                    const auto [dx, dy] = place(x, first + r, w, h);
                    store(turned + (dy * h + dx) * 4, load(rows + (r * w + x) * 4));
                }
            }
        }
    }
}

void turn(DecodedImage& image, std::uint16_t orientation) {
    std::vector<std::uint8_t> turned(image.pixels.size());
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
    return orientation_swaps(orientation) ? h / w : w / h;
}

void apply_orientation(DecodedImage& image, std::uint16_t orientation) {
    if (image.width == 0 || image.height == 0) return;
    switch (orientation) {
    case 2:
        mirror_rows(image);
        break;
    case 3:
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
    switch (orientation) {
    case 5:  // transpose
        place_rows(rows, first, count, width, height, turned, false,
                   [](std::size_t x, std::size_t y, std::size_t, std::size_t) { return Point{y, x}; });
        break;
    case 6:  // 90 degrees clockwise
        place_rows(rows, first, count, width, height, turned, false,
                   [](std::size_t x, std::size_t y, std::size_t, std::size_t h) { return Point{h - 1 - y, x}; });
        break;
    case 7:  // transverse
        place_rows(rows, first, count, width, height, turned, true,
                   [](std::size_t x, std::size_t y, std::size_t w, std::size_t h) { return Point{h - 1 - y, w - 1 - x}; });
        break;
    case 8:  // 90 degrees counter-clockwise
        place_rows(rows, first, count, width, height, turned, true,
                   [](std::size_t x, std::size_t y, std::size_t w, std::size_t) { return Point{y, w - 1 - x}; });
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
    const bool threaded = width * height >= threaded_pixels;
    for (std::size_t i = 0; i < (threaded ? band_count : 1); ++i) bands_[i].rows.resize(width * 4 * band_rows);
    if (threaded) thread_ = std::thread([this] { run(); });
}

BandTurner::~BandTurner() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::uint8_t* BandTurner::free_band() {
    if (!thread_.joinable()) return bands_[0].rows.data();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return handed_ - done_ < band_count; });
    return bands_[handed_ % band_count].rows.data();
}

void BandTurner::turn(std::size_t first, std::size_t count) {
    if (!thread_.joinable()) {
        turn_band(bands_[0].rows.data(), first, count);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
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
    changed_.wait(lock, [&] { return done_ == handed_; });
}

void BandTurner::turn_band(const std::uint8_t* rows, std::size_t first, std::size_t count) const {
    turn_rows(rows, first, count, width_, height_, orientation_, turned_);
}

void BandTurner::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || done_ < handed_; });
        if (stopping_) return;
        const Band& band = bands_[done_ % band_count];
        lock.unlock();
        turn_band(band.rows.data(), band.first, band.count);
        lock.lock();
        ++done_;
        changed_.notify_all();
    }
}

}  // namespace tolvanex
