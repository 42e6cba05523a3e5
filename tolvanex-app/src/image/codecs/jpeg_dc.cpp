#include "image/codecs/jpeg_dc.hpp"

#include <algorithm>
#include <vector>

#include "image/codecs/jpeg_scans.hpp"
#include "image/image_buffer.hpp"

namespace tolvanex {

namespace {

std::uint8_t clamp_sample(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// libjpeg's fixed-point conversion from YCbCr.
constexpr int scale_bits = 16;
constexpr int fix(double x) { return static_cast<int>(x * (1 << scale_bits) + 0.5); }
constexpr int one_half = 1 << (scale_bits - 1);

}  // namespace

std::optional<DecodedImage> jpeg_dc_image(const FileRange& range, DcColours colours) {
    const auto layout = read_progressive_layout(range);
    if (!layout || (colours == DcColours::grey) != (layout->components.size() == 1)) return std::nullopt;
    // Each component's DC values, all its blocks; the first of every block is all a DC scan sets.
    std::vector<std::vector<std::int16_t>> dc;
    std::vector<JpegBlocks> blocks;
    for (const JpegComponent& c : layout->components) {
        if (std::uint64_t{c.blocks_wide} * c.blocks_high * 2 > allocation_limit) return std::nullopt;
        dc.emplace_back(c.blocks_wide * c.blocks_high, 0);
        blocks.push_back(JpegBlocks{dc.back().data(), c.blocks_wide, 0, 1});
    }
    for (const JpegScan& scan : layout->scans) {
        if (scan.start != 0) continue;
        JpegScanDecoder decoder(range, *layout, scan);
        for (std::size_t row = 0; row < layout->mcus_high; ++row) {
            if (!decoder.decode_row(row, blocks)) return std::nullopt;
        }
    }
    const std::uint32_t width = (layout->width + 7) / 8, height = (layout->height + 7) / 8;
    auto image = allocate_image(width, height);
    if (!image) return std::nullopt;
    // The mean of a block, as libjpeg's one-pixel inverse DCT gives it.
    const auto sample = [&](std::size_t component, std::uint32_t x, std::uint32_t y) {
        const JpegComponent& c = layout->components[component];
        const std::size_t bx = std::size_t{x} * c.h / layout->max_h, by = std::size_t{y} * c.v / layout->max_v;
        const int mean = (dc[component][by * c.blocks_wide + bx] * c.quant[0] + 4) >> 3;
        return clamp_sample(mean + 128);
    };
    std::uint8_t* out = image->pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            const std::uint8_t first = sample(0, x, y);
            if (colours == DcColours::grey) {
                out[0] = out[1] = out[2] = first;
            } else {
                const std::uint8_t second = sample(1, x, y), third = sample(2, x, y);
                if (colours == DcColours::rgb) {
                    out[0] = first;
                    out[1] = second;
                    out[2] = third;
                } else {
                    const int cb = second - 128, cr = third - 128;
                    out[0] = clamp_sample(first + ((fix(1.40200) * cr + one_half) >> scale_bits));
                    out[1] = clamp_sample(first + ((-fix(0.34414) * cb - fix(0.71414) * cr + one_half) >> scale_bits));
                    out[2] = clamp_sample(first + ((fix(1.77200) * cb + one_half) >> scale_bits));
                }
            }
            out[3] = 255;
        }
    }
    return std::move(*image);
}

}  // namespace tolvanex
