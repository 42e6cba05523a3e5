#pragma once
// Small image files generated at test time with the same libraries the program decodes with,
// and a builder of TIFF structures (EXIF blocks, raw-file layouts) byte by byte.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_files.hpp"

namespace tolvanex::testing {

struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // RGBA
};

// One colour everywhere.
Rgba solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);
// Pixel (x, y) is (10 * x, 10 * y, 7, 255): every pixel is different and tells where it was.
Rgba numbered(std::uint32_t width, std::uint32_t height);
// A smooth colour ramp, which survives JPEG compression.
Rgba ramp(std::uint32_t width, std::uint32_t height);
// Every pixel its own colour, unrelated to its neighbours': chroma that differs from one column
// to the next, as in foliage or fabric.
Rgba textured(std::uint32_t width, std::uint32_t height);

// A TIFF structure assembled by hand: IFDs are written where they are added, values longer than
// four bytes just before their IFD.
class TiffBuilder {
public:
    explicit TiffBuilder(bool big_endian = false, std::string_view magic = {});

    struct Field {
        std::uint16_t tag;
        std::uint16_t type;
        std::uint32_t count;
        std::string value;  // the value's bytes in the builder's byte order
    };

    std::string u16(std::uint16_t v) const;
    std::string u32(std::uint32_t v) const;
    Field short_field(std::uint16_t tag, std::uint16_t value) const { return {tag, 3, 1, u16(value)}; }
    Field long_field(std::uint16_t tag, std::uint32_t value) const { return {tag, 4, 1, u32(value)}; }
    Field ascii_field(std::uint16_t tag, std::string_view text) const;

    // Appends bytes at the end and returns their offset.
    std::uint32_t append(std::string_view bytes);
    // Appends an IFD and returns its offset; `next` is the next IFD's offset.
    std::uint32_t add_ifd(const std::vector<Field>& fields, std::uint32_t next = 0);
    // Where add_ifd would put the IFD now when none of its values need room of their own.
    std::uint32_t end() const { return static_cast<std::uint32_t>(bytes_.size()); }
    void set_first_ifd(std::uint32_t offset);
    void patch_u32(std::uint32_t at, std::uint32_t value);

    const std::string& bytes() const { return bytes_; }

private:
    bool big_endian_;
    std::string bytes_;
};

// An EXIF block (a TIFF structure) with an Orientation in IFD0, DateTime in IFD0 and
// DateTimeOriginal in the Exif IFD, each only when given.
struct ExifContent {
    std::optional<std::uint16_t> orientation;
    std::optional<std::string> date_time_original;
    std::optional<std::string> date_time;
    bool big_endian = false;
};
std::string exif_block(const ExifContent& content);

// JPEG bytes (RGB, the alpha ignored), with the EXIF block in an APP1 segment when given.
std::string jpeg_bytes(const Rgba& image, const std::optional<std::string>& exif = {}, int quality = 90);
// How a JPEG is coded: the luma's sampling factors (2 x 2 for 4:2:0, 2 x 1 for 4:2:2, 1 x 1 for
// 4:4:4), progressive scans, and a restart marker every `restart_rows` MCU rows (0: none).
struct JpegCoding {
    int h_samp = 2, v_samp = 2;
    bool progressive = false;
    unsigned restart_rows = 0;
};
std::string jpeg_bytes(const Rgba& image, const JpegCoding& coding, const std::optional<std::string>& exif = {});
// A JPEG of any size whose rows all repeat one colour ramp, without holding its pixels.
std::string flat_jpeg_bytes(std::uint32_t width, std::uint32_t height, const std::optional<std::string>& exif = {},
                            const JpegCoding& coding = {});
// PNG bytes (RGBA), with an eXIf chunk before the image data when given.
std::string png_bytes(const Rgba& image, const std::optional<std::string>& exif = {});
// Lossless WebP bytes in the extended layout, with an EXIF chunk when given.
std::string webp_bytes(const Rgba& image, const std::optional<std::string>& exif = {});
// An uncompressed 24-bit BMP, bottom-up.
std::string bmp_bytes(const Rgba& image);

void write_file(const std::filesystem::path& path, std::string_view bytes);

// How a TIFF stores its rows: in strips of `rows_per_strip` (0: one strip), or in tiles when
// `tile_width` is set.
struct TiffLayout {
    std::uint32_t rows_per_strip = 0;
    std::uint32_t tile_width = 0, tile_height = 0;  // multiples of 16
};

// RGBA TIFF through libtiff, with an Orientation tag when it is not 1.
void write_tiff(const std::filesystem::path& path, const Rgba& image, std::uint16_t orientation = 1,
                TiffLayout layout = {});
// A GIF through giflib: the image quantised to its first 256 distinct colours, with a
// transparent index when given.
void write_gif(const std::filesystem::path& path, const Rgba& image, std::optional<std::uint8_t> transparent_index = {});
// HEIC (`avif` clear) or AVIF through libheif's encoders, with an Exif item when given.
void write_heif(const std::filesystem::path& path, const Rgba& image, bool avif, const std::optional<std::string>& exif = {});

// A DNG-like TIFF written with libtiff: IFD0 with the orientation and one JPEG-compressed strip
// that holds `jpeg` whole, as cameras store their previews; no raw image data.
void write_dng_with_preview(const std::filesystem::path& path, const std::string& jpeg, std::uint16_t orientation = 1);

// A linear (already demosaiced) DNG that LibRaw decodes: 16-bit RGB from the image's 8-bit
// values, with the orientation in IFD0.
void write_linear_dng(const std::filesystem::path& path, const Rgba& image, std::uint16_t orientation);

// A RAF header pointing to `jpeg`, which follows it; `tail` is appended after the JPEG.
std::string raf_bytes(const std::string& jpeg, std::string_view tail = {});

// The pixel at (x, y).
std::vector<std::uint8_t> pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x, std::uint32_t y);

}  // namespace tolvanex::testing
