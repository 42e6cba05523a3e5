#pragma once
// The image decoding library's route: JPEG, PNG, GIF (first frame), BMP, TIFF and WebP, the
// format taken from the content, else the extension; the file's EXIF orientation applied.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "image/decoded_image.hpp"
#include "image/image_part.hpp"
#include "platform/imaging.hpp"

namespace tolvanex {

// Upright RGBA at the file's own size, or with `resize` fitted into the square of side
// max(size, 1), enlarging a smaller image; `reduced` when the size changed.
std::expected<DecodedImage, std::string> library_decode(const std::filesystem::path& path, bool resize, std::uint32_t size);

// The upright centre square of at most `side` pixels a side of a JPEG file at full size, with the
// whole image's size and the square's place in it (see decode_jpeg_centre); other formats are
// refused with centre_unavailable_error.
std::expected<DecodedImage, std::string> library_decode_centre(const std::filesystem::path& path, std::uint32_t side);
// A part of a JPEG file's full image, upright (see decode_jpeg_part); other formats are refused
// with centre_unavailable_error.
std::expected<DecodedImage, std::string> library_decode_part(const std::filesystem::path& path, const ImagePart& part);

// Also for the parts of other formats, which have no cheap part either.
inline constexpr const char* centre_unavailable_error = "Only a JPEG file's centre is decoded apart";

// The stored size, from the headers only.
std::optional<platform::FrameSize> library_size(const std::filesystem::path& path);
// Width / height of the upright image, from the headers only.
std::optional<float> library_aspect(const std::filesystem::path& path);

}  // namespace tolvanex
