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
    // libjpeg's smoothing may change the DC itself; else what broke off after the DC scans has
    // them whole, as libjpeg has.
    if (jpeg_smooths_dc(*layout)) return std::nullopt;
    // At an eighth libjpeg makes a block of a component subsampled both ways (4:2:0 chroma) into
    // 2 x 2 pixels or more, from more than its DC: not the mean this would give.
    for (const JpegComponent& c : layout->components) {
        if (layout->max_h % (2 * c.h) == 0 && layout->max_v % (2 * c.v) == 0) return std::nullopt;
    }
    // Each component's DC values of one row of MCUs; the first of every block is all a DC scan
    // sets. The DC scans are read in step, a row at a time.
    std::vector<std::vector<std::int16_t>> dc;
    std::vector<JpegBlocks> blocks;
    for (const JpegComponent& c : layout->components) {
        dc.emplace_back(c.blocks_wide * static_cast<std::size_t>(c.v), 0);
        blocks.push_back(JpegBlocks{dc.back().data(), c.blocks_wide, 0, 1});
    }
    std::vector<JpegScanDecoder> decoders;
    for (const JpegScan& scan : layout->scans) {
        if (scan.start == 0) decoders.emplace_back(range, *layout, scan);
    }
    const std::uint32_t width = (layout->width + 7) / 8, height = (layout->height + 7) / 8;
    auto image = allocate_image(width, height);
    if (!image) return std::nullopt;
    // The mean of a block, as libjpeg's one-pixel inverse DCT gives it.
    const auto sample = [&](std::size_t component, std::uint32_t x, std::uint32_t y) {
        const JpegComponent& c = layout->components[component];
        const std::size_t bx = std::size_t{x} * c.h / layout->max_h;
        const std::size_t by = std::size_t{y} * c.v / layout->max_v - blocks[component].first_row;
        const int mean = (dc[component][by * c.blocks_wide + bx] * c.quant[0] + 4) >> 3;
        return clamp_sample(mean + 128);
    };
    const auto max_v = static_cast<std::uint32_t>(layout->max_v);
    for (std::size_t row = 0; row < layout->mcus_high; ++row) {
        for (std::size_t i = 0; i < dc.size(); ++i) {
            std::fill(dc[i].begin(), dc[i].end(), std::int16_t{0});
            blocks[i].first_row = row * static_cast<std::size_t>(layout->components[i].v);
        }
        for (JpegScanDecoder& decoder : decoders) {
            if (!decoder.decode_row(row, blocks)) return std::nullopt;
        }
        const auto first = static_cast<std::uint32_t>(row) * max_v;
        for (std::uint32_t y = first; y < std::min(height, first + max_v); ++y) {
            std::uint8_t* out = image->pixels.data() + std::size_t{y} * width * 4;
            for (std::uint32_t x = 0; x < width; ++x, out += 4) {
                const std::uint8_t one = sample(0, x, y);
                if (colours == DcColours::grey) {
                    out[0] = out[1] = out[2] = one;
                } else {
                    const std::uint8_t two = sample(1, x, y), three = sample(2, x, y);
                    if (colours == DcColours::rgb) {
                        out[0] = one;
                        out[1] = two;
                        out[2] = three;
                    } else {
                        const int cb = two - 128, cr = three - 128;
                        out[0] = clamp_sample(one + ((fix(1.40200) * cr + one_half) >> scale_bits));
                        out[1] = clamp_sample(one + ((-fix(0.34414) * cb - fix(0.71414) * cr + one_half) >> scale_bits));
                        out[2] = clamp_sample(one + ((fix(1.77200) * cb + one_half) >> scale_bits));
                    }
                }
                out[3] = 255;
            }
        }
    }
    return std::move(*image);
}

}  // namespace tolvanex
