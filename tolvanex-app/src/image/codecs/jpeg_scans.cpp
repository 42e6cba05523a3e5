/*
 * Reads the layout of a progressive Huffman JPEG (frame, tables, scan headers and colour
 * segments), checking it as libjpeg would, and decodes one scan's coded data a row of MCUs at a
 * time into blocks the caller holds. read_progressive_layout walks the markers through Segments
 * and hands each frame, table and scan header to a read_ helper. Each scan takes a copy of the
 * Huffman tables and restart interval in force, its data position, and per coefficient how many
 * low bits stay unsent; the jpeg_smooths_ checks read those counts. A JpegScanDecoder reads one
 * scan with its own stream and keeps its bit buffer, DC predictions, end-of-band run and restart
 * count from call to call, so rows go to decode_row in order, each once.
 */
#include "image/codecs/jpeg_scans.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "image/image_buffer.hpp"

namespace tolvanex {

namespace {

// Segments and markers of the stream, read byte by byte.
class Segments {
public:
    // The stream stops at the range's end or the file's end, whichever comes first.
    explicit Segments(const FileRange& range) : stream_(range.file, range.begin, std::min(range.end, range.file.size())) {}

    // Negative past the end, which every caller checks.
    int byte() { return stream_.get(); }
    int u16() {
        const int high = byte(), low = byte();
        // Big-endian; -1 if either byte is missing.
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }
    std::uint64_t position() const { return stream_.position(); }
    void seek(std::uint64_t position) { stream_.seek(position); }
    // The next marker, passing over a scan's coded data and restart markers where `after_scan`;
    // else it must come at once (after fill bytes), as libjpeg expects. -1 at the end, or where
    // anything else comes first.
    int marker(bool after_scan) {
        // Outside a scan the first byte must be 0xFF. In a scan, data bytes are skipped, and any
        // run of 0xFF fill bytes before the code is passed over.
        for (;;) {
            int next = byte();
            if (!after_scan && next != 0xFF) return -1;
            while (next >= 0 && next != 0xFF) next = byte();
            while (next == 0xFF) next = byte();
            if (next < 0 || (!after_scan && next == 0)) return -1;
            // 0xFF 0x00 is a stuffed data byte, and RST0 to RST7 sit inside a scan's data, so the
            // search goes on past both.
            if (next == 0 || (after_scan && next >= 0xD0 && next <= 0xD7)) continue;
            return next;
        }
    }

private:
    platform::FileStream stream_;
};

// A DHT segment may hold several tables; `length` counts its own two bytes, so `left` is what
// remains of the payload.
bool read_huffman(Segments& in, int length, std::array<JpegHuffman, 4>& dc, std::array<JpegHuffman, 4>& ac) {
    int left = length - 2;
    while (left > 0) {
        const int kind = in.byte();
        // High nibble is the class (0 DC, 1 AC), low nibble the slot, 0 to 3.
        if (kind < 0 || (kind & 0x0F) > 3 || (kind >> 4) > 1) return false;
        JpegHuffman table;
        int total = 0;
        for (int i = 1; i <= 16; ++i) {
            const int count = in.byte();
            if (count < 0) return false;
            table.counts[i] = static_cast<std::uint8_t>(count);
            total += count;
        }
        // At most 256 symbols; `values` has room for no more.
        if (total > 256) return false;
        for (int i = 0; i < total; ++i) {
            const int value = in.byte();
            if (value < 0) return false;
            table.values[i] = static_cast<std::uint8_t>(value);
        }
        std::int32_t code = 0, index = 0;
        for (int l = 1; l <= 16; ++l) {
            // Canonical codes: a code of length l indexes values[code + offset[l]]. With counts[2]
            // = 2 and counts[3] = 1, the codes are 00, 01 and 100; offset[3] = 2 - 4 = -2, so code
            // 4 gives values[2].
            table.offset[l] = index - code;
            code += table.counts[l];
            index += table.counts[l];
            table.max_code[l] = table.counts[l] == 0 ? -1 : code - 1;
            // Once a length is full there is no prefix left for longer codes.
            if (table.counts[l] != 0 && code >= (1 << l)) return false;  // as many codes as the length holds, or more
            code <<= 1;
        }
        std::size_t index_of = 0;
        std::uint32_t first = 0;
        // `first` follows the same canonical codes, but only for lengths up to jpeg_fast_bits.
        for (int l = 1; l <= jpeg_fast_bits; ++l, first <<= 1) {
            for (int i = 0; i < table.counts[l]; ++i, ++first, ++index_of) {
                // Every entry whose first l bits are the code.
                const std::uint32_t from = first << (jpeg_fast_bits - l), to = (first + 1) << (jpeg_fast_bits - l);
                // Each entry is length << 8 | symbol, never zero because l is at least 1, so a
                // zero entry tells decode to look at longer codes.
                for (std::uint32_t e = from; e < to; ++e) table.fast[e] = static_cast<std::uint16_t>(l << 8 | table.values[index_of]);
            }
        }
        table.defined = true;
        ((kind >> 4) == 0 ? dc : ac)[kind & 3] = table;
        left -= 17 + total;
    }
    // Tables must fill the segment exactly; a table overrunning its length makes `left` negative
    // and fails.
    return left == 0;
}

// A DQT segment may hold several tables; values are kept in the order they are stored, and later
// tables replace earlier ones in the same slot.
bool read_quant(Segments& in, int length, std::array<std::array<std::uint16_t, 64>, 4>& tables) {
    int left = length - 2;
    while (left > 0) {
        const int kind = in.byte();
        if (kind < 0 || (kind & 0x0F) > 3 || (kind >> 4) > 1) return false;
        const bool wide = (kind >> 4) != 0;
        for (std::uint16_t& value : tables[kind & 3]) {
            // A high nibble of 1 means 16-bit values.
            const int v = wide ? in.u16() : in.byte();
            if (v < 0) return false;
            value = static_cast<std::uint16_t>(v);
        }
        left -= 1 + (wide ? 128 : 64);
    }
    return left == 0;
}

// libjpeg's largest side.
constexpr int max_side = 65500;
// libjpeg's most blocks in an MCU, which the copy's one interleaved scan holds.
constexpr int max_mcu_blocks = 10;

bool read_frame(Segments& in, int length, JpegLayout& layout) {
    // Only 8-bit samples.
    if (in.byte() != 8) return false;
    const int height = in.u16(), width = in.u16(), count = in.byte();
    if (width <= 0 || height <= 0 || width > max_side || height > max_side || (count != 1 && count != 3)) return false;
    // Six header bytes, three per component, and the two length bytes.
    if (length != 8 + 3 * count) return false;
    layout.width = static_cast<std::uint32_t>(width);
    layout.height = static_cast<std::uint32_t>(height);
    for (int i = 0; i < count; ++i) {
        JpegComponent c;
        c.id = in.byte();
        const int factors = in.byte();
        c.table = in.byte();
        c.h = factors >> 4;
        c.v = factors & 15;
        if (factors < 0 || c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.table < 0 || c.table > 3) return false;
        // libjpeg codes a lone component one block per MCU whatever factors it states.
        if (count == 1) c.h = c.v = 1;  // one component alone is coded a block an MCU
        if (std::any_of(layout.components.begin(), layout.components.end(), [&](const auto& o) { return o.id == c.id; })) {
            return false;
        }
        layout.max_h = std::max(layout.max_h, c.h);
        layout.max_v = std::max(layout.max_v, c.v);
        layout.components.push_back(c);
    }
    // For example, width 100 with max_h 2 gives ceil(100 / 16) = 7 MCUs across, so 14 luma blocks
    // and 7 chroma blocks per row, padding included.
    layout.mcus_wide = (layout.width + 8 * layout.max_h - 1) / (8 * layout.max_h);
    layout.mcus_high = (layout.height + 8 * layout.max_v - 1) / (8 * layout.max_v);
    int mcu_blocks = 0;
    std::uint64_t coefficients = 0;
    for (JpegComponent& c : layout.components) {
        mcu_blocks += c.h * c.v;
        c.blocks_wide = layout.mcus_wide * c.h;
        c.blocks_high = layout.mcus_high * c.v;
        // Blocks that hold image, without MCU padding: chroma with h 1 of 2 at width 100 is 50
        // samples wide, so 7 blocks; luma is ceil(100 / 8) = 13, one fewer than its padded 14.
        const std::uint64_t wide = (std::uint64_t{layout.width} * c.h + layout.max_h - 1) / layout.max_h;
        const std::uint64_t high = (std::uint64_t{layout.height} * c.v + layout.max_v - 1) / layout.max_v;
        c.natural_wide = static_cast<std::size_t>((wide + 7) / 8);
        c.natural_high = static_cast<std::size_t>((high + 7) / 8);
        coefficients += std::uint64_t{c.blocks_wide} * c.blocks_high * 64 * sizeof(std::int16_t);
    }
    // What libjpeg would hold for the whole image: beyond the limit it refuses the file.
    return mcu_blocks <= max_mcu_blocks && coefficients <= allocation_limit;
}

// The tables in force while the segments are read; each scan takes copies of them as it starts.
struct Tables {
    std::array<JpegHuffman, 4> dc, ac;
    std::array<std::array<std::uint16_t, 64>, 4> quant{};
    int restart = 0;
};

bool read_scan_header(Segments& in, int length, JpegLayout& layout, Tables& tables) {
    // Back to the first length byte, so the check below can see the header ends where its length
    // says.
    const std::uint64_t start = in.position() - 2;
    const int count = in.byte();
    if (count < 1 || count > static_cast<int>(layout.components.size())) return false;
    JpegScan scan;
    for (int i = 0; i < count; ++i) {
        const int id = in.byte(), selectors = in.byte();
        const auto found = std::find_if(layout.components.begin(), layout.components.end(),
                                        [&](const JpegComponent& c) { return c.id == id; });
        if (found == layout.components.end() || selectors < 0 || (selectors >> 4) > 3 || (selectors & 15) > 3) return false;
        const auto index = static_cast<std::size_t>(found - layout.components.begin());
        if (std::find(scan.components.begin(), scan.components.end(), index) != scan.components.end()) return false;
        scan.components.push_back(index);
        // Copies of the tables as they stand now, so a DHT after this scan changes only the scans
        // after it.
        scan.dc.push_back(tables.dc[static_cast<std::size_t>(selectors >> 4)]);
        scan.ac.push_back(tables.ac[static_cast<std::size_t>(selectors & 15)]);
    }
    scan.start = in.byte();
    scan.end = in.byte();
    const int approximation = in.byte();
    // A truncated header gives -1 for `approximation`; a header longer or shorter than its length
    // fails.
    if (approximation < 0 || in.position() != start + static_cast<std::uint64_t>(length)) return false;
    scan.high = approximation >> 4;
    scan.low = approximation & 15;
    // As libjpeg checks a progressive scan.
    if (scan.start < 0 || scan.start > scan.end || scan.end > 63 || scan.high > 13 || scan.low > 13) return false;
    // A DC scan sends coefficient 0 alone; an AC band is always for one component.
    if (scan.start == 0 ? scan.end != 0 : count != 1) return false;
    // A refinement sends exactly one bit more than the scan before it.
    if (scan.high != 0 && scan.low != scan.high - 1) return false;
    if (scan.start == 0 && count > 1) {
        int mcu_blocks = 0;
        for (const std::size_t index : scan.components) mcu_blocks += layout.components[index].h * layout.components[index].v;
        if (mcu_blocks > max_mcu_blocks) return false;
    }
    // libjpeg refuses a DC table of sizes beyond 15.
    const auto dc_sizes = [](const JpegHuffman& table) {
        const int total = std::accumulate(table.counts.begin(), table.counts.end(), 0);
        return std::all_of(table.values.begin(), table.values.begin() + total, [](std::uint8_t v) { return v <= 15; });
    };
    // Every scan overwrites this, so once the layout is read it holds the counts from before the
    // last scan; jpeg_smooths_dc needs that when the last scan breaks off.
    layout.unsent_before_last.clear();
    for (const JpegComponent& c : layout.components) layout.unsent_before_last.push_back(c.unsent_bits);
    for (std::size_t i = 0; i < scan.components.size(); ++i) {
        if (scan.start == 0 && scan.high == 0 && (!scan.dc[i].defined || !dc_sizes(scan.dc[i]))) return false;
        if (scan.start > 0 && !scan.ac[i].defined) return false;
        JpegComponent& c = layout.components[scan.components[i]];
        // libjpeg takes a component's quantisation table when its first scan starts; a DQT after
        // that no longer reaches it.
        if (!c.latched) {
            c.quant = tables.quant[static_cast<std::size_t>(c.table)];
            c.latched = true;
            if (c.quant[0] == 0) return false;  // no table: libjpeg says so
        }
        // Each coefficient's bits arrive from the highest: a first scan sends the bits down to
        // `low`, a refinement one more. libjpeg warns about others, and about a band before the DC.
        if (scan.start > 0 && c.unsent_bits[0] < 0) return false;
        for (int k = scan.start; k <= scan.end; ++k) {
            int& unsent = c.unsent_bits[static_cast<std::size_t>(k)];
            // A negative count (none sent) is taken as 0, so a coefficient's first scan must have
            // high 0; after one with low 2, the next must have high 2 and low 1, then high 1 and
            // low 0.
            if (scan.high != std::max(unsent, 0)) return false;
            unsent = scan.low;
        }
    }
    // A DRI after this scan does not change the interval its data was coded with.
    scan.restart = tables.restart;
    scan.data = in.position();
    layout.scans.push_back(std::move(scan));
    // The scan count is checked only after the scan is added, so max_jpeg_scans scans pass and one
    // more fails.
    return layout.scans.size() <= max_jpeg_scans;
}

// The part of a JFIF segment that libjpeg reads (its thumbnail left out), or of an Adobe segment;
// empty for other segments and where libjpeg would not take them as such.
std::string colour_segment(Segments& in, int marker, int length) {
    const bool app0 = marker == 0xE0;
    const std::size_t kept = app0 ? 14 : 12;
    if (length < 2 + static_cast<int>(kept)) return {};
    // A new header whose length covers only the bytes kept, so the string is a segment that stands
    // on its own.
    std::string segment{'\xFF', static_cast<char>(marker), 0, static_cast<char>(2 + kept)};
    for (std::size_t i = 0; i < kept; ++i) segment += static_cast<char>(in.byte());
    if (app0 && segment.compare(4, 5, std::string("JFIF\0", 5)) == 0) {
        // The thumbnail's width and height bytes, zeroed so the kept segment claims no thumbnail
        // data after it.
        segment[16] = segment[17] = 0;
        return segment;
    }
    if (!app0 && segment.compare(4, 5, "Adobe") == 0) return segment;
    return {};
}

// Markers without a segment that libjpeg passes over between segments.
bool bare_marker(int marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

// Sign extension: with size 3 the values 0 to 3 stand for -7 to -4 and 4 to 7 for themselves; 2
// gives 2 - 8 + 1 = -5.
int extend(int value, int size) { return size == 0 ? 0 : value < (1 << (size - 1)) ? value - (1 << size) + 1 : value; }

}  // namespace

std::optional<JpegLayout> read_progressive_layout(const FileRange& range) {
    Segments in(range);
    // Must start at SOI, with the next marker straight after it.
    if (in.byte() != 0xFF || in.byte() != 0xD8) return std::nullopt;
    JpegLayout layout;
    Tables tables;
    bool have_frame = false;
    std::string jfif, adobe;  // libjpeg takes the colours from any JFIF segment and the last Adobe one
    int marker = in.marker(false);
    for (;;) {
        if (marker < 0) return std::nullopt;  // broken off before its end
        if (marker == 0xD9) break;
        if (bare_marker(marker)) {
            marker = in.marker(false);
            continue;
        }
        const std::uint64_t start = in.position();
        const int length = in.u16();
        if (length < 2) return std::nullopt;
        bool read = true;
        if (marker == 0xC2) {
            // Only SOF2 is read, and a second frame fails even if its header reads.
            read = !have_frame && read_frame(in, length, layout);
            have_frame = true;
        } else if (marker == 0xC4) {
            read = read_huffman(in, length, tables.dc, tables.ac);
        } else if (marker == 0xDB) {
            read = read_quant(in, length, tables.quant);
        } else if (marker == 0xDD) {
            tables.restart = in.u16();
            read = length == 4 && tables.restart >= 0;
        } else if (marker == 0xDA) {
            if (!have_frame || !read_scan_header(in, length, layout, tables)) return std::nullopt;
            // Its coded data, restart markers and all, up to the next marker.
            marker = in.marker(true);
            if (marker < 0) {
                layout.complete = false;
                break;
            }
            continue;
        } else if ((marker == 0xE0 || marker == 0xEE) && layout.scans.empty()) {
            // Only what comes before the first scan decides the colours.
            std::string segment = colour_segment(in, marker, length);
            // The first APP0 decides, even if it is not JFIF, so a later JFIF segment is ignored.
            if (marker == 0xE0 && jfif.empty()) jfif = std::move(segment);
            // A later Adobe segment replaces an earlier one.
            if (marker == 0xEE && !segment.empty()) adobe = std::move(segment);
        } else if (!(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE && marker != 0xDC) {
            // Other frames and codings, arithmetic conditioning, and markers libjpeg does not know.
            return std::nullopt;
        }
        if (!read) return std::nullopt;
        // Seeking to the segment's end skips whatever a helper left unread, such as the rest of an
        // APPn, COM or DNL segment.
        in.seek(start + static_cast<std::uint64_t>(length));
        marker = in.marker(false);
    }
    if (!have_frame || layout.scans.empty()) return std::nullopt;
    for (const JpegComponent& c : layout.components) {
        // Also fails where a scan header names a component no scan reaches, since only scans latch
        // it.
        if (!c.latched) return std::nullopt;  // a component that no scan sends
    }
    layout.colour_markers = jfif + adobe;
    return layout;
}

// The coefficients that libjpeg's block smoothing estimates from the neighbouring blocks' DC: the
// first nine after the DC (libjpeg-turbo; five in older versions).
constexpr std::size_t smoothed_coefficients = 9;

// True where any component has one of the first nine AC coefficients not fully sent (unsent or
// with low bits still to come).
bool jpeg_smooths_blocks(const JpegLayout& layout) {
    return std::any_of(layout.components.begin(), layout.components.end(), [](const JpegComponent& c) {
        return std::any_of(c.unsent_bits.begin() + 1, c.unsent_bits.begin() + 1 + smoothed_coefficients,
                           [](int bits) { return bits != 0; });
    });
}

// True where some component has none of the first nine AC coefficients sent. For a stream that
// breaks off, also where that was so before the last scan, or where some DC still lacks low bits.
bool jpeg_smooths_dc(const JpegLayout& layout) {
    const auto none_sent = [](const std::array<int, 64>& unsent) {
        return std::all_of(unsent.begin() + 1, unsent.begin() + 1 + smoothed_coefficients, [](int bits) { return bits < 0; });
    };
    const auto some = [&](const auto& smooths) {
        return std::any_of(layout.components.begin(), layout.components.end(), smooths);
    };
    if (some([&](const JpegComponent& c) { return none_sent(c.unsent_bits); })) return true;
    return !layout.complete && (std::any_of(layout.unsent_before_last.begin(), layout.unsent_before_last.end(), none_sent) ||
                                some([](const JpegComponent& c) { return c.unsent_bits[0] != 0; }));
}

JpegScanDecoder::JpegScanDecoder(const FileRange& range, const JpegLayout& layout, const JpegScan& scan)
    : layout_(layout), scan_(scan), stream_(range.file, scan.data, std::min(range.end, range.file.size())) {}

// Fills the 64-bit buffer from the top a byte at a time until more than 56 bits are held; after a
// marker or the end it adds zero bytes instead and counts them in `padding_`.
void JpegScanDecoder::fill() {
    while (count_ <= 56) {
        int byte = 0;
        if (!at_marker_) {
            int next = stream_.get();
            if (next == 0xFF) {
                do next = stream_.get();
                while (next == 0xFF);
                // 0xFF 0x00 is a stuffed 0xFF data byte; 0xFF and anything else is a marker, kept
                // for restart_if_due.
                if (next == 0) {
                    byte = 0xFF;
                } else {
                    at_marker_ = true;
                    marker_ = next;
                }
            } else if (next < 0) {
                at_marker_ = true;
                marker_ = -1;
            } else {
                byte = next;
            }
        }
        // Once at a marker every byte added is padding, the one that found the marker included.
        if (at_marker_) padding_ += 8;
        buffer_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
        count_ += 8;
    }
}

void JpegScanDecoder::take(int count) {
    buffer_ <<= count;
    count_ -= count;
    // Bits past the end of the coded data: the stream is damaged.
    if (count_ < padding_) {
        damaged_ = true;
        padding_ = count_;
    }
}

int JpegScanDecoder::bits(int count) {
    if (count == 0) return 0;
    if (count_ < count) fill();
    const auto value = static_cast<int>(buffer_ >> (64 - count));
    take(count);
    return value;
}

int JpegScanDecoder::decode(const JpegHuffman& table) {
    if (count_ < 16) fill();
    // The top jpeg_fast_bits bits pick the entry; fill ran first so they are there, padded with
    // zeros at the end.
    const std::uint16_t fast = table.fast[static_cast<std::size_t>(buffer_ >> (64 - jpeg_fast_bits))];
    if (fast != 0) {
        take(fast >> 8);
        return fast & 0xFF;
    }
    for (int length = jpeg_fast_bits + 1; length <= 16; ++length) {
        const auto code = static_cast<std::int32_t>(buffer_ >> (64 - length));
        // A prefix above max_code at this length belongs to a longer code, by the canonical order.
        if (code <= table.max_code[length]) {
            take(length);
            return table.values[static_cast<std::size_t>(code + table.offset[length])];
        }
    }
    // No code matches: 16 bits are dropped and -1 makes the caller fail.
    take(16);
    return -1;
}

// Checks before each MCU; at every `interval` MCUs the data must end at a byte boundary and the
// next RST marker in turn must follow.
bool JpegScanDecoder::restart_if_due() {
    const auto interval = static_cast<std::uint64_t>(scan_.restart);
    if (interval == 0 || mcus_ == 0 || mcus_ % interval != 0) return true;
    // What is left of the coded data is the last byte's padding; the marker follows at once.
    if (count_ - padding_ >= 8) return false;
    buffer_ = 0;
    count_ = padding_ = 0;
    int marker = marker_;
    if (!at_marker_) {
        int next = stream_.get();
        // With fewer than 8 bits buffered and no marker seen, the next stream byte comes right
        // after the data and must start the marker.
        if (next != 0xFF) return false;
        while (next == 0xFF) next = stream_.get();
        marker = next;
    }
    // libjpeg resyncs on a marker out of turn, and its pixels are not these.
    if (marker != 0xD0 + (restarts_++ & 7)) return false;
    at_marker_ = false;
    predictions_.fill(0);
    end_of_bands_ = 0;
    return true;
}

// `index` is the component's place in the scan, which picks its tables and DC prediction. `block`
// holds 64 coefficients in natural order, of which a DC scan touches only the first.
bool JpegScanDecoder::decode_block(std::size_t index, std::int16_t* block) {
    const int low = scan_.low;
    if (scan_.start == 0) {
        if (scan_.high != 0) {
            if (bit()) block[0] = static_cast<std::int16_t>(block[0] | 1 << low);
            return true;
        }
        const int size = decode(scan_.dc[index]);
        if (size < 0 || size > 11) return false;
        // DC is coded as the change from the previous block of this component in the scan;
        // predictions go back to 0 at each restart.
        predictions_[index] += extend(bits(size), size);
        // The point transform: the value stands for its bits from `low` up.
        block[0] = static_cast<std::int16_t>(predictions_[index] * (std::int64_t{1} << low));
        return true;
    }
    const JpegHuffman& table = scan_.ac[index];
    if (scan_.high == 0) {
        if (end_of_bands_ > 0) {
            --end_of_bands_;
            return true;
        }
        for (int k = scan_.start; k <= scan_.end; ++k) {
            const int symbol = decode(table);
            if (symbol < 0) return false;
            const int run = symbol >> 4, size = symbol & 15;
            if (size != 0) {
                k += run;
                if (k > 63) return false;
                block[jpeg_natural_order[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(extend(bits(size), size) * (1 << low));
            } else if (run == 15) {
                // ZRL: run 15 with size 0 skips 16 zeros, counting the loop's own step.
                k += 15;
            } else {
                // EOBn: 2^run blocks plus `run` more bits end their band here. Run 2 with bits 3
                // gives 7, this block and 6 after it.
                end_of_bands_ = 1u << run;
                if (run != 0) end_of_bands_ += static_cast<std::uint32_t>(bits(run));
                --end_of_bands_;
                break;
            }
        }
        return true;
    }
    // A refinement: one more bit of each coefficient already sent, new ones of magnitude 1.
    const int plus = 1 << low, minus = -1 * (1 << low);
    // The correction bit is read for every coefficient already nonzero, and is added away from
    // zero only where that bit is not yet set.
    const auto refine = [&](std::int16_t& coefficient) {
        if (bit() && (coefficient & plus) == 0) coefficient = static_cast<std::int16_t>(coefficient + (coefficient >= 0 ? plus : minus));
    };
    int k = scan_.start;
    if (end_of_bands_ == 0) {
        for (; k <= scan_.end; ++k) {
            const int symbol = decode(table);
            if (symbol < 0) return false;
            int run = symbol >> 4;
            int value = 0;
            if ((symbol & 15) != 0) {
                value = bit() ? plus : minus;
            } else if (run != 15) {
                // Unlike a first scan this block is not taken off the run yet: the rest of its
                // band still needs its correction bits, and the step below takes it off.
                end_of_bands_ = 1u << run;
                if (run != 0) end_of_bands_ += static_cast<std::uint32_t>(bits(run));
                break;
            }
            // Past coefficients already sent (each refined) and `run` zeros still unsent.
            do {
                std::int16_t& coefficient = block[jpeg_natural_order[static_cast<std::size_t>(k)]];
                if (coefficient != 0) {
                    refine(coefficient);
                } else if (--run < 0) {
                    break;
                }
                ++k;
            } while (k <= scan_.end);
            if (value != 0) {
                // A new coefficient with no zero left in the band.
                if (k > scan_.end) return false;
                block[jpeg_natural_order[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(value);
            }
        }
    }
    // Inside an end-of-band run, whether begun in this block or earlier, every nonzero coefficient
    // still gets its correction bit.
    if (end_of_bands_ > 0) {
        for (; k <= scan_.end; ++k) {
            std::int16_t& coefficient = block[jpeg_natural_order[static_cast<std::size_t>(k)]];
            if (coefficient != 0) refine(coefficient);
        }
        --end_of_bands_;
    }
    return true;
}

// `row` is a row of MCUs; `blocks` gives, per component, where the rows from `first_row` lie,
// blocks per row, and int16 values per block.
bool JpegScanDecoder::decode_row(std::size_t row, const std::vector<JpegBlocks>& blocks) {
    const auto at = [&](std::size_t component, std::size_t block_row, std::size_t column) {
        const JpegBlocks& b = blocks[component];
        return b.data + ((block_row - b.first_row) * b.stride + column) * b.block_size;
    };
    // An interleaved scan codes whole MCUs, padding blocks included, so every component's rows for
    // this MCU row must be in `blocks`.
    if (scan_.components.size() > 1) {
        for (std::size_t mx = 0; mx < layout_.mcus_wide; ++mx) {
            if (!restart_if_due()) return false;
            ++mcus_;
            for (std::size_t i = 0; i < scan_.components.size(); ++i) {
                const std::size_t ci = scan_.components[i];
                const JpegComponent& c = layout_.components[ci];
                for (int y = 0; y < c.v; ++y) {
                    for (int x = 0; x < c.h; ++x) {
                        const std::size_t block_row = row * static_cast<std::size_t>(c.v) + static_cast<std::size_t>(y);
                        const std::size_t column = mx * static_cast<std::size_t>(c.h) + static_cast<std::size_t>(x);
                        if (!decode_block(i, at(ci, block_row, column))) return false;
                    }
                }
            }
        }
        return !damaged_;
    }
    const std::size_t ci = scan_.components[0];
    const JpegComponent& c = layout_.components[ci];
    for (int y = 0; y < c.v; ++y) {
        const std::size_t block_row = row * static_cast<std::size_t>(c.v) + static_cast<std::size_t>(y);
        // A scan of one component codes only its blocks that hold image, each its own MCU for
        // restarts, so rows past them are skipped.
        if (block_row >= c.natural_high) break;
        for (std::size_t column = 0; column < c.natural_wide; ++column) {
            if (!restart_if_due()) return false;
            ++mcus_;
            if (!decode_block(0, at(ci, block_row, column))) return false;
        }
    }
    return !damaged_;
}

}  // namespace tolvanex
