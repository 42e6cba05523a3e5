/*
 * Locates a file's EXIF block and reads the orientation and two date fields from it. read_exif
 * picks the container from its signature. The matching walker (JPEG segments, PNG or WebP chunks,
 * HEIF boxes) finds the block's offset and length and passes them through parse_part, which hands
 * parse_exif a reader whose offset 0 is the block's start. parse_exif reads the TIFF header and
 * IFD0, and the Exif IFD when it is present, through TiffReader. TiffReader decodes each 12-byte
 * entry in the header's byte order and resolves its value either in place or at an offset inside
 * the block.
 */
#include "image/exif.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "image/byte_order.hpp"
#include "platform/heif_boxes.hpp"

namespace tolvanex {

namespace {

constexpr std::uint16_t tag_orientation = 0x0112;
constexpr std::uint16_t tag_date_time = 0x0132;
constexpr std::uint16_t tag_exif_ifd = 0x8769;
constexpr std::uint16_t tag_date_time_original = 0x9003;

constexpr std::uint16_t type_byte = 1;
constexpr std::uint16_t type_ascii = 2;
constexpr std::uint16_t type_short = 3;
constexpr std::uint16_t type_long = 4;
constexpr std::uint16_t type_ifd = 13;

// More than the 19 bytes of a date: the rest of a string is never looked at.
constexpr std::size_t text_read_limit = 64;

// Bytes per element of each TIFF field type. An unknown type gives 0, so value() then returns an
// empty value instead of reading anything.
std::uint64_t type_size(std::uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// One decoded 12-byte IFD entry. `value` keeps the raw four bytes, so whether they are the data or
// an offset is only decided by value().
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::array<std::uint8_t, 4> value;  // the value itself when it fits, else its offset
};

class TiffReader {
public:
    TiffReader(platform::ByteReader& source, bool big_endian) : source_(source), big_endian_(big_endian) {}

    // The entries of the IFD at `offset`; none when the IFD does not lie inside the block.
    std::optional<std::vector<Entry>> entries(std::uint32_t offset) {
        // An IFD is a 2-byte entry count, followed by 12 bytes for each entry.
        std::array<std::uint8_t, 2> count_bytes;
        if (!source_.read(offset, count_bytes)) return std::nullopt;
        const std::uint16_t count = read_u16(count_bytes.data(), big_endian_);
        // The whole entry table must fit in the block before anything is allocated. The sum cannot
        // overflow because count is at most 65535. Example: offset 100 with 3 entries needs the
        // block to hold 138 bytes.
        if (std::uint64_t{offset} + 2 + 12ull * count > source_.size()) return std::nullopt;
        std::vector<Entry> list;
        list.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, 12> raw;
            if (!source_.read(offset + 2 + 12ull * i, raw)) return std::nullopt;
            Entry entry{read_u16(raw.data(), big_endian_), read_u16(raw.data() + 2, big_endian_),
                        read_u32(raw.data() + 4, big_endian_), {raw[8], raw[9], raw[10], raw[11]}};
            list.push_back(entry);
        }
        return list;
    }

    // Up to `limit` bytes of the entry's value; none when the value lies outside the block.
    std::optional<std::vector<std::uint8_t>> value(const Entry& entry, std::size_t limit) {
        // The product fits in 64 bits, since the largest element is 8 bytes and count is at most
        // 2^32 - 1. Example: ASCII with count 20 is 20 bytes, too long for the entry, so its value
        // sits at an offset.
        const std::uint64_t size = type_size(entry.type) * entry.count;
        // Only the first `limit` bytes are kept; a 20-byte date read with limit 64 yields all 20.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)));
        // Values of four bytes or fewer sit left-justified in the entry itself, so no offset is
        // read.
        if (size <= 4) {
            std::copy_n(entry.value.begin(), bytes.size(), bytes.begin());
            return bytes;
        }
        const std::uint32_t offset = read_u32(entry.value.data(), big_endian_);
        // The whole value must lie in the block, not just the prefix that is read; offset + size
        // is computed in 64 bits.
        if (offset + size > source_.size() || !source_.read(offset, bytes)) return std::nullopt;
        return bytes;
    }

    // Reads only the first element. A LONG keeps its low 16 bits, so 0x00010006 gives 6.
    std::optional<std::uint16_t> first_unsigned(const Entry& entry) {
        if (entry.count == 0 || (entry.type != type_byte && entry.type != type_short && entry.type != type_long)) {
            return std::nullopt;
        }
        const auto bytes = value(entry, 4);
        if (!bytes) return std::nullopt;
        if (entry.type == type_byte) return (*bytes)[0];
        if (entry.type == type_short) return read_u16(bytes->data(), big_endian_);
        return static_cast<std::uint16_t>(read_u32(bytes->data(), big_endian_));
    }

    // A present tag always yields an ExifText. It has no text when the type is not ASCII, the
    // count is 0 or the value lies outside the block. Otherwise the text runs up to the first NUL
    // within the first 64 bytes, or is all 64 bytes when there is no NUL.
    ExifText text(const Entry& entry) {
        if (entry.type != type_ascii || entry.count == 0) return {};
        const auto bytes = value(entry, text_read_limit);
        if (!bytes) return {};
        const auto end = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
        return {std::string(bytes->begin(), end)};
    }

    // An IFD pointer must be a single LONG or IFD element, so its four bytes are the value itself.
    std::optional<std::uint32_t> offset(const Entry& entry) {
        if (entry.count != 1 || (entry.type != type_long && entry.type != type_ifd)) return std::nullopt;
        return read_u32(entry.value.data(), big_endian_);
    }

private:
    platform::ByteReader& source_;
    bool big_endian_;
};

// Only the first entry with the tag counts. The pointer stays valid while `entries` lives.
const Entry* find_tag(const std::vector<Entry>& entries, std::uint16_t tag) {
    const auto it = std::find_if(entries.begin(), entries.end(), [tag](const Entry& e) { return e.tag == tag; });
    return it == entries.end() ? nullptr : &*it;
}

// The block is read in place: only its IFDs and the values asked for.
std::optional<ExifFields> parse_part(const platform::PhotoFile& file, std::uint64_t offset, std::uint64_t length) {
    // The test is written as a subtraction so that offset + length cannot wrap; offset <= size is
    // checked first so the subtraction cannot wrap either.
    if (offset > file.size() || length > file.size() - offset) return std::nullopt;
    platform::ByteReader reader(file, offset, length);
    return parse_exif(reader);
}

// JPEG: the first APP1 segment that starts with "Exif\0\0", before the image data.
std::optional<ExifFields> jpeg_exif(const platform::PhotoFile& source, platform::ByteReader& file) {
    // Starts after the two-byte start-of-image marker. A segment is FF, the marker, then a
    // big-endian length that includes its own two bytes.
    std::uint64_t pos = 2;
    std::array<std::uint8_t, 10> head;
    while (file.read(pos, std::span(head).first(4))) {
        // Anything but a marker here means the segment chain is broken.
        if (head[0] != 0xFF) return std::nullopt;
        const std::uint8_t marker = head[1];
        // FF fill bytes before a marker are skipped one at a time.
        if (marker == 0xFF) {
            pos += 1;
            continue;
        }
        // TEM, RST0 to RST7 and SOI carry no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // Start of scan or end of image: no Exif segment comes before the image data.
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;
        const std::uint16_t length = read_u16(head.data() + 2, true);
        if (length < 2) return std::nullopt;
        // The full 10 bytes are read only for APP1. After FF E1 and the length come the six
        // identifier bytes, so the TIFF block starts at pos + 10 and is length - 8 bytes long.
        // Example: length 256 gives a 248-byte block. Other APP1 segments, such as ones without
        // the identifier, are skipped.
        if (marker == 0xE1 && length >= 8 && file.read(pos, head) && std::memcmp(head.data() + 4, "Exif\0\0", 6) == 0) {
            return parse_part(source, pos + 10, length - 8);
        }
        pos += 2 + std::uint64_t{length};
    }
    return std::nullopt;
}

// PNG: an eXIf chunk between the header and the first image data chunk.
std::optional<ExifFields> png_exif(const platform::PhotoFile& source, platform::ByteReader& file) {
    // Starts after the 8-byte signature. Each chunk is a 4-byte big-endian length, a 4-byte type,
    // the data and a 4-byte CRC, hence 12 + length below.
    std::uint64_t pos = 8;
    std::array<std::uint8_t, 8> head;
    while (file.read(pos, head)) {
        const std::uint32_t length = read_u32(head.data(), true);
        if (std::memcmp(head.data() + 4, "eXIf", 4) == 0) return parse_part(source, pos + 8, length);
        // An eXIf chunk after the image data is not looked for.
        if (std::memcmp(head.data() + 4, "IDAT", 4) == 0 || std::memcmp(head.data() + 4, "IEND", 4) == 0) break;
        pos += 12 + std::uint64_t{length};
    }
    return std::nullopt;
}

// WebP: the EXIF chunk of an extended file whose header announces one.
std::optional<ExifFields> webp_exif(const platform::PhotoFile& source, platform::ByteReader& file) {
    std::array<std::uint8_t, 8> head;
    std::array<std::uint8_t, 1> flags;
    constexpr std::uint8_t has_exif = 0x08;
    // The VP8X chunk must directly follow the 12-byte RIFF header. Its first payload byte, at file
    // offset 20, carries the EXIF flag.
    if (!file.read(12, head) || std::memcmp(head.data(), "VP8X", 4) != 0 || !file.read(20, flags) ||
        (flags[0] & has_exif) == 0) {
        return std::nullopt;
    }
    // The walk starts at VP8X itself and passes over it like any other chunk.
    std::uint64_t pos = 12;
    while (file.read(pos, head)) {
        // RIFF chunk sizes are little-endian.
        const std::uint32_t length = read_u32(head.data() + 4, false);
        if (std::memcmp(head.data(), "EXIF", 4) == 0) {
            // Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF header.
            std::array<std::uint8_t, 6> prefix;
            const bool prefixed = length >= 6 && file.read(pos + 8, prefix) && std::memcmp(prefix.data(), "Exif\0\0", 6) == 0;
            return prefixed ? parse_part(source, pos + 14, length - 6) : parse_part(source, pos + 8, length);
        }
        // Chunks are padded to an even size. Example: a chunk of length 7 is followed by the next
        // one at pos + 16.
        pos += 8 + std::uint64_t{length} + (length & 1);
    }
    return std::nullopt;
}

// HEIF: an ftyp box whose compatible brands include mif1 or msf1; the Exif item of its meta box.
bool is_heif(platform::ByteReader& file) {
    std::array<std::uint8_t, 8> box;
    // The first box must be ftyp; its size field is big-endian.
    if (!file.read(0, box) || std::memcmp(box.data() + 4, "ftyp", 4) != 0) return false;
    const std::uint32_t size = read_u32(box.data(), true);
    // The 16 bytes are the box header, the major brand and the minor version; the compatible
    // brands follow. The upper bound limits the allocation below.
    if (size < 16 || size > 4096) return false;
    std::vector<std::uint8_t> brands(size - 16);
    if (!file.read(16, brands)) return false;
    // Only whole 4-byte brands are compared; trailing bytes are ignored.
    for (std::size_t i = 0; i + 4 <= brands.size(); i += 4) {
        if (std::memcmp(&brands[i], "mif1", 4) == 0 || std::memcmp(&brands[i], "msf1", 4) == 0) return true;
    }
    return false;
}

// The Exif item starts with the big-endian offset of the TIFF header behind these four bytes.
std::optional<ExifFields> heif_exif(const platform::PhotoFile& file) {
    const auto boxes = platform::read_heif_boxes(file);
    // An item shorter than four bytes cannot hold the skip field.
    if (!boxes || !boxes->exif || boxes->exif->length < 4) return std::nullopt;
    std::array<std::uint8_t, 4> skip_bytes;
    if (!file.read_exact_at(boxes->exif->offset, skip_bytes)) return std::nullopt;
    const std::uint32_t skip = read_u32(skip_bytes.data(), true);
    // Keeps the TIFF start inside the item. Example: length 100 and skip 6 give a block at offset
    // + 10 of 90 bytes.
    if (skip > boxes->exif->length - 4) return std::nullopt;
    return parse_part(file, boxes->exif->offset + 4 + skip, boxes->exif->length - 4 - skip);
}

}  // namespace

std::optional<ExifFields> parse_exif(platform::ByteReader& tiff) {
    std::array<std::uint8_t, 8> header;
    // Eight bytes: the byte-order mark, the number 42 and IFD0's offset.
    if (!tiff.read(0, header)) return std::nullopt;
    bool big_endian;
    if (std::memcmp(header.data(), "II*\0", 4) == 0) {
        big_endian = false;
    } else if (std::memcmp(header.data(), "MM\0*", 4) == 0) {
        big_endian = true;
    } else {
        return std::nullopt;
    }
    TiffReader reader(tiff, big_endian);
    const std::uint32_t ifd0_offset = read_u32(header.data() + 4, big_endian);
    const auto ifd0 = reader.entries(ifd0_offset);
    // Without a readable IFD0 no field is reported at all.
    if (!ifd0) return std::nullopt;

    ExifFields fields;
    // A tag that is absent leaves its field absent. A date tag that is present but unreadable
    // still gives an ExifText without text.
    if (const Entry* e = find_tag(*ifd0, tag_orientation)) fields.orientation = reader.first_unsigned(*e);
    if (const Entry* e = find_tag(*ifd0, tag_date_time)) fields.date_time = reader.text(*e);
    if (const Entry* e = find_tag(*ifd0, tag_exif_ifd)) {
        // A damaged Exif IFD only loses its own fields; one that is IFD0 again is not read twice.
        const auto exif_offset = reader.offset(*e);
        if (exif_offset && *exif_offset != ifd0_offset) {
            if (const auto exif_ifd = reader.entries(*exif_offset)) {
                if (const Entry* d = find_tag(*exif_ifd, tag_date_time_original)) fields.date_time_original = reader.text(*d);
            }
        }
    }
    return fields;
}

std::optional<ExifFields> read_exif(const platform::PhotoFile& file) {
    platform::ByteReader reader(file);
    std::array<std::uint8_t, 12> head;
    // Four bytes suffice for the TIFF and JPEG checks. The longer signatures are read only
    // afterwards, so a short TIFF or JPEG file is still recognised.
    if (!reader.read(0, std::span(head).first(4))) return std::nullopt;
    // A raw file with a TIFF header is parsed from offset 0 of the whole file.
    if (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0) return parse_exif(reader);
    if (head[0] == 0xFF && head[1] == 0xD8) return jpeg_exif(file, reader);
    // A file of 4 to 11 bytes that is neither TIFF nor JPEG gives none.
    if (!reader.read(0, head)) return std::nullopt;
    if (std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return png_exif(file, reader);
    if (std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) return webp_exif(file, reader);
    if (is_heif(reader)) return heif_exif(file);
    return std::nullopt;
}

std::uint16_t read_orientation(const platform::PhotoFile& file) {
    const auto fields = read_exif(file);
    // The value is passed on as read, with no range check.
    return fields && fields->orientation ? *fields->orientation : 1;
}

}  // namespace tolvanex
