#pragma once
// Decoding one photo file to upright RGBA, at its own size or fitted into a square.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "image/decoded_image.hpp"
#include "image/image_part.hpp"
#include "platform/imaging.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

// With `resize` clear the image keeps its own size and `size` is ignored; with it set the image
// is fitted into a square of side max(size, 1). Raw files go to the imaging component, then to
// their embedded JPEG preview; HEIC, HEIF and AVIF to the imaging component; everything else to
// the image decoding library (which also enlarges an image smaller than the square).
// A file of zero bytes, whatever its kind, gives empty_file_error.
std::expected<DecodedImage, std::string> decode_image(const fs::path& path, bool resize, std::uint32_t size);

inline constexpr std::string_view empty_file_error = "The file is empty";

// A part of the file's full image, upright, with the whole image's size and the part's place in
// it, decoded without the rest: of a JPEG file, or of a raw file whose full image is its embedded
// JPEG preview because the imaging component cannot open it. Other files are refused with
// centre_unavailable_error.
std::expected<DecodedImage, std::string> decode_image_part(const fs::path& path, const ImagePart& part);

// The imaging-component route of decode_image: never enlarges; errors read
// "Cannot decode {path}. The system may need a compatible image codec: {error}".
std::expected<DecodedImage, std::string> wic_decode(const fs::path& path, bool resize, std::uint32_t size);

// The stored size of the file's first frame through the imaging component.
std::optional<platform::FrameSize> wic_probe_size(const fs::path& path);
// The aspect ratio of the file's first frame through the imaging component, orientation applied.
std::optional<float> wic_probe_aspect(const fs::path& path);

}  // namespace tolvanex
