// Windows bitmaps: the core (OS/2) header and the info headers of every version, 1 to 32 bits a
// pixel, uncompressed or with bit fields, bottom-up or top-down.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "image/byte_order.hpp"
#include "image/codecs/library_codecs.hpp"
#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

constexpr std::uint32_t compression_rgb = 0;
constexpr std::uint32_t compression_bitfields = 3;
constexpr std::uint32_t compression_alpha_bitfields = 6;

// One colour channel given by a bit mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint32_t max = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (mask == 0) return;
        shift = static_cast<unsigned>(std::countr_zero(mask));
        max = mask >> shift;
    }
    std::uint8_t operator()(std::uint32_t pixel, std::uint8_t absent) const {
        if (mask == 0) return absent;
        return static_cast<std::uint8_t>((std::uint64_t{(pixel & mask) >> shift} * 255 + max / 2) / max);
    }
};

struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool top_down = false;
    std::uint32_t bits = 0;
    std::uint32_t compression = compression_rgb;
    std::uint32_t pixel_offset = 0;
    std::uint64_t palette_offset = 0;
    std::uint32_t palette_entry = 4;  // bytes per palette entry
    std::uint32_t palette_count = 0;
    std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
};

std::expected<Header, std::string> read_header(platform::ByteReader& reader) {
    std::array<std::uint8_t, 18> head;
    if (!reader.read(0, head) || head[0] != 'B' || head[1] != 'M') return std::unexpected("Not a BMP file");
    Header h;
    h.pixel_offset = read_u32(head.data() + 10, false);
    const std::uint32_t info_size = read_u32(head.data() + 14, false);
    std::array<std::uint8_t, 124> info{};
    std::uint32_t used_colours = 0;
    if (info_size == 12) {
        if (!reader.read(14, std::span(info).first(12))) return std::unexpected("The BMP header is truncated");
        h.width = read_u16(info.data() + 4, false);
        h.height = read_u16(info.data() + 6, false);
        h.bits = read_u16(info.data() + 10, false);
        h.palette_entry = 3;
    } else if (info_size >= 40) {
        const std::uint32_t read = std::min<std::uint32_t>(info_size, info.size());
        if (!reader.read(14, std::span(info).first(read))) return std::unexpected("The BMP header is truncated");
        const auto width = static_cast<std::int32_t>(read_u32(info.data() + 4, false));
        const auto height = static_cast<std::int32_t>(read_u32(info.data() + 8, false));
        if (width <= 0 || height == 0 || height == INT32_MIN) return std::unexpected("The BMP image has no pixels");
        h.width = static_cast<std::uint32_t>(width);
        h.top_down = height < 0;
        h.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
        h.bits = read_u16(info.data() + 14, false);
        h.compression = read_u32(info.data() + 16, false);
        used_colours = read_u32(info.data() + 32, false);
        std::uint32_t mask_count = info_size >= 56 ? 4 : info_size >= 52 ? 3 : 0;
        if (info_size == 40 && (h.compression == compression_bitfields || h.compression == compression_alpha_bitfields)) {
            // The masks follow a version 1 header.
            mask_count = h.compression == compression_alpha_bitfields ? 4 : 3;
            if (!reader.read(14 + 40, std::span(info).subspan(40, mask_count * 4))) {
                return std::unexpected("The BMP header is truncated");
            }
        }
        for (std::uint32_t i = 0; i < mask_count; ++i) h.masks[i] = read_u32(info.data() + 40 + 4 * i, false);
    } else {
        return std::unexpected("Unsupported BMP header");
    }
    h.palette_offset = 14ull + info_size;
    if (info_size == 40 && h.compression == compression_bitfields) h.palette_offset += 12;
    if (info_size == 40 && h.compression == compression_alpha_bitfields) h.palette_offset += 16;
    if (h.bits <= 8) h.palette_count = used_colours != 0 ? std::min<std::uint32_t>(used_colours, 1u << h.bits) : 1u << h.bits;
    return h;
}

std::optional<std::string> check_layout(const Header& h) {
    const bool fields = h.compression == compression_bitfields || h.compression == compression_alpha_bitfields;
    if (h.compression != compression_rgb && !fields) return "Compressed BMP files are not supported";
    switch (h.bits) {
    case 1: case 4: case 8: case 24:
        if (fields) return "Unsupported BMP bit fields";
        return std::nullopt;
    case 16: case 32:
        return std::nullopt;
    default:
        return "Unsupported BMP pixel depth";
    }
}

}  // namespace

std::expected<DecodedImage, std::string> read_bmp(const PhotoFile& file, bool header_only) {
    platform::ByteReader reader(file);
    const auto header = read_header(reader);
    if (!header) return std::unexpected(header.error());
    const Header& h = *header;
    if (header_only) {
        DecodedImage size;
        size.width = h.width;
        size.height = h.height;
        return size;
    }
    if (auto failure = check_layout(h)) return std::unexpected(*failure);
    auto image = allocate_image(h.width, h.height);
    if (!image) return image;

    std::vector<std::array<std::uint8_t, 3>> palette(h.palette_count, {0, 0, 0});  // R, G, B
    for (std::uint32_t i = 0; i < h.palette_count; ++i) {
        std::array<std::uint8_t, 3> bgr;
        if (!reader.read(h.palette_offset + std::uint64_t{i} * h.palette_entry, bgr)) {
            return std::unexpected("The BMP colour table is truncated");
        }
        palette[i] = {bgr[2], bgr[1], bgr[0]};
    }
    std::array<std::uint32_t, 4> masks = h.masks;
    if (h.compression == compression_rgb) {
        masks = h.bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                             : std::array<std::uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

    const std::uint64_t row_bytes = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
    if (std::uint64_t{h.pixel_offset} + row_bytes * h.height > file.size()) return std::unexpected("The BMP file is truncated");
    std::vector<std::uint8_t> row(row_bytes);
    platform::FileStream stream(file, h.pixel_offset, file.size());
    for (std::uint32_t i = 0; i < h.height; ++i) {
        const auto n = stream.read(row);
        if (!n) return std::unexpected(platform::os_error_text(n.error()));
        if (*n != row.size()) return std::unexpected("The BMP file is truncated");
        const std::uint32_t y = h.top_down ? i : h.height - 1 - i;
        std::uint8_t* out = image->pixels.data() + std::size_t{y} * h.width * 4;
        for (std::uint32_t x = 0; x < h.width; ++x, out += 4) {
            if (h.bits <= 8) {
                const std::uint32_t per_byte = 8 / h.bits;
                const std::uint32_t shift = 8 - h.bits * (x % per_byte + 1);
                const std::uint32_t index = (row[x / per_byte] >> shift) & ((1u << h.bits) - 1);
                // An index beyond the table is drawn black.
                const auto& c = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
                out[0] = c[0];
                out[1] = c[1];
                out[2] = c[2];
                out[3] = 255;
            } else if (h.bits == 24) {
                out[0] = row[x * 3 + 2];
                out[1] = row[x * 3 + 1];
                out[2] = row[x * 3];
                out[3] = 255;
            } else {
                const std::uint32_t pixel = h.bits == 16 ? read_u16(&row[x * 2], false) : read_u32(&row[x * 4], false);
                out[0] = red(pixel, 0);
                out[1] = green(pixel, 0);
                out[2] = blue(pixel, 0);
                out[3] = alpha(pixel, 255);
            }
        }
    }
    return image;
}

}  // namespace tolvanex
