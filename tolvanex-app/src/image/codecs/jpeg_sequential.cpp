/*
 * Rewrites a progressive JPEG as a sequential one holding the same coefficients. Every scan gets
 * its own JpegScanDecoder, and all of them decode the same MCU row into one shared row buffer per
 * component. The finished row is then Huffman-coded with libjpeg's default tables through
 * BitWriter into a single interleaved scan, and `rows` records where each row's data starts.
 * write_headers runs first and returns where the frame height sits, so jpeg_copy_rows can later
 * cut out a band of rows, patch the height and renumber the restart markers.
 */
#include "image/codecs/jpeg_sequential.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "image/image_buffer.hpp"

namespace tolvanex {

namespace {

// A Huffman table as written (BITS, HUFFVAL) and as coded (each symbol's code and length).
struct CodeTable {
    std::array<std::uint8_t, 17> counts{};
    std::vector<std::uint8_t> values;
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};  // 0: the table has no code for the symbol
};

// Builds canonical codes: codes of one length are consecutive, and the next length starts at
// double the next free code. With one code of length 2 and five of length 3, the first gets 00,
// the code becomes 1 and then 2, and the others get 010 through 110.
CodeTable code_table(const JHUFF_TBL& table) {
    CodeTable t;
    std::size_t total = 0;
    for (int l = 1; l <= 16; ++l) {
        t.counts[l] = table.bits[l];
        total += table.bits[l];
    }
    t.values.assign(table.huffval, table.huffval + total);
    std::uint16_t code = 0;
    std::size_t index = 0;
    for (int l = 1; l <= 16; ++l) {
        for (int i = 0; i < t.counts[l]; ++i, ++index) {
            t.code[t.values[index]] = code++;
            t.length[t.values[index]] = static_cast<std::uint8_t>(l);
        }
        code = static_cast<std::uint16_t>(code << 1);
    }
    return t;
}

// The standard tables (luminance, chrominance; DC, AC), as libjpeg sets them for a compression.
struct StandardTables {
    std::array<CodeTable, 2> dc, ac;
};

const StandardTables& standard_tables() {
    // The compress object is created only to read the default tables that jpeg_set_defaults
    // installs for YCbCr, so they match what libjpeg itself writes; index 0 is luminance and index
    // 1 chrominance.
    static const StandardTables tables = [] {
        jpeg_compress_struct cinfo{};
        jpeg_error_mgr errors{};
        cinfo.err = jpeg_std_error(&errors);
        jpeg_create_compress(&cinfo);
        cinfo.in_color_space = JCS_YCbCr;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
        StandardTables t;
        for (int i = 0; i < 2; ++i) {
            t.dc[i] = code_table(*cinfo.dc_huff_tbl_ptrs[i]);
            t.ac[i] = code_table(*cinfo.ac_huff_tbl_ptrs[i]);
        }
        jpeg_destroy_compress(&cinfo);
        return t;
    }();
    return tables;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

    // Appends the low `size` bits and emits whole bytes from the top, with a 0 after every 0xFF
    // byte so coded data never looks like a marker. At most 7 bits stay pending, so the sizes of
    // up to 16 used here fit the 32-bit buffer; with 5 pending and 6 put, one byte goes out and 3
    // remain.
    void put(std::uint32_t value, int size) {
        bits_ = (bits_ << size) | (value & ((1u << size) - 1));
        count_ += size;
        while (count_ >= 8) {
            count_ -= 8;
            const auto byte = static_cast<std::uint8_t>(bits_ >> count_);
            out_.push_back(byte);
            if (byte == 0xFF) out_.push_back(0);
        }
        bits_ &= (1u << count_) - 1;
    }
    // Pads the last byte with ones.
    void flush() {
        // The low bits of 0x7F are all ones for any pad of 1 to 7 bits.
        if (count_ > 0) put(0x7F, 8 - count_);
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint32_t bits_ = 0;
    int count_ = 0;
};

// Writes one block; false when a coefficient needs a symbol the table lacks.
bool code_block(BitWriter& out, const std::int16_t* block, int& last_dc, const CodeTable& dc, const CodeTable& ac) {
    // The JPEG size category is the bit length of |value|; -5 gives 3.
    const auto magnitude = [](int value) { return value == 0 ? 0 : std::bit_width(static_cast<unsigned>(value < 0 ? -value : value)); };
    const auto put = [&](const CodeTable& table, int symbol) {
        if (table.length[static_cast<std::size_t>(symbol)] == 0) return false;
        out.put(table.code[static_cast<std::size_t>(symbol)], table.length[static_cast<std::size_t>(symbol)]);
        return true;
    };
    // DC is coded as the difference from the previous block of the same component; the caller
    // resets last_dc at each restart.
    const int difference = block[0] - last_dc;
    last_dc = block[0];
    const int size = magnitude(difference);
    // DC categories above 11 are refused, as is any category the table has no code for.
    if (size > 11 || !put(dc, size)) return false;
    // Negative values are sent as value - 1 in `size` bits: -5 becomes -6, whose low 3 bits are
    // 010.
    if (size > 0) out.put(static_cast<std::uint32_t>(difference < 0 ? difference - 1 : difference), size);
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        // The block is stored in natural order and is read here in zigzag order.
        const int value = block[jpeg_natural_order[static_cast<std::size_t>(k)]];
        if (value == 0) {
            ++run;
            continue;
        }
        // Each ZRL symbol (0xF0) stands for 16 zeros: a run of 35 gives two ZRLs, then a symbol
        // with run 3.
        for (; run > 15; run -= 16) {
            if (!put(ac, 0xF0)) return false;
        }
        const int bits = magnitude(value);
        // The AC symbol is run << 4 | size, and categories above 10 are refused.
        if (bits > 10 || !put(ac, run << 4 | bits)) return false;
        out.put(static_cast<std::uint32_t>(value < 0 ? value - 1 : value), bits);
        run = 0;
    }
    // Trailing zeros end with EOB (0x00); no EOB is written when coefficient 63 is non-zero.
    return run == 0 || put(ac, 0x00);
}

void put_u16(std::vector<std::uint8_t>& out, std::size_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// The segment length counts its own two bytes but not the marker.
void put_marker(std::vector<std::uint8_t>& out, int marker, std::size_t length) {
    out.push_back(0xFF);
    out.push_back(static_cast<std::uint8_t>(marker));
    put_u16(out, length);
}

// SOI to SOS: the colour markers, each component's quantisation table (as table i), the frame,
// the standard tables it uses, a restart interval of an MCU row and the one interleaved scan.
// Gives where the frame's height is.
std::size_t write_headers(std::vector<std::uint8_t>& out, const JpegLayout& layout, const StandardTables& tables) {
    out.insert(out.end(), {0xFF, 0xD8});
    out.insert(out.end(), layout.colour_markers.begin(), layout.colour_markers.end());
    bool wide = false;
    for (std::size_t i = 0; i < layout.components.size(); ++i) {
        const auto& quant = layout.components[i].quant;
        const bool sixteen = std::any_of(quant.begin(), quant.end(), [](std::uint16_t q) { return q > 255; });
        wide = wide || sixteen;
        // Each component gets its own table numbered by its index, even when the source shared
        // one. Precision is 16-bit when any step exceeds 255, giving a length of 131 instead of
        // 67; `quant` is already in zigzag order, the order DQT stores.
        put_marker(out, 0xDB, 3 + (sixteen ? 128 : 64));
        out.push_back(static_cast<std::uint8_t>((sixteen ? 0x10 : 0) | i));
        for (const std::uint16_t q : quant) {
            if (sixteen) out.push_back(static_cast<std::uint8_t>(q >> 8));
            out.push_back(static_cast<std::uint8_t>(q));
        }
    }
    const std::size_t count = layout.components.size();
    // Extended sequential where a table needs 16-bit steps.
    put_marker(out, wide ? 0xC1 : 0xC0, 8 + 3 * count);
    out.push_back(8);
    // Kept so jpeg_copy_rows can overwrite the height with that of a band.
    const std::size_t height_at = out.size();
    put_u16(out, layout.height);
    put_u16(out, layout.width);
    out.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const JpegComponent& c = layout.components[i];
        out.push_back(static_cast<std::uint8_t>(c.id));
        out.push_back(static_cast<std::uint8_t>(c.h << 4 | c.v));
        out.push_back(static_cast<std::uint8_t>(i));
    }
    // Component 0 uses the luminance tables and every other component the chrominance ones; a grey
    // image writes only the luminance pair.
    for (std::size_t t = 0; t < std::min<std::size_t>(count, 2); ++t) {
        for (const auto& [kind, table] : {std::pair{0, &tables.dc[t]}, std::pair{1, &tables.ac[t]}}) {
            put_marker(out, 0xC4, 2 + 1 + 16 + table->values.size());
            out.push_back(static_cast<std::uint8_t>(kind << 4 | static_cast<int>(t)));
            out.insert(out.end(), table->counts.begin() + 1, table->counts.end());
            out.insert(out.end(), table->values.begin(), table->values.end());
        }
    }
    // A restart interval of one MCU row makes each row's coded data start afresh with DC
    // predictions reset, which is what lets jpeg_copy_rows splice rows.
    put_marker(out, 0xDD, 4);
    put_u16(out, layout.mcus_wide);
    put_marker(out, 0xDA, 6 + 2 * count);
    out.push_back(static_cast<std::uint8_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(static_cast<std::uint8_t>(layout.components[i].id));
        const int t = i == 0 ? 0 : 1;
        out.push_back(static_cast<std::uint8_t>(t << 4 | t));
    }
    // Ss 0, Se 63 and Ah/Al 0 make this a full-spectrum sequential scan.
    out.insert(out.end(), {0, 63, 0});
    return height_at;
}

// RST0 to RST7 cycle, so index 9 gives 0xD1.
constexpr std::uint8_t restart_marker(std::size_t index) { return static_cast<std::uint8_t>(0xD0 + index % 8); }

// Room for the copy from the start: with the standard tables it is larger than the file (a third
// larger for a photo).
std::size_t copy_room(const FileRange& range) {
    // The file size is capped at allocation_limit and then scaled by one and a half: a 10 MB file
    // reserves 15 MB.
    return static_cast<std::size_t>(std::min<std::uint64_t>(range.end - range.begin, allocation_limit)) * 3 / 2;
}

}  // namespace

std::uint64_t jpeg_copy_memory(const FileRange& range, const JpegLayout& layout) {
    std::uint64_t row = 0;
    // One MCU row per component is v block rows of blocks_wide blocks of 64 int16; blocks_wide 100
    // and v 2 give 25600 bytes. One FileStream per scan decoder is added.
    for (const JpegComponent& c : layout.components) row += std::uint64_t{c.blocks_wide} * c.v * 64 * sizeof(std::int16_t);
    return copy_room(range) + row + layout.scans.size() * sizeof(platform::FileStream);
}

std::optional<SequentialCopy> jpeg_sequential_copy(const FileRange& range) {
    const auto layout = read_progressive_layout(range);
    if (!layout) return std::nullopt;
    return jpeg_sequential_copy(range, *layout);
}

std::optional<SequentialCopy> jpeg_sequential_copy(const FileRange& range, const JpegLayout& layout) {
    // libjpeg's pixels of a file not sent whole are not these coefficients' own.
    if (!layout.complete || jpeg_smooths_blocks(layout)) return std::nullopt;
    const StandardTables& tables = standard_tables();
    // One row of MCUs of every component.
    std::vector<std::vector<std::int16_t>> rows;
    std::vector<JpegBlocks> blocks;
    for (const JpegComponent& c : layout.components) {
        // Each row buffer has a stride of blocks_wide blocks and holds v block rows.
        rows.emplace_back(c.blocks_wide * static_cast<std::size_t>(c.v) * 64, 0);
        blocks.push_back(JpegBlocks{rows.back().data(), c.blocks_wide, 0, 64});
    }
    std::vector<JpegScanDecoder> decoders;
    // Reserved so that emplace_back never reallocates the decoders.
    decoders.reserve(layout.scans.size());
    for (const JpegScan& scan : layout.scans) decoders.emplace_back(range, layout, scan);

    SequentialCopy copy;
    copy.width = layout.width;
    copy.height = layout.height;
    // With 4:2:0 sampling, max_v is 2, so an MCU row covers 16 pixel rows.
    copy.mcu_height = static_cast<std::uint32_t>(8 * layout.max_v);
    std::vector<std::uint8_t>& out = copy.bytes;
    out.reserve(copy_room(range));
    copy.height_at = write_headers(out, layout, tables);
    BitWriter writer(out);
    std::array<int, 4> last_dc{};
    for (std::size_t row = 0; row < layout.mcus_high; ++row) {
        // Before each row but the first, the pending bits are padded, the previous row's restart
        // marker is written, and DC predictions are reset as a decoder does at that marker.
        if (row > 0) {
            writer.flush();
            out.insert(out.end(), {0xFF, restart_marker(row - 1)});
            last_dc.fill(0);
        }
        // Recorded after the marker, so each row's entry is followed by the next row's, and the
        // two bytes before that are the marker.
        copy.rows.push_back(out.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // Zeroed because scans only add the bits they send. first_row is row * v, so decoders
            // address blocks by absolute block row.
            std::fill(rows[i].begin(), rows[i].end(), std::int16_t{0});
            blocks[i].first_row = row * static_cast<std::size_t>(layout.components[i].v);
        }
        // Every scan decodes this same row in order, which keeps all decoders in step.
        for (JpegScanDecoder& decoder : decoders) {
            if (!decoder.decode_row(row, blocks)) return std::nullopt;
        }
        for (std::size_t mx = 0; mx < layout.mcus_wide; ++mx) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const JpegComponent& c = layout.components[i];
                const std::size_t t = i == 0 ? 0 : 1;
                for (int y = 0; y < c.v; ++y) {
                    for (int x = 0; x < c.h; ++x) {
                        // Within an MCU, a component's h by v blocks go in raster order: with h 2,
                        // mx 3 and x 1, the column is 7.
                        const std::size_t column = mx * static_cast<std::size_t>(c.h) + static_cast<std::size_t>(x);
                        const std::int16_t* block = rows[i].data() + (static_cast<std::size_t>(y) * c.blocks_wide + column) * 64;
                        if (!code_block(writer, block, last_dc[i], tables.dc[t], tables.ac[t])) return std::nullopt;
                    }
                }
            }
        }
        // Checked once per row, so an oversized copy stops early.
        if (out.size() > allocation_limit) return std::nullopt;
    }
    writer.flush();
    // The last entry is where EOI goes, so `rows` has mcus_high + 1 entries.
    copy.rows.push_back(out.size());
    out.insert(out.end(), {0xFF, 0xD9});
    // Made smaller only where it outgrew its room (and the memory was held anyway).
    if (out.capacity() > copy_room(range)) out.shrink_to_fit();
    return copy;
}

std::vector<std::uint8_t> jpeg_copy_rows(const SequentialCopy& copy, std::uint32_t top, std::uint32_t bottom,
                                         std::uint32_t& first_row) {
    const std::size_t rows = copy.rows.size() - 1;
    // With mcu_height 16, top 40 and bottom 70: top_row is 2 and first is 1. end is min(rows, 5 +
    // 1), so the band holds rows 1 to 5, starts at pixel row 16 and has height min(height, 96) -
    // 16 = 80.
    const std::size_t top_row = std::min<std::size_t>(top / copy.mcu_height, rows - 1);
    const std::size_t first = top_row > 0 ? top_row - 1 : 0;
    const std::size_t end = std::min<std::size_t>(rows, (bottom + copy.mcu_height - 1) / copy.mcu_height + 1);
    first_row = static_cast<std::uint32_t>(first) * copy.mcu_height;
    const std::uint32_t height = std::min<std::uint32_t>(copy.height, static_cast<std::uint32_t>(end) * copy.mcu_height) - first_row;
    // The headers run up to the first row's data; the height is then patched big-endian.
    std::vector<std::uint8_t> out(copy.bytes.begin(), copy.bytes.begin() + static_cast<std::ptrdiff_t>(copy.rows[0]));
    out[copy.height_at] = static_cast<std::uint8_t>(height >> 8);
    out[copy.height_at + 1] = static_cast<std::uint8_t>(height);
    // The rows' coded data, each ending with its restart marker (numbered again from the first)
    // but the last.
    out.insert(out.end(), copy.bytes.begin() + static_cast<std::ptrdiff_t>(copy.rows[first]),
               copy.bytes.begin() + static_cast<std::ptrdiff_t>(copy.rows[end]));
    // `at` tracks the end of each copied row within `out`. That last byte is the second byte of
    // its restart marker, renumbered from 0 so the band's first marker is RST0.
    std::size_t at = copy.rows[0];
    for (std::size_t row = first; row + 1 < end; ++row) {
        at += copy.rows[row + 1] - copy.rows[row];
        out[at - 1] = restart_marker(row - first);
    }
    // The last row of the band keeps a marker only when it is not the copy's last row; those two
    // bytes are dropped before EOI.
    if (end < rows) out.resize(out.size() - 2);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace tolvanex
