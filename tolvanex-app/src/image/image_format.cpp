/*
 * Identifies an image format from the file's first bytes and falls back to the lowercase extension
 * only when no signature matches. A misnamed file is therefore classified by its content, and one
 * whose head is too short by its name.
 */
#include "image/image_format.hpp"

#include <cstring>
#include <string_view>

#include "common/file_extensions.hpp"

namespace tolvanex {

namespace {

bool starts_with(std::span<const std::uint8_t> head, std::string_view signature, std::size_t at = 0) {
    // A head shorter than the offset plus the signature never matches.
    return head.size() >= at + signature.size() && std::memcmp(head.data() + at, signature.data(), signature.size()) == 0;
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> head, const std::filesystem::path& path) {
    using namespace std::string_view_literals;
    // Three bytes are checked: the start-of-image marker and the FF that begins the next marker.
    if (starts_with(head, "\xFF\xD8\xFF"sv)) return ImageFormat::jpeg;
    if (starts_with(head, "\x89PNG\r\n\x1A\n"sv)) return ImageFormat::png;
    if (starts_with(head, "GIF87a"sv) || starts_with(head, "GIF89a"sv)) return ImageFormat::gif;
    if (starts_with(head, "BM"sv)) return ImageFormat::bmp;
    // Classic TIFF (42) and BigTIFF (43), in both byte orders.
    if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv) || starts_with(head, "II+\0"sv) ||
        starts_with(head, "MM\0+"sv)) {
        return ImageFormat::tiff;
    }
    // "WEBP" follows the 4-byte RIFF size, at offset 8.
    if (starts_with(head, "RIFF"sv) && starts_with(head, "WEBP"sv, 8)) return ImageFormat::webp;

    const std::string extension = lower_extension(path);
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::jpeg;
    if (extension == "png") return ImageFormat::png;
    if (extension == "gif") return ImageFormat::gif;
    if (extension == "bmp") return ImageFormat::bmp;
    if (extension == "tif" || extension == "tiff") return ImageFormat::tiff;
    if (extension == "webp") return ImageFormat::webp;
    return std::nullopt;
}

}  // namespace tolvanex
