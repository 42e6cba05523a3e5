/*
 * Reads a WebP file into RGBA pixels, or only its canvas size when header_only is set. read_bytes
 * loads the file into memory: the whole file, or at most its first 4096 bytes for a size probe.
 * WebPGetFeatures then reads the size and flags from those bytes. A still image is decoded
 * straight into an allocated buffer, and an animated one goes to first_frame, which composes its
 * first frame over the whole canvas; every failure comes back as a message.
 */
#include <algorithm>
#include <memory>
#include <vector>
#include <webp/decode.h>
#include <webp/demux.h>

#include "image/codecs/library_codecs.hpp"
#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// Enough for the RIFF header and the first chunk header, which hold the canvas size.
constexpr std::size_t header_bytes = 4096;

// Maps libwebp's status to a message; every status other than the three named ones, such as a
// bitstream error or an invalid parameter, reads as damage.
std::string status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "Out of memory while decoding the WebP image";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "The WebP image uses an unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "The WebP file is truncated";
    default: return "The WebP file is damaged";
    }
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const PhotoFile& file, std::uint64_t limit) {
    // The whole file is decoded from memory: bounded like the pixels it gives.
    const std::uint64_t size = std::min(file.size(), limit);
    // The cap applies after the limit, so a 4096-byte header probe never fails here, while a full
    // read of a file over allocation_limit is refused before any allocation.
    if (size > allocation_limit) return std::unexpected("The WebP file exceeds the decoding memory limit of 512 MiB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const auto n = file.read_at(0, bytes);
    if (!n) return std::unexpected(platform::os_error_text(n.error()));
    // A short read shrinks the buffer, so the decoders are handed only the bytes actually read,
    // and a cut-off file then fails in libwebp as too little data.
    bytes.resize(*n);
    return bytes;
}

struct DeleteDecoder {
    void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::expected<DecodedImage, std::string> first_frame(const std::vector<std::uint8_t>& bytes) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected("Cannot start the WebP decoder");
    // Frames come out as RGBA over the whole canvas, canvas_width * canvas_height * 4 bytes, which
    // is the size of the image allocated from the same canvas and which the copy below relies on.
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    const WebPData data{bytes.data(), bytes.size()};
    const std::unique_ptr<WebPAnimDecoder, DeleteDecoder> decoder(WebPAnimDecoderNew(&data, &options));
    if (!decoder) return std::unexpected("The animated WebP file is damaged");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::unexpected("The animated WebP file is damaged");
    auto image = allocate_image(info.canvas_width, info.canvas_height);
    if (!image) return image;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) return std::unexpected("The animated WebP file is damaged");
    std::copy_n(frame, image->pixels.size(), image->pixels.begin());
    return image;
}

}  // namespace

std::expected<DecodedImage, std::string> read_webp(const PhotoFile& file, bool header_only) {
    const auto bytes = read_bytes(file, header_only ? header_bytes : file.size());
    if (!bytes) return std::unexpected(bytes.error());
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes->data(), bytes->size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
    if (header_only) {
        DecodedImage size;
        size.width = static_cast<std::uint32_t>(features.width);
        size.height = static_cast<std::uint32_t>(features.height);
        return size;
    }
    if (features.has_animation) return first_frame(*bytes);
    auto image = allocate_image(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height));
    if (!image) return image;
    // The stride of width * 4 bytes matches DecodedImage's unpadded rows; libwebp returns null
    // when the data is bad or the output buffer is too small.
    if (WebPDecodeRGBAInto(bytes->data(), bytes->size(), image->pixels.data(), image->pixels.size(),
                           static_cast<int>(image->width * 4)) == nullptr) {
        return std::unexpected("The WebP file is damaged");
    }
    return image;
}

}  // namespace tolvanex
