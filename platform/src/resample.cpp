#include "platform/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tolvanex::platform {

namespace {

constexpr std::uint32_t weight_one = 1u << 16;

using Taps = AreaScaler::Taps;

Taps make_taps(std::uint32_t source_size, std::uint32_t output_size) {
    Taps taps;
    taps.first.reserve(output_size);
    taps.offset.reserve(output_size + 1);
    const double scale = static_cast<double>(source_size) / output_size;
    for (std::uint32_t o = 0; o < output_size; ++o) {
        const double start = o * scale;
        const double end = std::min((o + 1) * scale, static_cast<double>(source_size));
        auto first = static_cast<std::uint32_t>(start);
        auto last = static_cast<std::uint32_t>(std::ceil(end));  // one past
        first = std::min(first, source_size - 1);
        last = std::clamp(last, first + 1, source_size);
        taps.first.push_back(first);
        taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
        std::uint32_t sum = 0;
        const std::size_t begin = taps.weights.size();
        std::size_t largest = begin;
        for (std::uint32_t i = first; i < last; ++i) {
            const double cover = std::min<double>(i + 1, end) - std::max<double>(i, start);
            const auto w = static_cast<std::uint32_t>(std::lround(std::max(cover, 0.0) / (end - start) * weight_one));
            taps.weights.push_back(w);
            if (w > taps.weights[largest]) largest = taps.weights.size() - 1;
            sum += w;
        }
        // Rounding leaves the sum a little off: the largest weight absorbs the difference.
        taps.weights[largest] += weight_one - sum;
    }
    taps.offset.push_back(static_cast<std::uint32_t>(taps.weights.size()));
    return taps;
}

// The outputs whose taps reach into the source range [first, end); the first pixels of the
// outputs rise with the output, so the range is found by two binary searches.
std::pair<std::uint32_t, std::uint32_t> outputs_reading(const Taps& taps, std::uint32_t first, std::uint32_t end) {
    const auto n = static_cast<std::uint32_t>(taps.first.size());
    const auto last_source = [&](std::uint32_t o) { return taps.first[o] + (taps.offset[o + 1] - taps.offset[o]); };
    std::uint32_t lo = 0, hi = n;  // the first output whose taps end beyond `first`
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (last_source(mid) <= first) lo = mid + 1; else hi = mid;
    }
    const auto begin = lo;
    hi = n;  // the first output whose taps start at or beyond `end`
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (taps.first[mid] < end) lo = mid + 1; else hi = mid;
    }
    return {begin, std::max(begin, lo)};
}

}  // namespace

AreaScaler::AreaScaler(std::uint32_t width, std::uint32_t height, std::uint32_t new_width, std::uint32_t new_height)
    : new_width_(new_width),
      new_height_(new_height),
      same_size_(width == new_width && height == new_height),
      across_(make_taps(width, new_width)),
      down_(make_taps(height, new_height)) {}

std::pair<std::uint32_t, std::uint32_t> AreaScaler::columns_reading(std::uint32_t first, std::uint32_t end) const {
    return outputs_reading(across_, first, end);
}

std::pair<std::uint32_t, std::uint32_t> AreaScaler::rows_reading(std::uint32_t first, std::uint32_t end) const {
    return outputs_reading(down_, first, end);
}

void AreaScaler::scale(const PixelView& source, std::span<std::uint8_t> out, std::uint32_t left, std::uint32_t top,
                       std::uint32_t right, std::uint32_t bottom) const {
    const std::uint32_t channels = source.channels;
    const Taps& across = across_;
    const Taps& down = down_;
    if (left >= right || top >= bottom) return;
    const std::size_t out_stride = static_cast<std::size_t>(new_width_) * 4;
    // At the same size every output pixel is its source pixel: copied, not weighed.
    if (same_size_ && channels == 4) {
        const std::size_t at = std::size_t{left} * 4, bytes = std::size_t{right - left} * 4;
        for (std::uint32_t y = top; y < bottom; ++y) {
            std::memcpy(out.data() + y * out_stride + at, source.data + y * source.stride + at, bytes);
        }
        return;
    }

    // Output rows are built one at a time from horizontally scaled source rows (16-bit, 8 fraction
    // bits); consecutive output rows share at most their boundary row, which is kept.
    const std::size_t span = static_cast<std::size_t>(right - left) * 4;
    std::vector<std::uint16_t> scaled_row(span);
    std::vector<std::uint32_t> sums(span);
    std::uint16_t* const scaled = scaled_row.data();
    std::uint32_t* const sum = sums.data();
    const std::uint32_t* const first = across.first.data();
    const std::uint32_t* const offset = across.offset.data();
    const std::uint32_t* const weights = across.weights.data();
    std::uint32_t scaled_index = source.height;  // none yet
    auto scale_row = [&](std::uint32_t y) {
        if (y == scaled_index) return;
        scaled_index = y;
        const std::uint8_t* row = source.data + y * source.stride;
        // Grey reads its one byte three times; RGB has no alpha byte.
        const std::uint32_t g = channels >= 3 ? 1 : 0;
        const std::uint32_t b = channels >= 3 ? 2 : 0;
        std::uint16_t* to = scaled;
        for (std::uint32_t x = left; x < right; ++x, to += 4) {
            std::uint32_t acc[4] = {0, 0, 0, 0};
            const std::uint8_t* p = row + static_cast<std::size_t>(first[x]) * channels;
            for (std::uint32_t t = offset[x]; t < offset[x + 1]; ++t, p += channels) {
                const std::uint32_t w = weights[t];
                acc[0] += p[0] * w;
                acc[1] += p[g] * w;
                acc[2] += p[b] * w;
                acc[3] += (channels == 4 ? p[3] : 255u) * w;
            }
            for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint16_t>((acc[c] + 128) >> 8);
        }
    };
    for (std::uint32_t y = top; y < bottom; ++y) {
        std::fill(sums.begin(), sums.end(), 0u);
        std::uint32_t source_y = down.first[y];
        for (std::uint32_t t = down.offset[y]; t < down.offset[y + 1]; ++t, ++source_y) {
            scale_row(source_y);
            const std::uint32_t w = down.weights[t];
            // 65280 * 65536 plus the rounding still fits in 32 bits.
            for (std::size_t i = 0; i < span; ++i) sum[i] += scaled[i] * w;
        }
        std::uint8_t* dest = out.data() + y * out_stride + std::size_t{left} * 4;
        for (std::size_t i = 0; i < span; ++i) dest[i] = static_cast<std::uint8_t>((sum[i] + (1u << 23)) >> 24);
    }
}

void resample_area(const PixelView& source, std::uint32_t new_width, std::uint32_t new_height,
                   std::span<std::uint8_t> out) {
    AreaScaler(source.width, source.height, new_width, new_height).scale(source, out);
}

}  // namespace tolvanex::platform
