// Stills whose file length does not bound their size (PNG, GIF, TIFF) get their pixels as their
// rows are decoded: a file that claims a huge image and breaks off costs only what it holds.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/decode.hpp"
#include "support/image_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr std::uint32_t huge = 8000;  // 244 MiB of RGBA pixels
constexpr std::uint64_t small_growth = 64ull << 20;

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
}

// An RGBA PNG of huge x huge pixels whose image data ends after three rows.
std::string png_cut_after_three_rows() {
    std::string rows;
    for (int y = 0; y < 3; ++y) rows += '\0' + std::string(std::size_t{huge} * 4, '\x40');
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(rows.size())));
    uLongf length = static_cast<uLongf>(packed.size());
    compress(packed.data(), &length, reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
    const std::string header = be32(huge) + be32(huge) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) +
           png_chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), length));
}

// A GIF screen and image of huge x huge pixels whose coded data breaks off at once.
std::string gif_cut_short() {
    const auto le16 = [](std::uint32_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
    std::string bytes = "GIF89a" + le16(huge) + le16(huge) + std::string("\x80\x00\x00", 3);
    bytes += std::string("\x00\x00\x00\xff\xff\xff", 6);                 // two colours
    bytes += "\x2c" + le16(0) + le16(0) + le16(huge) + le16(huge) + '\0';  // image descriptor
    bytes += std::string("\x02\x04\x84\x8f\xa9\xcb", 6);                 // a few codes, then the end of the file
    return bytes;
}

// A huge x huge grey TIFF in strips of 16 rows of which only the first is written.
void write_tiff_with_one_strip(const fs::path& path) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, huge);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, huge);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> strip(std::size_t{huge} * 16, 0x40);
    TIFFWriteEncodedStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
}

TEST(DecodeByRows, AHugeImageThatBreaksOffFailsWithoutCostingItsMemory) {
    TempDir dir;
    const fs::path png = dir.write("cut.png", png_cut_after_three_rows());
    const fs::path gif = dir.write("cut.gif", gif_cut_short());
    const fs::path tif = dir / "cut.tif";
    write_tiff_with_one_strip(tif);
    for (const fs::path& path : {png, gif, tif}) {
        SCOPED_TRACE(path.filename().string());
        std::expected<DecodedImage, std::string> image;
        const std::uint64_t growth = testing::peak_growth([&] { image = decode_image(path, false, 0); });
        EXPECT_FALSE(image);
        EXPECT_LT(growth, small_growth);
    }
}

// Bands of strips or tiles, and rows grown one by one, give the image a single decode gives.
TEST(DecodeByRows, StripsTilesAndRowsComeOutWhole) {
    TempDir dir;
    const testing::Rgba stored = testing::ramp(150, 601);
    const fs::path strips = dir / "strips.tif", tiles = dir / "tiles.tif", png = dir / "rows.png";
    testing::write_tiff(strips, stored, 1, {.rows_per_strip = 7});
    testing::write_tiff(tiles, stored, 1, {.tile_width = 64, .tile_height = 48});
    testing::write_file(png, testing::png_bytes(stored));
    for (const fs::path& path : {strips, tiles, png}) {
        SCOPED_TRACE(path.filename().string());
        const auto image = decode_image(path, false, 0);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, stored.width);
        EXPECT_EQ(image->height, stored.height);
        EXPECT_TRUE(image->pixels == stored.pixels);
        EXPECT_EQ(image->pixels.capacity(), image->pixels.size());
    }
}

}  // namespace
}  // namespace tolvanex
