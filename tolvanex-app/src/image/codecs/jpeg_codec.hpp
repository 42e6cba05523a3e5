#pragma once
// JPEG through libjpeg-turbo, read from a byte range of an opened file through a small buffer,
// so that a JPEG inside a larger file (a raw file's preview) is never copied whole. Every decode
// first claims what it will hold from the decode workers' shared budget (decode_memory()). A large
// progressive stream, whose every decode would make libjpeg hold the coefficients of the whole
// image, is decoded from its sequential copy (jpeg_copies.hpp), and its eighth from its DC scans,
// where they give libjpeg's own pixels.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "image/decoded_image.hpp"
#include "platform/imaging.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

using platform::FrameSize;

class MemoryBudget;

// How large progressive streams are decoded: from `copied_from_bytes` of the coefficients that
// libjpeg would hold for the whole image, a stream is decoded from its sequential copy and its
// eighth from its DC scans; every decode claims what it holds from `budget`.
struct JpegDecodeLimits {
    std::uint64_t copied_from_bytes = 32ull << 20;
    MemoryBudget* budget = nullptr;  // none: decode_memory()
};

// The limits of every JPEG decode of the process, to be set before the first decode starts (tests
// send small files the large ones' way).
void set_jpeg_decode_limits(const JpegDecodeLimits& limits);

// The bytes [begin, end) of a file; the file must outlive the range.
struct FileRange {
    const platform::PhotoFile& file;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The stored size from the frame header.
std::expected<FrameSize, std::string> jpeg_size(const FileRange& range);

// Decodes to RGBA turned upright by `orientation` (an EXIF value, given by the caller: the
// JPEG's own is not read), at the smallest DCT scale M/8 whose size is still at least
// `wanted(stored size)` both ways, both sizes as stored; none, or a size beyond the stored one,
// decodes at full size. A large progressive stream that has no sequential copy (one that breaks
// off) may come larger: it is decoded whole once, at a scale that serves its reduced sizes.
using WantedSize = std::function<std::optional<FrameSize>(FrameSize stored)>;
std::expected<DecodedImage, std::string> decode_jpeg(const FileRange& range, const WantedSize& wanted,
                                                     std::uint16_t orientation);

// The centre of the full-size image, upright: a square of at most `side` pixels a side (less where
// the image is smaller), with the whole image's size and the square's place in it. Only the rows
// down to the square's bottom are read, the rows above it are skipped without being made into
// pixels, and only its columns are converted: what the 100 % view shows first, at a fraction of
// a whole decode. Its pixels are the whole decode's; an image that decode refuses for its size
// is refused with the same words.
std::expected<DecodedImage, std::string> decode_jpeg_centre(const FileRange& range, std::uint32_t side,
                                                            std::uint16_t orientation);

// The part `region` of the full-size image upright (in the upright image's pixels, cut where it
// passes the image's edge), decoded as the centre square is, with the whole image's size and the
// part's place in it: what the 100 % view shows of an image too large to be loaded whole.
std::expected<DecodedImage, std::string> decode_jpeg_region(const FileRange& range, ImageRegion region,
                                                            std::uint16_t orientation);

inline constexpr const char* outside_image_error = "The region lies outside the image";

}  // namespace tolvanex
