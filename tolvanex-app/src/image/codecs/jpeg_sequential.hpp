#pragma once
// A progressive JPEG written again as a sequential one of the same coefficients, in one pass
// over the file that holds a row of MCUs at a time: every scan is decoded from its own place in
// step with the others (jpeg_scans.hpp), and each finished row is coded at once in one
// interleaved scan with the standard Huffman tables. libjpeg would hold the coefficients of the
// whole image to do the same. The copy decodes to the file's pixels, a part of it from where the
// part starts.
#include <cstdint>
#include <optional>
#include <vector>

#include "image/codecs/jpeg_codec.hpp"

namespace tolvanex {

// The copy; none for a stream that read_progressive_layout does not read, that is damaged, or
// whose coefficients the standard tables cannot code.
std::optional<std::vector<std::uint8_t>> jpeg_sequential_copy(const FileRange& range);

// What making a copy holds at most besides the copy: its scans' buffers and a row of coefficients.
inline constexpr std::uint64_t sequential_copy_memory = 16ull << 20;

}  // namespace tolvanex
