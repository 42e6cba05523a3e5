// Windows bitmaps: the core (OS/2) header and the info headers of every version, 1 to 32 bits a
// pixel, uncompressed, with bit fields or run-length encoded (4 and 8 bits), bottom-up or top-down.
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
constexpr std::uint32_t compression_rle8 = 1;
constexpr std::uint32_t compression_rle4 = 2;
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
    std::uint32_t data_size = 0;  // bytes of pixel data as the header states; 0 when it does not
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
        h.data_size = read_u32(info.data() + 20, false);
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
    if (h.compression == compression_rle8 || h.compression == compression_rle4) {
        if (h.bits != (h.compression == compression_rle8 ? 8u : 4u)) return "Unsupported BMP pixel depth";
        return std::nullopt;
    }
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

using Palette = std::vector<std::array<std::uint8_t, 3>>;  // R, G, B

void put_index(std::uint8_t* out, const Palette& palette, std::uint32_t index) {
    // An index beyond the table is drawn black.
    const auto& c = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{0, 0, 0};
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
    out[3] = 255;
}

// Where the runs end: at the data size the header states, where the file holds that much.
std::uint64_t rle_end(const PhotoFile& file, const Header& h) {
    const std::uint64_t end = file.size();
    if (h.data_size != 0 && h.data_size <= end - h.pixel_offset) return h.pixel_offset + std::uint64_t{h.data_size};
    return end;
}

// Runs need not paint every pixel, but a run of two bytes paints at most 255: an image far
// larger than its runs can paint is a claim its data cannot back, and would cost the memory of
// the whole image for a few bytes of file. Below the floor a sparse image is still decoded.
constexpr std::uint64_t sparse_rle_pixels = 4ull << 20;

bool rle_can_fill(const PhotoFile& file, const Header& h) {
    const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
    return pixels <= sparse_rle_pixels || pixels <= (rle_end(file, h) - h.pixel_offset) / 2 * 255;
}

// Run-length encoded pixels, RLE8 (one index a byte) or RLE4 (two a byte, high nibble first).
// Pixels the stream skips by a delta, an early end of line or the end of the bitmap stay
// transparent; whatever would fall outside the image is dropped.
std::optional<std::string> decode_rle(const PhotoFile& file, const Header& h, const Palette& palette, DecodedImage& image) {
    const bool four = h.compression == compression_rle4;
    platform::FileStream stream(file, h.pixel_offset, rle_end(file, h));
    std::uint64_t x = 0;
    std::uint64_t row = 0;  // rows in file order: the bottom row first unless the image is top-down
    const auto put = [&](std::uint32_t index) {
        if (x < h.width && row < h.height) {
            const std::uint64_t y = h.top_down ? row : h.height - 1 - row;
            put_index(image.pixels.data() + (y * h.width + x) * 4, palette, index);
        }
        ++x;
    };
    const auto next = [&]() -> std::optional<std::uint32_t> {
        const int byte = stream.get();
        if (byte < 0) return std::nullopt;
        return static_cast<std::uint32_t>(byte);
    };
    while (row < h.height) {
        const auto count = next();
        const auto value = next();
        if (!count || !value) return "The BMP file is truncated";
        if (*count > 0) {
            for (std::uint32_t i = 0; i < *count && x < h.width; ++i) {
                put(four ? (i % 2 == 0 ? *value >> 4 : *value & 15) : *value);
            }
            continue;
        }
        switch (*value) {
        case 0:  // end of line
            x = 0;
            ++row;
            break;
        case 1:  // end of bitmap
            return std::nullopt;
        case 2: {  // delta: right, then up (later rows)
            const auto dx = next();
            const auto dy = next();
            if (!dx || !dy) return "The BMP file is truncated";
            x += *dx;
            row += *dy;
            break;
        }
        default: {  // absolute: that many pixels as stored, padded to a 16-bit boundary
            const std::uint32_t bytes = four ? (*value + 1) / 2 : *value;
            std::uint32_t byte = 0;
            for (std::uint32_t i = 0; i < *value; ++i) {
                if (!four || i % 2 == 0) {
                    const auto b = next();
                    if (!b) return "The BMP file is truncated";
                    byte = *b;
                }
                put(four ? (i % 2 == 0 ? byte >> 4 : byte & 15) : byte);
            }
            if (bytes % 2 != 0 && !next()) return "The BMP file is truncated";
            break;
        }
        }
    }
    return std::nullopt;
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
    if (auto failure = allocation_error(h.width, h.height)) return std::unexpected(*failure);
    const bool rle = h.compression == compression_rle8 || h.compression == compression_rle4;
    // Uncompressed rows have a known size: a file too short for them fails before the pixels are
    // allocated. Runs have none, but they start inside the file and paint at most so many pixels.
    const std::uint64_t row_bytes = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
    const std::uint64_t data_bytes = h.pixel_offset <= file.size() ? file.size() - h.pixel_offset : 0;
    if (rle ? data_bytes == 0 || !rle_can_fill(file, h) : data_bytes / row_bytes < h.height) {
        return std::unexpected("The BMP file is truncated");
    }

    Palette palette(h.palette_count, {0, 0, 0});
    for (std::uint32_t i = 0; i < h.palette_count; ++i) {
        std::array<std::uint8_t, 3> bgr;
        if (!reader.read(h.palette_offset + std::uint64_t{i} * h.palette_entry, bgr)) {
            return std::unexpected("The BMP colour table is truncated");
        }
        palette[i] = {bgr[2], bgr[1], bgr[0]};
    }
    auto image = allocate_image(h.width, h.height);
    if (!image) return image;
    if (rle) {
        if (auto failure = decode_rle(file, h, palette, *image)) return std::unexpected(*failure);
        return image;
    }

    std::array<std::uint32_t, 4> masks = h.masks;
    if (h.compression == compression_rgb) {
        masks = h.bits == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                             : std::array<std::uint32_t, 4>{0xFF0000, 0x00FF00, 0x0000FF, 0};
    }
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);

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
                put_index(out, palette, (row[x / per_byte] >> shift) & ((1u << h.bits) - 1));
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
