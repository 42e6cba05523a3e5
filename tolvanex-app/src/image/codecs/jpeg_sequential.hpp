#pragma once
// A progressive JPEG written again as a sequential one of the same coefficients, in one pass
// over the file that holds a row of MCUs at a time: every scan is decoded from its own place in
// step with the others (jpeg_scans.hpp), and each finished row is coded at once in one
// interleaved scan with the standard Huffman tables, a restart marker after each row. libjpeg would
// hold the coefficients of the whole image to do the same. The copy decodes to the file's pixels,
// and a band of its rows alone (jpeg_copy_rows) to the same pixels there.
#include <cstdint>
#include <optional>
#include <vector>

#include "image/codecs/jpeg_codec.hpp"
#include "image/codecs/jpeg_scans.hpp"

namespace tolvanex {

struct SequentialCopy {
    std::vector<std::uint8_t> bytes;
    std::uint32_t width = 0, height = 0;
    std::uint32_t mcu_height = 8;  // pixel rows of an MCU row
    std::size_t height_at = 0;     // where the frame header gives the height
    // Where each MCU row's coded data starts, and then where the end marker is; each row but the
    // last ends with its restart marker.
    std::vector<std::size_t> rows;
};

// The copy; none for a stream that read_progressive_layout does not read, that breaks off, that
// libjpeg smooths, that is damaged, or whose coefficients the standard tables cannot code.
std::optional<SequentialCopy> jpeg_sequential_copy(const FileRange& range);
// The same of a stream whose layout has been read.
std::optional<SequentialCopy> jpeg_sequential_copy(const FileRange& range, const JpegLayout& layout);

// What making the copy of the stream in `range` of `layout` holds at most, the copy too.
std::uint64_t jpeg_copy_memory(const FileRange& range, const JpegLayout& layout);

// A JPEG of the copy's MCU rows that hold the pixel rows [top, bottom), and one MCU row more on
// either side (whose chroma the rows' upsampling uses), with `first_row` the pixel row where it
// starts: its rows decode to the copy's pixels there.
std::vector<std::uint8_t> jpeg_copy_rows(const SequentialCopy& copy, std::uint32_t top, std::uint32_t bottom,
                                         std::uint32_t& first_row);

// What reading the scans holds at most: their buffers and a row of coefficients.
inline constexpr std::uint64_t sequential_copy_memory = 16ull << 20;

}  // namespace tolvanex
