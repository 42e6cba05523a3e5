/*
 * Builds test images in memory and on disk. Four generators (solid, numbered, ramp, textured)
 * produce Rgba pixels. Byte encoders turn Rgba into JPEG, PNG, WebP or BMP strings, and file
 * writers produce TIFF, GIF, HEIF and DNG files. TiffBuilder assembles TIFF structures byte by
 * byte; exif_block uses it for the EXIF data that the JPEG, PNG, WebP and HEIF encoders can embed.
 * raf_bytes puts a JPEG behind a fixed header.
 */
#include "support/image_fixtures.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gif_lib.h>
#include <iterator>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <map>
#include <png.h>
#include <stdexcept>
#include <tiffio.h>
#include <webp/encode.h>

namespace tolvanex::testing {

// Width or height 0 gives an empty pixel vector.
Rgba solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    Rgba image{width, height, {}};
    image.pixels.reserve(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
    return image;
}

// Red is 10x and green is 10y, e.g. pixel (2, 3) is {20, 30, 7, 255}. The byte cast wraps past 25,
// so x = 26 gives 260 -> 4.
Rgba numbered(std::uint32_t width, std::uint32_t height) {
    Rgba image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            image.pixels.insert(image.pixels.end(),
                                {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 7, 255});
        }
    }
    return image;
}

Rgba ramp(std::uint32_t width, std::uint32_t height) {
    Rgba image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // Red runs from 0 at the left to 255 at the right, e.g. width 3 gives 0, 127, 255.
            // max(width - 1, 1) avoids dividing by zero when the width is 1.
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1u)),
                                                     static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1u)), 128, 255});
        }
    }
    return image;
}

Rgba textured(std::uint32_t width, std::uint32_t height) {
    Rgba image{width, height, {}};
    image.pixels.reserve(std::size_t{width} * height * 4);
    // The seed is fixed, so the same size always yields the same noise, which a lossy encoder
    // cannot flatten.
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        // xorshift32
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The low three bytes of the state become R, G and B.
        image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(state), static_cast<std::uint8_t>(state >> 8),
                                                 static_cast<std::uint8_t>(state >> 16), 255});
    }
    return image;
}

TiffBuilder::TiffBuilder(bool big_endian, std::string_view magic) : big_endian_(big_endian) {
    // A non-empty `magic` is used exactly as given in place of the four header bytes. The
    // first-directory offset after it starts as 0 until set_first_ifd patches it.
    bytes_ = magic.empty() ? std::string(big_endian ? "MM\0*" : "II*\0", 4) : std::string(magic);
    bytes_ += u32(0);
}

std::string TiffBuilder::u16(std::uint16_t v) const {
    const char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    // Both bytes are built first and then ordered, e.g. 0x0112 becomes 01 12 big-endian and 12 01
    // little-endian.
    return big_endian_ ? std::string{b[1], b[0]} : std::string{b[0], b[1]};
}

std::string TiffBuilder::u32(std::uint32_t v) const {
    // Big-endian puts the high half first.
    return big_endian_ ? u16(static_cast<std::uint16_t>(v >> 16)) + u16(static_cast<std::uint16_t>(v))
                       : u16(static_cast<std::uint16_t>(v)) + u16(static_cast<std::uint16_t>(v >> 16));
}

TiffBuilder::Field TiffBuilder::ascii_field(std::uint16_t tag, std::string_view text) const {
    std::string value(text);
    value.push_back('\0');
    // Type 2 is ASCII, and the count includes the terminating NUL, so "abc" has a count of 4.
    return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}

std::uint32_t TiffBuilder::append(std::string_view bytes) {
    // Returns the offset where the bytes begin, which is what a directory entry stores for an
    // out-of-line value.
    const auto at = static_cast<std::uint32_t>(bytes_.size());
    bytes_ += bytes;
    return at;
}

std::uint32_t TiffBuilder::add_ifd(const std::vector<Field>& fields, std::uint32_t next) {
    std::vector<std::string> values;
    for (const Field& f : fields) {
        // A value longer than 4 bytes is appended before the directory, and the entry holds its
        // offset. A shorter value sits inline, padded with zeros.
        if (f.value.size() > 4) {
            values.push_back(u32(append(f.value)));
        } else {
            values.push_back(f.value + std::string(4 - f.value.size(), '\0'));
        }
    }
    // Taken after the out-of-line values, so the directory follows them. Entries are written in
    // the order given, not sorted by tag.
    const std::uint32_t at = end();
    bytes_ += u16(static_cast<std::uint16_t>(fields.size()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
        bytes_ += u16(fields[i].tag) + u16(fields[i].type) + u32(fields[i].count) + values[i];
    }
    // `next` links to a following directory; 0 ends the chain.
    bytes_ += u32(next);
    return at;
}

void TiffBuilder::set_first_ifd(std::uint32_t offset) { patch_u32(4, offset); }

// Overwrites four bytes in place, in the builder's byte order.
void TiffBuilder::patch_u32(std::uint32_t at, std::uint32_t value) { bytes_.replace(at, 4, u32(value)); }

std::string exif_block(const ExifContent& content) {
    TiffBuilder tiff(content.big_endian);
    std::vector<TiffBuilder::Field> ifd0;
    if (content.orientation) ifd0.push_back(tiff.short_field(0x0112, *content.orientation));
    if (content.date_time) ifd0.push_back(tiff.ascii_field(0x0132, *content.date_time));
    if (content.date_time_original) {
        // The date goes in a separate Exif directory, written first so that its offset is known
        // when IFD0 points to it with tag 0x8769.
        const std::uint32_t exif_ifd = tiff.add_ifd({tiff.ascii_field(0x9003, *content.date_time_original)});
        ifd0.push_back(tiff.long_field(0x8769, exif_ifd));
    }
    // IFD0 is written last, then the header is patched to point at it. Empty content gives an IFD0
    // with no entries.
    tiff.set_first_ifd(tiff.add_ifd(ifd0));
    // Starts at the TIFF header with no "Exif" prefix; encode_jpeg adds the prefix for its APP1
    // marker.
    return tiff.bytes();
}

namespace {

struct JpegFailure {
    // `manager` comes first, so the `err` pointer libjpeg holds can be cast back to the whole
    // struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// encode_jpeg.
[[noreturn]] void jpeg_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegFailure*>(cinfo->err)->jump, 1); }

}  // namespace

namespace {

// Rows come from `row_of(y)`: RGBA bytes of one row.
template <class RowOf>
std::string encode_jpeg(std::uint32_t width, std::uint32_t height, const std::optional<std::string>& exif, int quality,
                        RowOf row_of, const JpegCoding& coding = {}) {
    jpeg_compress_struct cinfo{};
    JpegFailure failure{};
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Set before any libjpeg call, so an error anywhere later destroys the compressor and throws.
    if (setjmp(failure.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        throw std::runtime_error("JPEG encoding failed");
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates the output buffer and fills in `size`; the buffer is released with free
    // once it has been copied.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 4;
    // The libjpeg-turbo RGBA input takes 4-byte pixels and drops the alpha; it must agree with
    // input_components.
    cinfo.in_color_space = JCS_EXT_RGBA;
    // Defaults depend on in_color_space, so they come after it. The sampling and restart settings
    // that follow come after the defaults, which would otherwise reset them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Sets the luma component only, e.g. 2 and 2 sample luma twice as densely as chroma in each
    // direction.
    cinfo.comp_info[0].h_samp_factor = coding.h_samp;
    cinfo.comp_info[0].v_samp_factor = coding.v_samp;
    if (coding.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = static_cast<int>(coding.restart_rows);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers must be written after start_compress and before the first scanline.
    if (exif) {
        const std::string app1 = std::string("Exif\0\0", 6) + *exif;
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg wants a non-const row pointer; the row data is only read.
        JSAMPROW row = const_cast<JSAMPROW>(row_of(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return bytes;
}

}  // namespace

std::string jpeg_bytes(const Rgba& image, const std::optional<std::string>& exif, int quality) {
    return encode_jpeg(image.width, image.height, exif, quality,
                       [&](std::uint32_t y) { return image.pixels.data() + std::size_t{y} * image.width * 4; });
}

std::string jpeg_bytes(const Rgba& image, const JpegCoding& coding, const std::optional<std::string>& exif) {
    return encode_jpeg(
        image.width, image.height, exif, 90,
        [&](std::uint32_t y) { return image.pixels.data() + std::size_t{y} * image.width * 4; }, coding);
}

std::string flat_jpeg_bytes(std::uint32_t width, std::uint32_t height, const std::optional<std::string>& exif,
                            const JpegCoding& coding) {
    const Rgba row = ramp(width, 1);
    // Every scanline reuses one ramp row, so a tall image needs only width * 4 source bytes. With
    // height 1 the ramp's green is 0.
    return encode_jpeg(width, height, exif, 75, [&](std::uint32_t) { return row.pixels.data(); }, coding);
}

namespace {

void png_append(png_structp png, png_bytep data, std::size_t length) {
    // The io pointer is the string passed to png_set_write_fn, so every chunk lands in `bytes`.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

void png_flush(png_structp) {}

}  // namespace

std::string png_bytes(const Rgba& image, const std::optional<std::string>& exif) {
    std::string bytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping here. The write struct is destroyed before the throw.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG encoding failed");
    }
    png_set_write_fn(png, &bytes, png_append, png_flush);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (exif) {
        // The EXIF bytes are stored in `info` and written as an eXIf chunk by png_write_info.
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif->size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(exif->data())));
    }
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        png_write_row(png, image.pixels.data() + std::size_t{y} * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

namespace {

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

// Keeps the low three bytes, so a value of 2^24 or more loses its top byte.
std::string le24(std::uint32_t v) { return le32(v).substr(0, 3); }

std::string riff_chunk(std::string_view fourcc, std::string_view data) {
    std::string chunk = std::string(fourcc) + le32(static_cast<std::uint32_t>(data.size())) + std::string(data);
    // The size field counts the data only, and the chunk is padded to an even length. For example,
    // 5 data bytes make a 14-byte chunk.
    if (data.size() % 2 != 0) chunk.push_back('\0');
    return chunk;
}

}  // namespace

std::string webp_bytes(const Rgba& image, const std::optional<std::string>& exif) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                                    static_cast<int>(image.height), static_cast<int>(image.width * 4), &encoded);
    if (size == 0) throw std::runtime_error("WebP encoding failed");
    // The simple file is RIFF, WEBP, then the one VP8L chunk.
    const std::string simple(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    // Drops the 12-byte RIFF header, leaving only the VP8L chunk for the extended layout.
    const std::string vp8l = simple.substr(12);
    const std::uint8_t flags = 0x10 | (exif ? 0x08 : 0);  // alpha, EXIF
    // The VP8X data is the flags, three zero bytes, then the canvas width and height minus one in
    // 24 bits each. For example, 4 x 3 stores 3 and 2.
    std::string body = "WEBP" + riff_chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') +
                                                       le24(image.width - 1) + le24(image.height - 1));
    body += vp8l;
    if (exif) body += riff_chunk("EXIF", *exif);
    // The RIFF size counts everything from "WEBP" on.
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string bmp_bytes(const Rgba& image) {
    // Three bytes per pixel, rounded up to a multiple of 4, e.g. width 5 gives 15 -> 16.
    const std::uint32_t row = (image.width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = row * image.height;
    std::string bytes = "BM" + le32(54 + data_size) + le32(0) + le32(54);
    bytes += le32(40) + le32(image.width) + le32(image.height) + std::string("\x01\x00\x18\x00", 4) + le32(0) +
             le32(data_size) + le32(2835) + le32(2835) + le32(0) + le32(0);
    // Counts y down from height - 1, writing the bottom row first. Height 0 writes no rows.
    for (std::uint32_t y = image.height; y-- > 0;) {
        std::string line;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
            // Stored B, G, R; alpha is dropped.
            line += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
        line.resize(row, '\0');
        bytes += line;
    }
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream state catches both a failed open and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_tiff(const std::filesystem::path& path, const Rgba& image, std::uint16_t orientation, TiffLayout layout) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("cannot write " + path.string());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    // Orientation 1 writes no tag, so that case also covers files without one.
    if (orientation != 1) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    if (layout.tile_width == 0) {
        // rows_per_strip 0 puts the whole image in one strip.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip != 0 ? layout.rows_per_strip : image.height);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.pixels.data() + std::size_t{y} * image.width * 4), y, 0);
        }
        TIFFClose(tif);
        return;
    }
    const std::uint32_t tw = layout.tile_width, th = layout.tile_height;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tw);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, th);
    std::vector<std::uint8_t> tile(std::size_t{tw} * th * 4);
    for (std::uint32_t ty = 0; ty < image.height; ty += th) {
        for (std::uint32_t tx = 0; tx < image.width; tx += tw) {
            // Zeroed for each tile, so the parts of edge tiles beyond the image stay 0.
            std::fill(tile.begin(), tile.end(), 0);
            for (std::uint32_t y = ty; y < std::min(image.height, ty + th); ++y) {
                // Pixels of this row inside the tile. For example, width 10 and tile width 4 give
                // tiles at 0, 4 and 8, and the last tile copies 2 pixels.
                const std::uint32_t n = std::min(image.width - tx, tw);
                std::copy_n(image.pixels.data() + (std::size_t{y} * image.width + tx) * 4, std::size_t{n} * 4,
                            tile.data() + std::size_t{y - ty} * tw * 4);
            }
            TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
    }
    TIFFClose(tif);
}

void write_gif(const std::filesystem::path& path, const Rgba& image, std::optional<std::uint8_t> transparent_index) {
    std::map<std::uint32_t, int> index_of;
    std::vector<GifColorType> colours;
    std::vector<GifPixelType> indices;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
        const std::uint8_t* p = image.pixels.data() + i * 4;
        const std::uint32_t key = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        // Colours are numbered in first-seen order, ignoring alpha. Once 256 are stored, each new
        // colour is recorded as 256 and clamped to 255, the last stored colour.
        auto [it, added] = index_of.try_emplace(key, static_cast<int>(colours.size()));
        if (added && colours.size() < 256) colours.push_back({p[0], p[1], p[2]});
        indices.push_back(static_cast<GifPixelType>(std::min(it->second, 255)));
    }
    // Pads to a full 256-entry palette with black.
    colours.resize(256, GifColorType{0, 0, 0});
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (gif == nullptr) throw std::runtime_error("cannot write " + path.string());
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map);
    if (transparent_index) {
        // Zero-initialised, so only the transparent index is set.
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = *transparent_index;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false, nullptr);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        EGifPutLine(gif, indices.data() + std::size_t{y} * image.width, static_cast<int>(image.width));
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
}

void write_heif(const std::filesystem::path& path, const Rgba& image, bool avif, const std::optional<std::string>& exif) {
    // A function-local static, so heif_init runs on the first call only.
    static const bool initialised = (heif_init(nullptr), true);
    (void)initialised;
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder);
    // Throws when libheif has no encoder for the chosen format.
    if (encoder == nullptr) throw std::runtime_error("no HEIF encoder");
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* picture = nullptr;
    heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGBA, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, static_cast<int>(image.width), static_cast<int>(image.height), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // The plane's stride can exceed width * 4, so rows are copied one at a time.
        std::memcpy(plane + std::size_t{y} * stride, image.pixels.data() + std::size_t{y} * image.width * 4, image.width * 4);
    }
    heif_image_handle* handle = nullptr;
    const heif_error encoded = heif_context_encode_image(context, picture, encoder, nullptr, &handle);
    if (encoded.code != heif_error_Ok) throw std::runtime_error(std::string("HEIF encoding failed: ") + encoded.message);
    // Attached to the encoded image's handle, so it must follow encoding and precede the write.
    if (exif) heif_context_add_exif_metadata(context, handle, exif->data(), static_cast<int>(exif->size()));
    heif_context_write_to_file(context, path.c_str());
    heif_image_handle_release(handle);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

void write_dng_with_preview(const std::filesystem::path& path, const std::string& jpeg, std::uint16_t orientation) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("cannot write " + path.string());
    // The only directory is a 16 x 16 reduced-size image whose single strip is the given JPEG. It
    // is written raw, so libtiff does not re-encode it.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_MAKE, "Tolvanex Test");
    TIFFSetField(tif, TIFFTAG_MODEL, "Preview Only");
    // The strip bytes are the JPEG exactly as passed.
    TIFFWriteRawStrip(tif, 0, const_cast<char*>(jpeg.data()), static_cast<tmsize_t>(jpeg.size()));
    TIFFClose(tif);
}

void write_linear_dng(const std::filesystem::path& path, const Rgba& image, std::uint16_t orientation) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) throw std::runtime_error("cannot write " + path.string());
    // SubFileType 0 marks this as the full-size image.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Tolvanex");
    TIFFSetField(tif, TIFFTAG_MODEL, "Linear");
    const std::uint8_t version[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Tolvanex Linear");
    // An identity ColorMatrix1 and an AsShotNeutral of ones accompany the linear samples.
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix);
    float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
    std::vector<std::uint16_t> row(std::size_t{image.width} * 3);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // Scaling by 257 maps 0..255 onto the full 16-bit range, so 255 becomes 65535. Alpha
            // is dropped.
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = static_cast<std::uint16_t>(image.pixels[(std::size_t{y} * image.width + x) * 4 + c] * 257);
        }
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
}

std::string raf_bytes(const std::string& jpeg, std::string_view tail) {
    std::string bytes = "FUJIFILMCCD-RAW 0201FF383501";
    // The 28-character header is padded with zeros to byte 84.
    bytes.resize(84, '\0');
    const auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    // Bytes 84 to 91 hold the JPEG's offset (100) and length, big-endian. The JPEG follows the
    // padding to byte 100, then `tail`.
    bytes += be32(100) + be32(static_cast<std::uint32_t>(jpeg.size()));
    bytes.resize(100, '\0');
    return bytes + jpeg + std::string(tail);
}

std::vector<std::uint8_t> pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    // Row-major RGBA with `width` pixels per row; x and y are not range-checked.
    const auto* p = rgba.data() + (std::size_t{y} * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace tolvanex::testing
