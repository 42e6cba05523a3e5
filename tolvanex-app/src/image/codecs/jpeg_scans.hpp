#pragma once
// The scans of a progressive 8-bit JPEG read without libjpeg, which keeps the coefficients of
// the whole image for them. The layout (frame, tables, where each scan's coded data lies) comes
// from one pass over the stream; then each scan is decoded from its own place in the file, a row
// of MCUs at a time, into whatever blocks the caller holds: all scans in step, row by row, need
// only one row of coefficients.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/codecs/jpeg_codec.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

// The block position of each coefficient in zigzag order.
inline constexpr std::array<int, 64> jpeg_natural_order = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Huffman decoding by code length (the JPEG standard's MAXCODE / VALPTR tables), with the table's
// own BITS and HUFFVAL; codes of up to `jpeg_fast_bits` bits are looked up at once.
inline constexpr int jpeg_fast_bits = 9;
struct JpegHuffman {
    std::array<std::int32_t, 17> max_code{};
    std::array<std::int32_t, 17> offset{};
    std::array<std::uint8_t, 17> counts{};
    std::array<std::uint8_t, 256> values{};
    // By the next jpeg_fast_bits bits: the code's length << 8 | its value; 0 for a longer code.
    std::array<std::uint16_t, 1 << jpeg_fast_bits> fast{};
    bool defined = false;
};

struct JpegComponent {
    int id = 0;
    int h = 1, v = 1;  // sampling factors; 1 for the one component of a grey image, as libjpeg has it
    int table = 0;     // quantisation table
    // The quantisation table in zigzag order, taken at the component's first scan as libjpeg does.
    std::array<std::uint16_t, 64> quant{};
    bool latched = false;
    std::size_t blocks_wide = 0, blocks_high = 0;    // whole MCUs
    std::size_t natural_wide = 0, natural_high = 0;  // the blocks a scan of it alone codes
    // The low bits of each coefficient (in zigzag order) not yet sent by the scans so far; -1 for
    // none of it sent. libjpeg keeps the same count.
    std::array<int, 64> unsent_bits = [] {
        std::array<int, 64> none;
        none.fill(-1);
        return none;
    }();
};

struct JpegScan {
    std::vector<std::size_t> components;  // indices into the frame's
    std::vector<JpegHuffman> dc, ac;      // each component's tables, as they stood at the scan
    int start = 0, end = 0, high = 0, low = 0;  // spectral band and successive approximation
    int restart = 0;  // MCUs between restart markers; 0: none
    std::uint64_t data = 0;  // where its coded data starts in the file
};

struct JpegLayout {
    std::uint32_t width = 0, height = 0;
    int max_h = 1, max_v = 1;
    std::size_t mcus_wide = 0, mcus_high = 0;
    std::vector<JpegComponent> components;
    std::vector<JpegScan> scans;
    // The JFIF and Adobe segments before the first scan (without a JFIF thumbnail), which tell
    // libjpeg the colour space.
    std::string colour_markers;
    // False where the stream breaks off in or after a scan's coded data, before its end marker:
    // the scans so far are there, the last of them perhaps in part.
    bool complete = true;
    // Each component's unsent bits before the last scan, which libjpeg keeps for the blocks that a
    // scan broken off does not reach.
    std::vector<std::array<int, 64>> unsent_before_last;
};

// At most this many scans are read (a file of more is left to libjpeg): each is read through a
// buffer of its own.
inline constexpr std::size_t max_jpeg_scans = 128;

// The layout of a progressive 8-bit Huffman-coded stream of one or three components, whose
// coefficients libjpeg would hold within the allocation limit, complete or broken off in a scan's
// coded data; none for anything else: a stream that breaks off elsewhere, or whose segments
// libjpeg refuses or warns about (an unknown marker, a wrong length, a table that is not there, a
// scan that refines what was not sent).
std::optional<JpegLayout> read_progressive_layout(const FileRange& range);

// Whether libjpeg smooths the image's blocks (its block smoothing, on by default): where some of
// the coefficients that it estimates from the neighbouring blocks are not sent to their last bit.
bool jpeg_smooths_blocks(const JpegLayout& layout);
// Whether that smoothing may change the DC of blocks too: where a component has none of them sent,
// or, in a stream that breaks off, where its DC is not sent whole.
bool jpeg_smooths_dc(const JpegLayout& layout);

// Where a component's blocks lie in the caller's memory: block (row, column) at
// data + ((row - first_row) * stride + column) * block_size; a block's coefficients in natural
// (row-major) order, of which a DC scan touches only the first.
struct JpegBlocks {
    std::int16_t* data = nullptr;
    std::size_t stride = 0;
    std::size_t first_row = 0;
    std::size_t block_size = 64;
};

// One scan's decoder, reading from its own place in the file.
class JpegScanDecoder {
public:
    JpegScanDecoder(const FileRange& range, const JpegLayout& layout, const JpegScan& scan);

    // Decodes the scan's blocks of MCU row `row` (rows in order, from the first) into `blocks`,
    // one entry for each of the frame's components; false for damaged data.
    bool decode_row(std::size_t row, const std::vector<JpegBlocks>& blocks);

private:
    void fill();
    void take(int count);
    int bit() { return bits(1); }
    int bits(int count);
    int decode(const JpegHuffman& table);
    bool restart_if_due();
    bool decode_block(std::size_t index, std::int16_t* block);

    const JpegLayout& layout_;
    const JpegScan& scan_;
    platform::FileStream stream_;
    // The coded data's next bits, from the highest; past the end of the data, zeros (`padding` of
    // the last of them).
    std::uint64_t buffer_ = 0;
    int count_ = 0, padding_ = 0;
    bool at_marker_ = false;      // coded data ended at a marker (-1: the end of the file)
    int marker_ = -1;
    bool damaged_ = false;        // bits were taken past the end of the coded data
    std::array<std::int64_t, 4> predictions_{};  // wide enough that no file makes them overflow
    std::uint32_t end_of_bands_ = 0;  // blocks left in a run of ends of band
    std::uint64_t mcus_ = 0;
    int restarts_ = 0;  // restart markers passed, whose numbers go round from 0 to 7
};

}  // namespace tolvanex
