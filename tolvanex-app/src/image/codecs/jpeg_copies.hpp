#pragma once
// Sequential copies of large progressive JPEGs, shared by every decode of the file. libjpeg keeps
// a progressive file's coefficients for the whole image in every decode, however little of it is
// wanted; the same coefficients coded in one sequential scan decode in a few rows of memory, each
// part from where it starts. The copy is made once (by the first decode that asks, while the
// others wait for it), kept for the files decoded last, and its pixels are the file's. A large
// progressive stream that has no copy (one that breaks off, whose pixels libjpeg smooths) is
// decoded whole once for its reduced sizes, kept the same way.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/codecs/jpeg_sequential.hpp"
#include "image/decoded_image.hpp"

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

// A whole decode of a stream, upright by `orientation`, at `eighths` of its size.
struct JpegDecodeKey {
    JpegStreamKey stream;
    unsigned eighths = 8;
    std::uint16_t orientation = 1;
    friend auto operator<=>(const JpegDecodeKey&, const JpegDecodeKey&) = default;
};

// The decode's image or its error; none where it could not be made (whoever asked decodes itself).
using JpegDecode = std::shared_ptr<const std::expected<DecodedImage, std::string>>;

// Decoded images kept beside the one in use, by their pixels: the newest first.
inline constexpr std::uint64_t kept_decode_bytes = 64ull << 20;

// The decode of `key`: kept, or being made by another decode (waited for), or made here by `make`.
JpegDecode shared_jpeg_decode(const JpegDecodeKey& key, const std::function<JpegDecode()>& make);

// Drops every kept copy and decode (for tests and benchmarks that start afresh).
void forget_jpeg_copies();

}  // namespace tolvanex
