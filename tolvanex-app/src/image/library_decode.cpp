/*
 * Decodes photo files through the image decoding library. The format comes from the first 12
 * bytes, else from the extension. JPEG goes to the JPEG codec and every other format to its own
 * reader, and the file's EXIF orientation is applied. A full decode hands the decoder a callback
 * that learns the stored size and the wanted size once the header is known, then scales and turns
 * the result and records the upright full size. Part, size and aspect queries each open the file
 * again and read only headers or the requested JPEG part.
 */
#include "image/library_decode.hpp"

#include <array>

#include "image/codecs/jpeg_codec.hpp"
#include "image/codecs/library_codecs.hpp"
#include "image/exif.hpp"
#include "image/fit.hpp"
#include "image/image_buffer.hpp"
#include "image/image_format.hpp"
#include "image/image_part.hpp"
#include "image/orientation.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

constexpr const char* unknown_format = "The image format could not be determined";

std::optional<ImageFormat> format_of(const PhotoFile& file, const std::filesystem::path& path) {
    std::array<std::uint8_t, 12> head{};
    // A failed read gives an empty head, so detection falls back to the extension alone.
    const auto n = file.read_at(0, head);
    return detect_image_format(std::span(head.data(), n ? *n : 0), path);
}

using Reader = std::expected<DecodedImage, std::string> (*)(const PhotoFile&, bool);

// Gives no reader for JPEG, which has its own codec; every caller handles JPEG before calling the
// result.
Reader reader_for(ImageFormat format) {
    switch (format) {
    case ImageFormat::png: return read_png;
    case ImageFormat::gif: return read_gif;
    case ImageFormat::bmp: return read_bmp;
    case ImageFormat::tiff: return read_tiff;
    case ImageFormat::webp: return read_webp;
    case ImageFormat::jpeg: break;
    }
    return nullptr;
}

// The stored size from the headers only.
std::optional<FrameSize> header_size(const PhotoFile& file, const std::filesystem::path& path) {
    const auto format = format_of(file, path);
    if (!format) return std::nullopt;
    if (*format == ImageFormat::jpeg) {
        const auto size = jpeg_size(FileRange{file, 0, file.size()});
        if (!size) return std::nullopt;
        return *size;
    }
    // The reader is called with true here and with false for the full decode below; only width and
    // height are used from it.
    const auto header = reader_for(*format)(file, true);
    if (!header) return std::nullopt;
    return FrameSize{header->width, header->height};
}

FrameSize turned(FrameSize size, bool swaps) { return swaps ? FrameSize{size.height, size.width} : size; }

}  // namespace

std::expected<DecodedImage, std::string> library_decode(const std::filesystem::path& path, bool resize, std::uint32_t size) {
    const auto file = PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    const auto format = format_of(*file, path);
    if (!format) return std::unexpected(unknown_format);
    const std::uint16_t orientation = read_orientation(*file);
    const bool swaps = orientation_swaps(orientation);

    // The stored size and, when fitting, the stored size of the fitted image: known once the
    // header is read, early enough for JPEG's DCT scaling to stop at what the fit needs.
    FrameSize full{};
    std::optional<FrameSize> target;
    // Computes the target in stored orientation: the stored size is turned upright, fitted into
    // the square and turned back. Example: stored 4000 x 3000 with orientation 6 is upright 3000 x
    // 4000; if the fit gives 750 x 1000, the target is stored 1000 x 750. Without resize only
    // `full` is set and no target is returned.
    const WantedSize wanted = [&](FrameSize stored) {
        full = stored;
        if (resize) target = turned(fit_to_square(turned(stored, swaps), size, true), swaps);
        return target;
    };
    std::expected<DecodedImage, std::string> image;
    const bool jpeg = *format == ImageFormat::jpeg;
    if (jpeg) {
        image = decode_jpeg(FileRange{*file, 0, file->size()}, wanted, orientation);
    } else if (*format == ImageFormat::gif) {
        image = read_gif_for(*file, wanted);
    } else {
        image = reader_for(*format)(*file, false);
        // These readers take no callback and decode at full size, so the callback runs afterwards
        // only to record `full` and `target`.
        if (image) wanted({image->width, image->height});
    }
    if (!image) return image;

    // The JPEG decoder has already turned its image upright; the others are turned last, when
    // they are smallest.
    if (target) {
        // The target is in stored orientation, but the JPEG image is already upright, so its
        // target is turned to match: stored 1000 x 750 becomes 750 x 1000.
        const FrameSize size = jpeg ? turned(*target, swaps) : *target;
        if (auto scaled = scale_image(*image, size); !scaled) return std::unexpected(scaled.error());
    }
    if (!jpeg) apply_orientation(*image, orientation);
    const FrameSize upright = turned(full, swaps);
    // Any size other than the upright full size counts as reduced, an enlarged image included.
    image->reduced = FrameSize{image->width, image->height} != upright;
    image->full_width = upright.width;
    image->full_height = upright.height;
    return image;
}

std::expected<DecodedImage, std::string> library_decode_part(const std::filesystem::path& path, const ImagePart& part) {
    const auto file = PhotoFile::open(path);
    if (!file) return std::unexpected(platform::os_error_text(file.error()));
    // An undetectable format also compares unequal to JPEG and gets the same refusal.
    if (format_of(*file, path) != ImageFormat::jpeg) return std::unexpected(centre_unavailable_error);
    return decode_jpeg_part(FileRange{*file, 0, file->size()}, part, read_orientation(*file));
}

std::expected<DecodedImage, std::string> library_decode_centre(const std::filesystem::path& path, std::uint32_t side) {
    return library_decode_part(path, CentreSquare{side});
}

std::optional<FrameSize> library_size(const std::filesystem::path& path) {
    const auto file = PhotoFile::open(path);
    if (!file) return std::nullopt;
    return header_size(*file, path);
}

std::optional<float> library_aspect(const std::filesystem::path& path) {
    const auto file = PhotoFile::open(path);
    if (!file) return std::nullopt;
    const auto size = header_size(*file, path);
    if (!size) return std::nullopt;
    // The orientation turns the stored ratio: 4000 x 3000 with orientation 6 gives 0.75.
    return displayed_aspect(size->width, size->height, read_orientation(*file));
}

}  // namespace tolvanex
