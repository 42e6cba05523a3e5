#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <tiffio.h>

#include "image/codecs/library_codecs.hpp"
#include "image/image_buffer.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

namespace {

// libtiff reads through these procedures; errors land in this record, not on standard error.
struct Client {
    const PhotoFile& file;
    std::uint64_t position = 0;
    int read_error = 0;
    char message[512] = {};

    std::string error_text(const char* fallback) const {
        if (read_error != 0) return platform::os_error_text(read_error);
        return message[0] != '\0' ? std::string(message) : std::string(fallback);
    }
};

tmsize_t read_proc(thandle_t handle, void* data, tmsize_t size) {
    auto* client = static_cast<Client*>(handle);
    if (size <= 0) return 0;
    const auto n = client->file.read_at(client->position, {static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size)});
    if (!n) {
        client->read_error = n.error();
        return -1;
    }
    client->position += *n;
    return static_cast<tmsize_t>(*n);
}

tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* client = static_cast<Client*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = client->position;
    if (whence == SEEK_END) base = client->file.size();
    client->position = base + offset;
    return client->position;
}

int close_proc(thandle_t) { return 0; }

// Rows decoded in one piece, rounded to whole strips or tiles.
constexpr std::uint32_t band_rows = 256;
toff_t size_proc(thandle_t handle) { return static_cast<Client*>(handle)->file.size(); }
int map_proc(thandle_t, void**, toff_t*) { return 0; }
void unmap_proc(thandle_t, void*, toff_t) {}

int on_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* client = static_cast<Client*>(user);
    if (client->message[0] == '\0') std::vsnprintf(client->message, sizeof client->message, format, args);
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct CloseTiff {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

struct FreeOptions {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

std::expected<DecodedImage, std::string> read_tiff(const PhotoFile& file, bool header_only) {
    Client client{file};
    const std::unique_ptr<TIFFOpenOptions, FreeOptions> options(TIFFOpenOptionsAlloc());
    if (!options) return std::unexpected("Cannot start the TIFF decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &client);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &client);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(allocation_limit));
    // "m": never map the file, every byte comes through read_proc.
    const std::unique_ptr<TIFF, CloseTiff> tif(TIFFClientOpenExt("image", "rm", &client, read_proc, write_proc, seek_proc,
                                                                 close_proc, size_proc, map_proc, unmap_proc, options.get()));
    if (!tif) return std::unexpected(client.error_text("Not a readable TIFF file"));
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (header_only) {
        DecodedImage size;
        size.width = width;
        size.height = height;
        return size;
    }

    char message[1024] = {};
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageOK(tif.get(), message) || !TIFFRGBAImageBegin(&reader, tif.get(), 0, message)) {
        return std::unexpected(client.message[0] != '\0' ? std::string(client.message) : std::string(message));
    }
    const std::unique_ptr<TIFFRGBAImage, decltype(&TIFFRGBAImageEnd)> end(&reader, &TIFFRGBAImageEnd);
    // Asking for the file's own orientation leaves the rows as stored; the caller turns them.
    reader.req_orientation = reader.orientation;
    auto image = image_without_pixels(reader.width, reader.height);
    if (!image) return image;
    // The file's length does not bound the image: it is decoded in bands of whole strips or tiles,
    // each allocated when its turn comes.
    std::uint32_t unit = 0;
    if (!TIFFGetField(tif.get(), TIFFIsTiled(tif.get()) ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, &unit) || unit == 0) {
        unit = reader.height;
    }
    const std::uint32_t band = std::max<std::uint32_t>(unit, band_rows / unit * unit);
    // Each pixel is one 32-bit number with red in its lowest byte: R, G, B, A in memory here.
    static_assert(std::endian::native == std::endian::little);
    for (std::uint32_t top = 0; top < reader.height; top += band) {
        const std::uint32_t rows = std::min(band, reader.height - top);
        grow_rows(*image, std::uint64_t{top} + rows);
        reader.row_offset = static_cast<int>(top);
        auto* raster = reinterpret_cast<std::uint32_t*>(image->pixels.data() + std::size_t{top} * reader.width * 4);
        if (!TIFFRGBAImageGet(&reader, raster, reader.width, rows)) {
            return std::unexpected(client.error_text("The TIFF image cannot be decoded"));
        }
    }
    return image;
}

}  // namespace tolvanex
