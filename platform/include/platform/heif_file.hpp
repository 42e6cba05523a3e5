#pragma once
// A HEIF-family file (HEIC, HEIF, AVIF) decoded through libheif from an opened file, which is
// read once, whole, when libheif starts.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "platform/imaging.hpp"
#include "platform/photo_file.hpp"

struct heif_context;
struct heif_image_handle;

namespace tolvanex::platform {

class HeifFile {
public:
    // Reads the file and parses its headers; no image is decoded. Files above 512 MiB are refused.
    static std::expected<HeifFile, ImagingError> open(const PhotoFile& file);


    // The primary image's stored size (before rotation, mirroring or cropping).
    FrameSize size() const;
    // The primary image as stored (its own transformations ignored), scaled into `out`.
    std::expected<void, ImagingError> copy_pixels(std::uint32_t width, std::uint32_t height,
                                                  std::span<std::uint8_t> out) const;

    struct Reader;
    struct Release {
        void operator()(Reader* reader) const;
        void operator()(heif_context* context) const;
        void operator()(heif_image_handle* handle) const;
    };

private:
    HeifFile() = default;
    // Declared in this order so that the handle goes first and the bytes last: libheif reads lazily.
    std::unique_ptr<Reader, Release> reader_;
    std::unique_ptr<heif_context, Release> context_;
    std::unique_ptr<heif_image_handle, Release> handle_;
};

}  // namespace tolvanex::platform
