/*
 * Opens a HEIF file through libheif and decodes its primary image into packed 8-bit RGBA. open
 * reads the whole file into a heap buffer, parses it in place and fetches the primary image
 * handle, which size and copy_pixels then use. heif_failure maps libheif errors to imaging codes.
 * Decoded pixels are copied row by row when the size matches, otherwise resampled to the size the
 * caller asks for.
 */
#include "platform/heif_file.hpp"

#include <cstring>
#include <libheif/heif.h>
#include <string>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/resample.hpp"

namespace tolvanex::platform {

namespace {

// Coded images are a small part of their pixels; this only bounds what a huge file can cost.
constexpr std::uint64_t max_file_size = 512ull << 20;

// The function-local static runs heif_init once even when several threads call this.
void initialise_libheif() {
    // Counted by libheif; never undone, the program ends with _Exit.
    static const bool done = (heif_init(nullptr), true);
    (void)done;
}

// Unsupported file types, features or codecs become component-not-found, allocation failures
// become out-of-memory, and all else is a bad image; a null message becomes empty text.
ImagingError heif_failure(const heif_error& error) {
    std::uint32_t code = imaging_bad_image;
    if (error.code == heif_error_Unsupported_filetype || error.code == heif_error_Unsupported_feature ||
        (error.code == heif_error_Decoder_plugin_error && error.subcode == heif_suberror_Unsupported_codec)) {
        code = imaging_component_not_found;
    } else if (error.code == heif_error_Memory_allocation_error) {
        code = imaging_out_of_memory;
    }
    return ImagingError{code, error.message != nullptr ? error.message : "", 0};
}

}  // namespace

// libheif reads the coded image once while it parses the file and again when it decodes it: the
// file is read into memory once and both are served from there.
struct HeifFile::Reader {
    std::vector<std::uint8_t> bytes;
};

void HeifFile::Release::operator()(Reader* reader) const { delete reader; }
void HeifFile::Release::operator()(heif_context* context) const { heif_context_free(context); }
void HeifFile::Release::operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }

// The size cap is checked before anything is allocated. The buffer is given to libheif without a
// copy, so it must stay alive and in place while context_ is used. Holding it in the
// heap-allocated Reader keeps its address when HeifFile is moved out by value.
std::expected<HeifFile, ImagingError> HeifFile::open(const PhotoFile& file) {
    initialise_libheif();
    if (file.size() > max_file_size) {
        return std::unexpected(ImagingError{imaging_out_of_memory, "The file is too large to decode", 0});
    }
    HeifFile heif;
    heif.reader_.reset(new Reader);
    heif.reader_->bytes.resize(static_cast<std::size_t>(file.size()));
    // A file read error travels in the third ImagingError field, with code 0.
    if (auto read = file.read_exact_at(0, heif.reader_->bytes); !read) {
        return std::unexpected(ImagingError{0, "", read.error()});
    }
    heif.context_.reset(heif_context_alloc());
    if (!heif.context_) return std::unexpected(ImagingError{imaging_out_of_memory, "", 0});
    heif_error error = heif_context_read_from_memory_without_copy(heif.context_.get(), heif.reader_->bytes.data(),
                                                                  heif.reader_->bytes.size(), nullptr);
    heif_image_handle* handle = nullptr;
    // The handle is requested only if parsing succeeded, so one check covers both steps.
    if (error.code == heif_error_Ok) error = heif_context_get_primary_image_handle(heif.context_.get(), &handle);
    if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
    heif.handle_.reset(handle);
    return heif;
}

// Prefers the ispe dimensions, which describe the coded image before rotation and so match
// copy_pixels, which skips transformations. When they are missing it falls back to the handle's
// size, and negative values become 0.
FrameSize HeifFile::size() const {
    int width = heif_image_handle_get_ispe_width(handle_.get());
    int height = heif_image_handle_get_ispe_height(handle_.get());
    if (width <= 0 || height <= 0) {
        width = heif_image_handle_get_width(handle_.get());
        height = heif_image_handle_get_height(handle_.get());
    }
    return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

std::expected<void, ImagingError> HeifFile::copy_pixels(std::uint32_t width, std::uint32_t height,
                                                        std::span<std::uint8_t> out) const {
    heif_decoding_options* options = heif_decoding_options_alloc();
    if (options == nullptr) return std::unexpected(ImagingError{imaging_out_of_memory, "", 0});
    // The caller applies the EXIF orientation; libheif's own rotation would turn it twice.
    options->ignore_transformations = 1;
    // Deeper images are reduced to 8 bits per channel so each pixel is the 4 bytes the row copy
    // and resampler expect.
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle_.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options);
    // The options are freed whether or not decoding succeeded.
    heif_decoding_options_free(options);
    if (error.code != heif_error_Ok) return std::unexpected(heif_failure(error));
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded, &heif_image_release);

    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decoded_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decoded_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Each row must hold at least width * 4 bytes within the stride, or the copy below would read
    // past the plane.
    if (data == nullptr || decoded_width <= 0 || decoded_height <= 0 || stride < decoded_width * 4) {
        return std::unexpected(ImagingError{imaging_bad_image, "The decoder gave no pixels", 0});
    }
    const PixelView view{data, static_cast<std::uint32_t>(decoded_width), static_cast<std::uint32_t>(decoded_height), 4,
                         static_cast<std::size_t>(stride)};
    // At the exact size, rows are copied without the plane's padding: width 3 with stride 16
    // copies 12 bytes per row and skips 4. out receives packed rows of width * 4 bytes.
    if (view.width == width && view.height == height) {
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(out.data() + static_cast<std::size_t>(y) * width * 4, data + y * view.stride,
                        static_cast<std::size_t>(width) * 4);
        }
    } else {
        resample_area(view, width, height, out);
    }
    return {};
}

}  // namespace tolvanex::platform
