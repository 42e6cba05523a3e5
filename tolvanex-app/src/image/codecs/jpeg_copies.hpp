#pragma once
// Sequential copies of large progressive JPEGs, shared by every decode of the file. libjpeg keeps
// a progressive file's coefficients for the whole image in every decode, however little of it is
// wanted; the same coefficients coded in one sequential scan decode in a few rows of memory, each
// part from where it starts. The copy is made once (by the first decode that asks, while the
// others wait for it), kept for the files decoded last, and its pixels are the file's.
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/codecs/jpeg_sequential.hpp"

namespace tolvanex {

// One JPEG stream: a file as it stands (device, inode, size, modification time) and the byte range
// of the stream in it.
struct JpegStreamKey {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t begin = 0, end = 0;
    friend auto operator<=>(const JpegStreamKey&, const JpegStreamKey&) = default;
};

// The copy's bytes; none where the stream is decoded itself (a damaged file, whose decode says why).
using JpegCopy = std::shared_ptr<const SequentialCopy>;

// Copies kept beside the one in use, by their bytes: the newest first.
inline constexpr std::uint64_t kept_copy_bytes = 96ull << 20;

// The copy of `key`: kept, or being made by another decode (waited for), or made here by `make`.
JpegCopy shared_jpeg_copy(const JpegStreamKey& key, const std::function<JpegCopy()>& make);

// Drops every kept copy (for tests and benchmarks that start afresh).
void forget_jpeg_copies();

}  // namespace tolvanex
