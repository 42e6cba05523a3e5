#include "image/codecs/jpeg_dc.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "image/image_buffer.hpp"

namespace tolvanex {

namespace {

struct Component {
    int id = 0;
    int h = 1, v = 1;  // sampling factors
    int table = 0;     // quantisation table
    int quant = 0;     // its DC step, taken at the component's first scan as libjpeg does
    bool latched = false;
    std::size_t blocks_wide = 0, blocks_high = 0;  // as stored, whole MCUs
    std::size_t natural_wide = 0, natural_high = 0;  // the blocks a scan of it alone codes
    std::vector<std::int16_t> dc;  // as libjpeg keeps coefficients
};

// Huffman decoding by code length (the JPEG standard's MAXCODE / VALPTR tables).
struct Huffman {
    std::array<std::int32_t, 17> max_code{};
    std::array<std::int32_t, 17> offset{};
    std::array<std::uint8_t, 256> values{};
    bool defined = false;
};

class Reader {
public:
    explicit Reader(const FileRange& range)
        : stream_(range.file, range.begin, std::min(range.end, range.file.size())) {}

    int byte() { return stream_.get(); }
    int u16() {
        const int high = byte(), low = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }
    std::uint64_t position() const { return stream_.position(); }
    void seek(std::uint64_t position) { stream_.seek(position); }

    // Entropy-coded bits: a stuffed 0xFF 0x00 is 0xFF; a marker ends them, and zeros follow.
    int bit() {
        if (bits_ == 0) {
            current_ = pending_ == none ? coded_byte() : 0;
            bits_ = 8;
        }
        --bits_;
        return (current_ >> bits_) & 1;
    }
    int bits(int count) {
        int value = 0;
        for (int i = 0; i < count; ++i) value = value << 1 | bit();
        return value;
    }
    // The marker that ended the coded bits, else the next one in the stream; -1 at its end.
    int marker() {
        bits_ = 0;
        if (pending_ != none) return std::exchange(pending_, none);
        for (;;) {
            int next = byte();
            while (next >= 0 && next != 0xFF) next = byte();
            while (next == 0xFF) next = byte();
            if (next != 0) return next;
        }
    }

private:
    static constexpr int none = -2;

    int coded_byte() {
        const int next = byte();
        if (next < 0) {
            pending_ = -1;
            return 0;
        }
        if (next != 0xFF) return next;
        int after = byte();
        while (after == 0xFF) after = byte();
        if (after == 0) return 0xFF;
        pending_ = after;
        return 0;
    }

    platform::FileStream stream_;
    int current_ = 0, bits_ = 0;
    int pending_ = none;  // the marker met inside coded bits, -1 for the end of the stream
};

int decode(Reader& in, const Huffman& table) {
    std::int32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code = code << 1 | in.bit();
        if (code <= table.max_code[length]) return table.values[static_cast<std::size_t>(code + table.offset[length])];
    }
    return -1;
}

// The value of `size` extra bits, signed as the standard's EXTEND.
int extend(int value, int size) { return size == 0 ? 0 : value < (1 << (size - 1)) ? value - (1 << size) + 1 : value; }

struct Frame {
    std::uint32_t width = 0, height = 0;
    int max_h = 1, max_v = 1;
    std::vector<Component> components;
    std::array<int, 4> quant{};  // DC step of each table
    std::array<Huffman, 4> dc_tables;
    int restart = 0;
};

bool read_tables(Reader& in, Frame& frame, int length) {
    int left = length - 2;
    while (left > 0) {
        const int kind = in.byte();
        if (kind < 0 || (kind & 0x0F) > 3) return false;
        std::array<int, 17> counts{};
        int total = 0;
        for (int i = 1; i <= 16; ++i) total += counts[i] = in.byte();
        if (total > 256 || total < 0) return false;
        Huffman table;
        for (int i = 0; i < total; ++i) table.values[i] = static_cast<std::uint8_t>(in.byte());
        std::int32_t code = 0, index = 0;
        for (int l = 1; l <= 16; ++l) {
            table.offset[l] = index - code;
            code += counts[l];
            index += counts[l];
            table.max_code[l] = counts[l] == 0 ? -1 : code - 1;
            code <<= 1;
        }
        table.defined = true;
        if ((kind >> 4) == 0) frame.dc_tables[kind & 3] = table;
        left -= 17 + total;
    }
    return left == 0;
}

bool read_quant(Reader& in, Frame& frame, int length) {
    int left = length - 2;
    while (left > 0) {
        const int kind = in.byte();
        if (kind < 0 || (kind & 0x0F) > 3) return false;
        const bool wide = (kind >> 4) != 0;
        const int first = wide ? in.u16() : in.byte();
        for (int i = 1; i < 64; ++i) {
            if (wide) in.u16(); else in.byte();
        }
        frame.quant[kind & 3] = first;
        left -= 1 + (wide ? 128 : 64);
    }
    return left == 0;
}

bool read_frame(Reader& in, Frame& frame) {
    if (in.byte() != 8) return false;
    frame.height = static_cast<std::uint32_t>(in.u16());
    frame.width = static_cast<std::uint32_t>(in.u16());
    const int count = in.byte();
    if (frame.width == 0 || frame.height == 0 || (count != 1 && count != 3)) return false;
    for (int i = 0; i < count; ++i) {
        Component c;
        c.id = in.byte();
        const int factors = in.byte();
        c.table = in.byte();
        c.h = factors >> 4;
        c.v = factors & 15;
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4 || c.table < 0 || c.table > 3) return false;
        frame.max_h = std::max(frame.max_h, c.h);
        frame.max_v = std::max(frame.max_v, c.v);
        frame.components.push_back(std::move(c));
    }
    const std::size_t mcus_wide = (frame.width + 8 * frame.max_h - 1) / (8 * frame.max_h);
    const std::size_t mcus_high = (frame.height + 8 * frame.max_v - 1) / (8 * frame.max_v);
    for (Component& c : frame.components) {
        // One component alone is coded one block an MCU, as a scan of it alone is.
        const bool single = count == 1;
        c.blocks_wide = single ? (frame.width + 7) / 8 : mcus_wide * c.h;
        c.blocks_high = single ? (frame.height + 7) / 8 : mcus_high * c.v;
        const std::uint64_t wide = (std::uint64_t{frame.width} * c.h + frame.max_h - 1) / frame.max_h;
        const std::uint64_t high = (std::uint64_t{frame.height} * c.v + frame.max_v - 1) / frame.max_v;
        c.natural_wide = static_cast<std::size_t>((wide + 7) / 8);
        c.natural_high = static_cast<std::size_t>((high + 7) / 8);
        if (std::uint64_t{c.blocks_wide} * c.blocks_high * 2 > allocation_limit) return false;
        c.dc.assign(c.blocks_wide * c.blocks_high, 0);
    }
    return true;
}

// One DC scan: the first (`refining` clear: Huffman-coded differences) or a refinement (one bit a
// block) at bit `low`.
bool read_dc_scan(Reader& in, Frame& frame, const std::vector<Component*>& scan, const std::vector<int>& tables,
                  bool refining, int low) {
    for (Component* c : scan) {
        if (!c->latched) {
            c->quant = frame.quant[static_cast<std::size_t>(c->table)];
            c->latched = true;
            if (c->quant == 0) return false;  // no table: libjpeg says so
        }
    }
    std::vector<std::int32_t> predictions(scan.size(), 0);
    const auto block = [&](std::size_t index, Component& c, std::size_t at) {
        if (refining) {
            if (in.bit()) c.dc[at] = static_cast<std::int16_t>(c.dc[at] | 1 << low);
            return true;
        }
        const int size = decode(in, frame.dc_tables[static_cast<std::size_t>(tables[index])]);
        if (size < 0 || size > 11) return false;
        predictions[index] += extend(in.bits(size), size);
        c.dc[at] = static_cast<std::int16_t>(predictions[index] * (1 << low));
        return true;
    };
    const bool interleaved = scan.size() > 1;
    const std::size_t mcus_wide = interleaved ? frame.components[0].blocks_wide / frame.components[0].h : scan[0]->natural_wide;
    const std::size_t mcus_high = interleaved ? frame.components[0].blocks_high / frame.components[0].v : scan[0]->natural_high;
    std::size_t mcus = 0;
    for (std::size_t my = 0; my < mcus_high; ++my) {
        for (std::size_t mx = 0; mx < mcus_wide; ++mx) {
            if (frame.restart > 0 && mcus > 0 && mcus % static_cast<std::size_t>(frame.restart) == 0) {
                const int marker = in.marker();
                if (marker < 0xD0 || marker > 0xD7) return false;
                std::fill(predictions.begin(), predictions.end(), 0);
            }
            ++mcus;
            for (std::size_t i = 0; i < scan.size(); ++i) {
                Component& c = *scan[i];
                if (!interleaved) {
                    if (!block(i, c, my * c.blocks_wide + mx)) return false;
                    continue;
                }
                for (int y = 0; y < c.v; ++y) {
                    for (int x = 0; x < c.h; ++x) {
                        const std::size_t at = (my * c.v + y) * c.blocks_wide + mx * c.h + x;
                        if (!block(i, c, at)) return false;
                    }
                }
            }
        }
    }
    return true;
}

// Reads the stream up to its end; false for anything this cannot read as libjpeg would.
bool read_stream(Reader& in, Frame& frame) {
    if (in.byte() != 0xFF || in.byte() != 0xD8) return false;
    bool have_frame = false;
    int marker = in.marker();
    for (;;) {
        if (marker < 0) return false;  // broken off before its end
        if (marker == 0xD9) return have_frame;
        if (marker >= 0xD0 && marker <= 0xD7) {
            marker = in.marker();
            continue;
        }
        const std::uint64_t start = in.position();
        const int length = in.u16();
        if (length < 2) return false;
        if (marker == 0xC2) {
            if (have_frame || !read_frame(in, frame)) return false;
            have_frame = true;
        } else if ((marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)) {
            return false;  // sequential, lossless or arithmetic coding
        } else if (marker == 0xC4) {
            if (!read_tables(in, frame, length)) return false;
        } else if (marker == 0xDB) {
            if (!read_quant(in, frame, length)) return false;
        } else if (marker == 0xDD) {
            frame.restart = in.u16();
        } else if (marker == 0xDA) {
            if (!have_frame) return false;
            const int count = in.byte();
            if (count < 1 || count > static_cast<int>(frame.components.size())) return false;
            std::vector<Component*> scan;
            std::vector<int> tables;
            for (int i = 0; i < count; ++i) {
                const int id = in.byte(), selectors = in.byte();
                const auto found = std::find_if(frame.components.begin(), frame.components.end(),
                                                [&](const Component& c) { return c.id == id; });
                if (found == frame.components.end() || selectors < 0) return false;
                scan.push_back(&*found);
                tables.push_back((selectors >> 4) & 3);
            }
            const int start_band = in.byte(), end_band = in.byte(), approximation = in.byte();
            if (approximation < 0 || in.position() != start + static_cast<std::uint64_t>(length)) return false;
            if (start_band == 0) {
                if (end_band != 0) return false;  // DC and AC together are not progressive
                const bool refining = (approximation >> 4) != 0;
                for (const int t : tables) {
                    if (!refining && !frame.dc_tables[static_cast<std::size_t>(t)].defined) return false;
                }
                if (!read_dc_scan(in, frame, scan, tables, refining, approximation & 15)) return false;
            }
            // An AC scan's coded bits are passed over up to the marker after them.
            marker = in.marker();
            continue;
        }
        in.seek(start + static_cast<std::uint64_t>(length));
        marker = in.marker();
    }
}

std::uint8_t clamp_sample(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// libjpeg's fixed-point conversion from YCbCr.
constexpr int scale_bits = 16;
constexpr int fix(double x) { return static_cast<int>(x * (1 << scale_bits) + 0.5); }
constexpr int one_half = 1 << (scale_bits - 1);

}  // namespace

std::optional<DecodedImage> jpeg_dc_image(const FileRange& range, DcColours colours) {
    Reader in(range);
    Frame frame;
    if (!read_stream(in, frame)) return std::nullopt;
    if ((colours == DcColours::grey) != (frame.components.size() == 1)) return std::nullopt;
    for (const Component& c : frame.components) {
        if (!c.latched) return std::nullopt;  // a component no scan has sent
    }
    const std::uint32_t width = (frame.width + 7) / 8, height = (frame.height + 7) / 8;
    auto image = allocate_image(width, height);
    if (!image) return std::nullopt;
    // The mean of a block, as libjpeg's one-pixel inverse DCT gives it.
    const auto sample = [&](const Component& c, std::uint32_t x, std::uint32_t y) {
        const std::size_t bx = std::size_t{x} * c.h / frame.max_h, by = std::size_t{y} * c.v / frame.max_v;
        const int mean = (c.dc[by * c.blocks_wide + bx] * c.quant + 4) >> 3;
        return clamp_sample(mean + 128);
    };
    std::uint8_t* out = image->pixels.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x, out += 4) {
            const std::uint8_t first = sample(frame.components[0], x, y);
            if (colours == DcColours::grey) {
                out[0] = out[1] = out[2] = first;
            } else {
                const std::uint8_t second = sample(frame.components[1], x, y), third = sample(frame.components[2], x, y);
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
