/*
 * Routes a photo file to a decoder by its kind and returns upright RGBA. decode_image refuses a
 * zero-byte file up front. It sends raw files to the platform imaging component, with the embedded
 * JPEG preview as a fallback, HEIF-family files to that component alone, and the rest to the
 * library decoder; decode_image_part routes a part of the image the same way. wic_decode copies
 * the first frame at its stored or fitted size and then applies the EXIF orientation, and the
 * probe functions open the frame only to read its size.
 */
#include "image/decode.hpp"

#include <cstdio>
#include <utility>

#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "image/embedded.hpp"
#include "image/fit.hpp"
#include "image/library_decode.hpp"
#include "image/metadata.hpp"
#include "image/orientation.hpp"
#include "platform/imaging.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// 128 Mi pixels: a 512 MiB RGBA buffer at full size.
constexpr std::uint64_t decoding_budget = 0x8000000;

std::string hresult_text(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string imaging_error_text(const platform::ImagingError& error) {
    // An operating-system error code replaces the component's message; otherwise trailing
    // whitespace is cut and the code appended, so "Bad data\r\n" with code 42 gives "Bad data
    // (0x0000002A)", and a message that is only whitespace gives the code alone.
    if (error.os_error != 0) return platform::os_error_text(error.os_error);
    std::string message = error.message;
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' || message.back() == '\n' ||
                                message.back() == '\r' || message.back() == '\f')) {
        message.pop_back();
    }
    return message.empty() ? hresult_text(error.code) : message + " (" + hresult_text(error.code) + ")";
}

std::string cannot_decode(const fs::path& path, const platform::ImagingError& error) {
    return format_text("Cannot decode {}. The system may need a compatible image codec: {}", path_text(path),
                       imaging_error_text(error));
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image(const fs::path& path, bool resize, std::uint32_t size) {
    // Said plainly: every decoder would describe an empty file as a broken one.
    std::error_code error;
    // The error_code overloads do not throw; if either call fails, error is set, the test is false
    // and the file goes on to its decoder, which reports the real problem.
    if (fs::is_regular_file(path, error) && fs::file_size(path, error) == 0 && !error) {
        return std::unexpected(std::string(empty_file_error));
    }
    switch (file_kind(path)) {
    case FileKind::Raw: {
        auto image = wic_decode(path, resize, size);
        if (image) return image;
        // Without a usable preview the imaging component's error is the one reported.
        if (auto preview = load_embedded_preview(path, resize, size)) return preview;
        return image;
    }
    case FileKind::HeifFamily:
        return wic_decode(path, resize, size);
    case FileKind::Other:
        break;
    }
    return library_decode(path, resize, size);
}

std::expected<DecodedImage, std::string> wic_decode(const fs::path& path, bool resize, std::uint32_t size) {
    DecodedImage image;
    {
        // The frame lives only in this block, so it is released before the orientation is read
        // below.
        auto frame = platform::imaging().open_frame(path);
        if (!frame) return std::unexpected(cannot_decode(path, frame.error()));
        const FrameSize stored = (*frame)->size();
        // A zero side, or more than decoding_budget pixels, is refused before the buffer is sized,
        // so the product on the assign below stays within the budget.
        if (stored.width == 0 || stored.height == 0 || std::uint64_t{stored.width} * stored.height > decoding_budget) {
            return std::unexpected(cannot_decode(
                path, {platform::imaging_invalid_argument, "Image exceeds the decoding budget", 0}));
        }
        // Never enlarged; the scaled copy is made even when the size stays.
        const FrameSize scaled = resize ? fit_to_square(stored, size, false) : stored;
        image.width = scaled.width;
        image.height = scaled.height;
        image.pixels.assign(std::size_t{scaled.width} * scaled.height * 4, 0);
        if (auto copied = (*frame)->copy_pixels(scaled.width, scaled.height, image.pixels); !copied) {
            return std::unexpected(cannot_decode(path, copied.error()));
        }
        // reduced is set only when fitting changed the size; full_width and full_height keep the
        // stored size either way.
        image.reduced = scaled != stored;
        image.full_width = stored.width;
        image.full_height = stored.height;
    }
    const std::uint16_t orientation = exif_orientation(path);
    apply_orientation(image, orientation);
    // apply_orientation turns the pixels and the full size is swapped to match: a stored 4000x3000
    // frame with a swapping orientation reports 3000x4000.
    if (orientation_swaps(orientation)) std::swap(image.full_width, image.full_height);
    return image;
}

std::expected<DecodedImage, std::string> decode_image_part(const fs::path& path, const ImagePart& part) {
    switch (file_kind(path)) {
    case FileKind::Raw:
        // A raw file that the imaging component opens has its full image from there, whole.
        if (platform::imaging().open_frame(path)) return std::unexpected(centre_unavailable_error);
        return embedded_preview_part(path, part);
    case FileKind::HeifFamily:
        return std::unexpected(centre_unavailable_error);
    case FileKind::Other:
        break;
    }
    return library_decode_part(path, part);
}

std::optional<FrameSize> wic_probe_size(const fs::path& path) {
    const auto frame = platform::imaging().open_frame(path);
    if (!frame) return std::nullopt;
    return (*frame)->size();
}

std::optional<float> wic_probe_aspect(const fs::path& path) {
    const auto stored = wic_probe_size(path);
    if (!stored) return std::nullopt;
    // The ratio is taken as displayed: the EXIF orientation decides whether width and height are
    // exchanged first.
    return displayed_aspect(stored->width, stored->height, exif_orientation(path));
}

}  // namespace tolvanex
