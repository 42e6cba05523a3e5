#pragma once
// JPEG previews embedded in raw camera files: found in the file's TIFF structure, its RAF
// header or by a byte scan, validated from their frame headers without decoding.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/decoded_image.hpp"
#include "image/image_part.hpp"
#include "platform/photo_file.hpp"

namespace tolvanex {

namespace fs = std::filesystem;

// A place in the file where a JPEG may start; the length is the container's, absent when the
// place was found by scanning.
struct PreviewCandidate {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    bool operator==(const PreviewCandidate&) const = default;
};

// A candidate whose JPEG frame header was read: both sides at least 1, at most 128 Mi pixels.
struct EmbeddedPreview {
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> length;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Offset, then length (absent first), then width, then height.
    auto operator<=>(const EmbeddedPreview&) const = default;
};

// The file's previews, smallest largest side first (ties by offset); empty when there are none.
std::vector<EmbeddedPreview> list_previews(const fs::path& path);

// The displayed aspect ratio of the largest preview, with the raw file's orientation applied.
std::optional<float> preview_aspect(const fs::path& path);

// The preview that suits the request, decoded upright; arguments as for decode_image, except that
// a preview is never enlarged. Errors: "No embedded preview in {path}" and
// "Cannot decode the preview of {path}: {error of the last attempt}".
// The whole image's size is the largest preview's, upright.
std::expected<DecodedImage, std::string> load_embedded_preview(const fs::path& path, bool resize, std::uint32_t size);

// A part of the largest preview, the full image of a raw file that the imaging component cannot
// decode, decoded from it alone (see decode_jpeg_part). Errors: "No embedded preview in {path}",
// else the decoder's.
std::expected<DecodedImage, std::string> embedded_preview_part(const fs::path& path, const ImagePart& part);

// The candidates of the file's TIFF structure, in the order they were found.
std::vector<PreviewCandidate> walk_preview_ifds(const platform::PhotoFile& file);

// The candidate as a preview when its frame header can be read and is acceptable, within 1024
// segments and before any second start of image.
std::optional<EmbeddedPreview> probe_preview(const platform::PhotoFile& file, const PreviewCandidate& candidate);

}  // namespace tolvanex
