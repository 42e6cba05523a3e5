/*
 * Tests decode_image and the functions around it (apply_orientation, library_decode_centre,
 * probe_aspect, exif_orientation, capture_time, scale_image) on files written into a TempDir. The
 * files cover every route: PNG, WebP, JPEG, BMP, GIF and TIFF through the libraries, HEIC and
 * AVIF, raw files decoded by LibRaw or through their JPEG preview, and a FakeImaging component
 * installed with ScopedImaging. Each test writes its bytes with the fixture helpers or by hand,
 * decodes them, and checks the upright size, the reduced flag, the pixels (exact or within
 * rounding) or the exact error text. Rules shared across the tests: an EXIF orientation turns the
 * pixels exactly once, a fit into a square keeps the aspect ratio, and images past the 512 MiB
 * limit or the 128 Mi-pixel budget are refused before their pixels are allocated, measured by peak
 * memory growth and bytes read. The later groups cover BMP layouts and runs, broken input and
 * concurrent decodes.
 */
#include "image/decode.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "image/image_buffer.hpp"
#include "image/library_decode.hpp"
#include "image/metadata.hpp"
#include "image/orientation.hpp"
#include "support/bytes_read.hpp"
#include "support/fake_imaging.hpp"
#include "support/gif_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::ExifContent;
using testing::FakeImaging;
using testing::TempDir;

// Paints the frame's copy like testing::numbered, at whatever size is asked.
void paint_numbered(std::uint32_t x, std::uint32_t y, std::uint32_t, std::uint32_t, std::uint8_t* rgba) {
    // Ignores the last two arguments and writes one RGBA pixel from its place alone: red is 10 x,
    // green 10 y, blue 7, opaque. Pixel (2, 1) becomes 20, 10, 7, 255, and the casts wrap past
    // 255, so x = 26 gives red 4.
    rgba[0] = static_cast<std::uint8_t>(10 * x);
    rgba[1] = static_cast<std::uint8_t>(10 * y);
    rgba[2] = 7;
    rgba[3] = 255;
}

std::string orientation_exif(std::uint16_t orientation, bool big_endian = false) {
    // Builds an EXIF block that holds only the orientation, with the other two ExifContent fields
    // left empty; big_endian picks the block's byte order, so both orders can be tested.
    return testing::exif_block(ExifContent{orientation, {}, {}, big_endian});
}

// `jpeg` with its frame header claiming another size; with `header_only` the file ends where the
// first scan's data would begin.
std::string claiming_size(std::string jpeg, std::uint16_t width, std::uint16_t height, bool header_only) {
    // Reads the big-endian 16-bit number at offset `at`, the byte order JPEG uses for segment
    // lengths and frame dimensions.
    const auto u16 = [&](std::size_t at) {
        return std::size_t{static_cast<std::uint8_t>(jpeg[at])} << 8 | static_cast<std::uint8_t>(jpeg[at + 1]);
    };
    // Starts after the two-byte start-of-image marker and walks the marker segments one by one;
    // each needs four bytes for its marker and length, so input shorter than that comes back
    // unchanged.
    for (std::size_t at = 2; at + 4 <= jpeg.size();) {
        const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
        // A segment's length counts its own two length bytes but not the marker, so a length of 17
        // at offset 20 gives end = 20 + 2 + 17 = 39, where the next marker starts.
        const std::size_t end = at + 2 + u16(at + 2);
        if (marker == 0xC0 || marker == 0xC2) {
            // In a SOF0 or SOF2 frame header (baseline or progressive), the sample precision sits
            // at at + 4, the height at at + 5 and the width at at + 7, each big-endian, so only
            // the claimed size changes.
            jpeg[at + 5] = static_cast<char>(height >> 8);
            jpeg[at + 6] = static_cast<char>(height);
            jpeg[at + 7] = static_cast<char>(width >> 8);
            jpeg[at + 8] = static_cast<char>(width);
        }
        // The start-of-scan marker ends the walk. Cutting at the end of its segment keeps every
        // header whole and drops all coded bytes, so a decoder has only the size it reads to go
        // on.
        if (marker == 0xDA) return header_only ? jpeg.substr(0, end) : jpeg;
        at = end;
    }
    // Reached only when no scan marker was found; the edited bytes come back whole.
    return jpeg;
}

// A raw file with a standard TIFF header: IFD0 holds the orientation and points to the JPEG.
std::string tiff_raw_with_preview(const std::string& jpeg, std::uint16_t orientation) {
    testing::TiffBuilder tiff;
    // append places the JPEG in the TIFF data and returns its offset, which IFD0 must record for
    // the preview to be found.
    const std::uint32_t at = tiff.append(jpeg);
    // IFD0 gets three entries: Orientation (0x0112) with the given value, and the JPEG
    // interchange-format offset and length tags (0x0201, 0x0202) pointing at the appended bytes.
    tiff.set_first_ifd(tiff.add_ifd({tiff.short_field(0x0112, orientation), tiff.long_field(0x0201, at),
                                     tiff.long_field(0x0202, static_cast<std::uint32_t>(jpeg.size()))}));
    return tiff.bytes();
}

// One row of the size table: the stored size, the orientation, whether the decode fits and into
// which square, and the upright size and reduced flag it must produce.
struct SizeCase {
    const char* route;  // "png", "jpeg", "imaging" (a stand-in frame) or "preview" (a raw file's JPEG)
    std::uint32_t width, height;
    std::uint16_t orientation;
    bool resize;
    std::uint32_t size;
    std::uint32_t expected_width, expected_height;
    bool reduced;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name a failing
// parameter, so a failure reads like "png 100x80 orientation 6 fitted to 256".
void PrintTo(const SizeCase& c, std::ostream* out) {
    *out << c.route << " " << c.width << "x" << c.height << " orientation " << c.orientation
         << (c.resize ? " fitted to " + std::to_string(c.size) : std::string(" at its own size"));
}

class DecodeSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DecodeSize, FollowsTheFitAndOrientationRules) {
    const SizeCase c = GetParam();
    TempDir dir;
    const std::string exif = orientation_exif(c.orientation);
    // The imaging route needs a FakeImaging installed for the decode; both live in optionals so
    // the other routes install nothing. scoped is declared after fake, so it is destroyed first,
    // while the FakeImaging it was given still exists.
    std::optional<FakeImaging> fake;
    std::optional<platform::ScopedImaging> scoped;
    fs::path path;
    const std::string route = c.route;
    if (route == "png") {
        path = dir / "photo.png";
        testing::write_file(path, testing::png_bytes(testing::solid(c.width, c.height, 9, 99, 199), exif));
    } else if (route == "jpeg") {
        path = dir / "photo.jpg";
        testing::write_file(path, testing::flat_jpeg_bytes(c.width, c.height, exif));
    } else if (route == "imaging") {
        path = dir / "photo.heic";
        testing::write_file(path, testing::jpeg_bytes(testing::solid(8, 8, 1, 2, 3), exif));
        // The file holds an 8 x 8 JPEG only to carry the EXIF orientation. The pixels come from
        // the FakeImaging, which is set up with frame size c.width x c.height and paint_numbered.
        fake.emplace(platform::FrameSize{c.width, c.height}, paint_numbered);
        scoped.emplace(*fake);
    } else {
        // A raw file keeps its orientation in IFD0 beside the JPEG preview, so this route passes
        // c.orientation there rather than through the EXIF block.
        path = dir / "photo.nef";
        testing::write_file(path, tiff_raw_with_preview(testing::flat_jpeg_bytes(c.width, c.height), c.orientation));
    }
    // resize = false keeps the upright stored size whatever c.size holds; resize = true fits the
    // upright image into a c.size square.
    const auto image = decode_image(path, c.resize, c.size);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.expected_width);
    EXPECT_EQ(image->height, c.expected_height);
    EXPECT_EQ(image->reduced, c.reduced);
    // Four bytes a pixel with no row padding: 256 x 171 gives 175,104 bytes.
    EXPECT_EQ(image->pixels.size(), std::size_t{c.expected_width} * c.expected_height * 4);
}

// Worked cases: 300 x 200 into 256 gives a height of 200 * 256 / 300 = 170.7, rounded to 171. 97 x
// 61 turned by 5 is 61 x 97 upright, so it becomes 1000 * 61 / 97 = 628.9, rounded to 629, by
// 1000. reduced is true whenever the result's size differs from the upright stored size, enlarging
// included (100 x 80 to 256 x 205). It is false when the sizes match (640 x 480 into 640), and a
// square of 0 gives 1 x 1.
INSTANTIATE_TEST_SUITE_P(
    Routes, DecodeSize,
    ::testing::Values(
        // The library route fits into the square, enlarging small images.
        SizeCase{"png", 300, 200, 1, true, 256, 256, 171, true}, SizeCase{"png", 100, 80, 1, true, 256, 256, 205, true},
        SizeCase{"png", 100, 80, 1, false, 256, 100, 80, false}, SizeCase{"png", 100, 80, 6, true, 256, 205, 256, true},
        SizeCase{"png", 100, 80, 6, false, 0, 80, 100, false}, SizeCase{"jpeg", 6000, 4000, 8, true, 800, 533, 800, true},
        SizeCase{"jpeg", 640, 480, 1, true, 640, 640, 480, false}, SizeCase{"jpeg", 640, 480, 1, true, 0, 1, 1, true},
        SizeCase{"jpeg", 640, 480, 3, true, 100, 100, 75, true}, SizeCase{"jpeg", 97, 61, 5, true, 1000, 629, 1000, true},
        // The imaging component never enlarges; an unknown orientation turns nothing.
        SizeCase{"imaging", 4032, 3024, 1, true, 256, 256, 192, true},
        SizeCase{"imaging", 4032, 3024, 6, true, 256, 192, 256, true},
        SizeCase{"imaging", 4032, 3024, 9, true, 256, 256, 192, true},
        SizeCase{"imaging", 200, 100, 1, true, 256, 200, 100, false},
        SizeCase{"imaging", 200, 100, 8, false, 0, 100, 200, false},
        // A preview is never enlarged either; the largest one at its own size is not reduced.
        SizeCase{"preview", 1620, 1080, 1, true, 256, 256, 171, true},
        SizeCase{"preview", 1620, 1080, 6, false, 0, 1080, 1620, false},
        SizeCase{"preview", 200, 100, 1, true, 256, 200, 100, false}));

// Upright grids of a 3 x 2 image whose stored pixel (x, y) is named by its place.
struct OrientationCase {
    std::uint16_t orientation;
    std::uint32_t width, height;
    std::vector<std::pair<int, int>> places;  // row by row
};

// Built once on first use and shared by reference. Orientations 0, 9 and 262 lie outside 1 to 8
// and expect the stored grid unchanged; 5 to 8 swap the sides to 2 x 3. For 6, upright (0, 0)
// comes from stored (0, 1), the bottom-left pixel, as a clockwise quarter turn places it.
const std::vector<OrientationCase>& orientation_cases() {
    static const std::vector<OrientationCase> cases = {
        {1, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {2, 3, 2, {{2, 0}, {1, 0}, {0, 0}, {2, 1}, {1, 1}, {0, 1}}},
        {3, 3, 2, {{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}}},
        {4, 3, 2, {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}},
        {5, 2, 3, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        {6, 2, 3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}, {2, 1}, {2, 0}}},
        {7, 2, 3, {{2, 1}, {2, 0}, {1, 1}, {1, 0}, {0, 1}, {0, 0}}},
        {8, 2, 3, {{2, 0}, {2, 1}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}},
        {0, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {9, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
        {262, 3, 2, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}},
    };
    return cases;
}

// Checks the size, then each upright place in row order: index i is column i % width and row i /
// width. Each place must hold the colour paint_numbered gives the stored pixel named in c.places.
void expect_places(const DecodedImage& image, const OrientationCase& c, const std::string& route) {
    ASSERT_EQ(image.width, c.width) << route << " orientation " << c.orientation;
    ASSERT_EQ(image.height, c.height) << route << " orientation " << c.orientation;
    // No case is fitted, so none may be marked reduced.
    EXPECT_FALSE(image.reduced);
    for (std::uint32_t i = 0; i < c.places.size(); ++i) {
        const auto [x, y] = c.places[i];
        const std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), 7, 255};
        EXPECT_EQ(testing::pixel_at(image.pixels, image.width, i % c.width, i / c.width), expected)
            << route << " orientation " << c.orientation << " at " << i;
    }
}

TEST(DecodeOrientation, EveryValueTurnsThePixelsOnceInEveryRoute) {
    TempDir dir;
    const testing::Rgba stored = testing::numbered(3, 2);
    for (const OrientationCase& c : orientation_cases()) {
        // Even orientations get a big-endian EXIF block and odd ones a little-endian one, so each
        // byte order is read for several values.
        const std::string exif = orientation_exif(c.orientation, c.orientation % 2 == 0);
        const fs::path png = dir / "o.png";
        testing::write_file(png, testing::png_bytes(stored, exif));
        const fs::path webp = dir / "o.webp";
        testing::write_file(webp, testing::webp_bytes(stored, exif));
        // Both library routes must give the same upright grid from the same EXIF block; the two
        // files are rewritten in every round.
        for (const fs::path& path : {png, webp}) {
            const auto image = decode_image(path, false, 0);
            ASSERT_TRUE(image) << image.error();
            expect_places(*image, c, path.extension().string());
        }
        // libtiff knows the Orientation tag itself; it must not turn the rows a second time.
        if (c.orientation >= 1 && c.orientation <= 8) {
            const fs::path tif = dir / "o.tif";
            testing::write_tiff(tif, stored, c.orientation);
            const auto image = decode_image(tif, false, 0);
            ASSERT_TRUE(image) << image.error();
            expect_places(*image, c, "tiff");
        }
        // The HEIC name sends this decode to the imaging component. FakeImaging paints a 3 x 2
        // numbered frame that carries no orientation, so only the EXIF block in the file can
        // supply the turn the places expect.
        const fs::path heic = dir / "o.heic";
        testing::write_file(heic, testing::jpeg_bytes(testing::solid(8, 8, 1, 2, 3), exif));
        FakeImaging fake({3, 2}, paint_numbered);
        platform::ScopedImaging scoped(fake);
        const auto image = decode_image(heic, false, 0);
        ASSERT_TRUE(image) << image.error();
        expect_places(*image, c, "imaging");
    }
}

// Every pixel of a quarter-turned image lands where its orientation puts it: in the blocks of
// 4 x 4 the turn moves at once and at the edges around them.
TEST(DecodeOrientation, QuarterTurnsPutEveryPixelInItsPlace) {
    // Both sizes leave a remainder beside whole 4 x 4 blocks: 9 x 7 is 2 by 1 blocks with 1 and 3
    // pixels over, and 70 x 67 is 17 by 16 blocks with 2 and 3 over.
    for (const auto& [w, h] : {std::pair{9u, 7u}, std::pair{70u, 67u}}) {
        DecodedImage stored;
        stored.width = w;
        stored.height = h;
        for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
                // Each pixel holds its x in red and its y in blue, with fixed green and alpha;
                // since x and y stay below 256, every pixel of both sizes is distinct.
                stored.pixels.insert(stored.pixels.end(), {static_cast<std::uint8_t>(x), 1, static_cast<std::uint8_t>(y), 2});
            }
        }
        // Where the stored pixel shown at upright (u, v) comes from.
        const auto source = [&](std::uint16_t orientation, std::uint32_t u, std::uint32_t v) {
            // Gives the source for upright (u, v) of the turned image, which is h wide and w high.
            // With w = 9, h = 7 and orientation 6, upright (0, 0) comes from stored (0, 6), the
            // bottom-left pixel. Orientation 8 takes the default branch.
            switch (orientation) {
            case 5: return std::pair{v, u};
            case 6: return std::pair{v, h - 1 - u};
            case 7: return std::pair{w - 1 - v, h - 1 - u};
            default: return std::pair{w - 1 - v, u};
            }
        };
        // Only the quarter turns, 5 to 8, swap width and height, which the two ASSERT_EQ lines
        // check first.
        for (std::uint16_t orientation = 5; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", orientation " + std::to_string(orientation));
            DecodedImage image = stored;
            apply_orientation(image, orientation);
            ASSERT_EQ(image.width, h);
            ASSERT_EQ(image.height, w);
            int misplaced = 0;
            for (std::uint32_t v = 0; v < w; ++v) {
                for (std::uint32_t u = 0; u < h; ++u) {
                    const auto [x, y] = source(orientation, u, v);
                    // pixel_at with row length h reads the turned image and with w the stored one;
                    // each mismatch adds one through the bool-to-int conversion.
                    misplaced += testing::pixel_at(image.pixels, h, u, v) != testing::pixel_at(stored.pixels, w, x, y);
                }
            }
            EXPECT_EQ(misplaced, 0);
        }
    }
}

// The JPEG decoder turns its rows as they come (a large image's on a second thread, while the
// next rows decode): the result is the upright image of a plain decode, exactly, at full size;
// fitted, up to the rounding of the resampling.
TEST(DecodeOrientation, JpegsComeOutAsAPlainDecodeTurned) {
    // Wider than a tile of the turn and not a whole number of bands high; small and large.
    for (const auto& [width, height] : {std::pair{150u, 37u}, std::pair{1280u, 900u}}) {
        SCOPED_TRACE(width);
        TempDir dir;
        const testing::Rgba stored = testing::ramp(width, height);
        // Each orientation gets its own file name. Every fitted decode uses a 40-pixel square.
        const auto decode = [&](std::uint16_t orientation, bool resize) {
            const fs::path path = dir / ("o" + std::to_string(orientation) + ".jpg");
            testing::write_file(path, testing::jpeg_bytes(stored, orientation_exif(orientation)));
            auto image = decode_image(path, resize, 40);
            EXPECT_TRUE(image) << image.error();
            // A failed decode is reported just above and yields an empty image here, which the
            // size checks below then catch.
            return image.value_or(DecodedImage{});
        };
        // The reference is the upright decode turned afterwards by apply_orientation; orientation
        // 1 gives that plain decode, both at full size and fitted.
        const DecodedImage plain = decode(1, false);
        const DecodedImage plain_fitted = decode(1, true);
        for (std::uint16_t orientation = 2; orientation <= 8; ++orientation) {
            SCOPED_TRACE(orientation);
            DecodedImage expected = plain;
            apply_orientation(expected, orientation);
            const DecodedImage full = decode(orientation, false);
            EXPECT_EQ(full.width, expected.width);
            EXPECT_EQ(full.height, expected.height);
            // At full size the turned decode must match byte for byte.
            EXPECT_TRUE(full.pixels == expected.pixels);
            EXPECT_FALSE(full.reduced);

            DecodedImage expected_fitted = plain_fitted;
            apply_orientation(expected_fitted, orientation);
            const DecodedImage fitted = decode(orientation, true);
            ASSERT_EQ(fitted.width, expected_fitted.width);
            ASSERT_EQ(fitted.height, expected_fitted.height);
            EXPECT_TRUE(fitted.reduced);
            // Takes the largest difference of any channel of any pixel between the fitted decode
            // and the fitted plain decode turned afterwards; at most one step of 255 is allowed.
            int worst = 0;
            for (std::size_t i = 0; i < fitted.pixels.size(); ++i) {
                worst = std::max(worst, std::abs(int{fitted.pixels[i]} - int{expected_fitted.pixels[i]}));
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// A decode that fails once the turning has begun (the scan names Huffman tables the file never
// defines, found when decoding starts) reports libjpeg's error; the turning thread is stopped.
TEST(DecodeOrientation, ATurnedJpegThatFailsAfterItsHeaderReportsTheError) {
    TempDir dir;
    std::string bytes = testing::jpeg_bytes(testing::ramp(1280, 900), orientation_exif(6));
    // find returns the first FF DA pair, taken here as the first scan's marker.
    const std::size_t scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    // In the scan header the marker is followed by a two-byte length, then the component count at
    // scan + 4, then two bytes per component: its selector and its DC/AC table byte.
    const auto components = static_cast<std::size_t>(static_cast<unsigned char>(bytes[scan + 4]));
    // Setting each component's table byte to 0x33 selects DC table 3 and AC table 3, which the
    // file never defines; the headers still parse, so the error appears only once decoding starts.
    for (std::size_t i = 0; i < components; ++i) bytes[scan + 6 + 2 * i] = '\x33';
    const fs::path path = dir.write("broken.jpg", bytes);
    // Three runs in a row must each give the same error, so a failed decode leaves nothing behind
    // that changes the next one.
    for (int run = 0; run < 3; ++run) {
        const auto image = decode_image(path, false, 0);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), "Huffman table 0x03 was not defined");
    }
}

TEST(DecodeCentre, TheCentreSquareIsTheFullDecodesCentreInEveryOrientation) {
    // A picture whose colour changes from every pixel to the next, so that each pixel of the
    // square depends on its neighbours' chroma as the full decode sees them. Sides that are not
    // whole blocks, a square smaller than the image and one larger than a side; every subsampling,
    // progressive scans and restart markers.
    TempDir dir;
    struct Size {
        std::uint32_t width, height, side;
    };
    // Each entry is stored width, height and square side. With 150 x 97 and 120 the side passes
    // the height, so the square keeps all 97 rows. With 61 x 203 and 64 the side passes the width,
    // and 600 x 397 with 256 leaves an odd margin of 141 rows to split; quarter turns swap these
    // sides.
    const Size sizes[] = {{600, 397, 256}, {150, 97, 120}, {61, 203, 64}, {333, 211, 101}, {576, 320, 256}};
    const struct {
        const char* name;
        testing::JpegCoding coding;
    } codings[] = {
        {"4:2:0", {}},
        {"4:2:2", {.h_samp = 2, .v_samp = 1}},
        {"4:4:4", {.h_samp = 1, .v_samp = 1}},
        {"4:4:0", {.h_samp = 1, .v_samp = 2}},
        {"4:2:0 progressive", {.progressive = true}},
        {"4:2:2 progressive", {.h_samp = 2, .v_samp = 1, .progressive = true}},
        {"4:2:0 restart every MCU row", {.restart_rows = 1}},
    };
    for (const Size& c : sizes) {
        const testing::Rgba stored = testing::textured(c.width, c.height);
        for (const auto& coding : codings) {
            for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
                SCOPED_TRACE(std::string(coding.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                             " side " + std::to_string(c.side) + " orientation " + std::to_string(orientation));
                const fs::path path = dir / "centre.jpg";
                testing::write_file(path, testing::jpeg_bytes(stored, coding.coding, orientation_exif(orientation)));
                const auto full = decode_image(path, false, 0);
                // library_decode_centre must return the square of side c.side at the middle of the
                // upright image, with the full upright size in full_width and full_height matching
                // the full decode.
                const auto centre = library_decode_centre(path, c.side);
                ASSERT_TRUE(full && centre);
                EXPECT_EQ(centre->full_width, full->width);
                EXPECT_EQ(centre->full_height, full->height);
                // The square is cut to a side of the image when it is larger: upright 150 x 97
                // with 120 gives 120 x 97.
                ASSERT_EQ(centre->width, std::min(c.side, full->width));
                ASSERT_EQ(centre->height, std::min(c.side, full->height));
                // The square must be centred to within one pixel. With a full width of 600 and 256
                // columns, left = 172 gives 2 * 172 + 256 = 600; with 397 rows, top = 70 or 71
                // gives 396 or 398, both within 1.
                EXPECT_LE(std::abs(int(2 * centre->left + centre->width) - int(full->width)), 1);
                EXPECT_LE(std::abs(int(2 * centre->top + centre->height) - int(full->height)), 1);
                std::size_t differing = 0;
                for (std::uint32_t y = 0; y < centre->height; ++y) {
                    const std::uint8_t* got = centre->pixels.data() + std::size_t{y} * centre->width * 4;
                    const std::uint8_t* want =
                        full->pixels.data() + (std::size_t{centre->top + y} * full->width + centre->left) * 4;
                    for (std::uint32_t x = 0; x < centre->width; ++x) {
                        // Counts whole pixels whose four bytes differ from the full decode at the
                        // same place; no difference is allowed in any coding or orientation.
                        differing += !std::equal(got + x * 4, got + x * 4 + 4, want + x * 4);
                    }
                }
                EXPECT_EQ(differing, 0u);
            }
        }
    }
    // Other formats have no cheap centre.
    const fs::path png = dir / "a.png";
    testing::write_file(png, testing::png_bytes(testing::ramp(40, 30)));
    // For a PNG, library_decode_centre returns the error centre_unavailable_error instead of an
    // image.
    EXPECT_EQ(library_decode_centre(png, 16).error(), centre_unavailable_error);
}

// The 100 % view's square stands in for the full image: where the full decode refuses a file, the
// square is refused with its words (a header that claims 65500 x 65500 pixels once gave a grey
// square). A progressive file's coefficients for the whole image pass the memory limit in every
// decode, which then says so as the full decode does, in the upright size.
TEST(DecodeCentre, WhatTheFullDecodeRefusesHasTheSameErrorEverywhere) {
    TempDir dir;
    const testing::Rgba small = testing::textured(32, 32);
    const struct {
        const char* name;
        std::uint16_t width, height, orientation;
        bool progressive, header_only;
        const char* error;
    } cases[] = {
        {"header only", 65500, 65500, 1, false, true,
         "An image of 65500 x 65500 pixels exceeds the decoding memory limit of 512 MiB"},
        {"header only, turned", 60000, 50000, 6, false, true,
         "An image of 50000 x 60000 pixels exceeds the decoding memory limit of 512 MiB"},
        {"progressive, turned", 24000, 20000, 6, true, false,
         "An image of 20000 x 24000 pixels exceeds the decoding memory limit of 512 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "claims.jpg";
        // A 32 x 32 image is coded and then given a claimed size by claiming_size, so the file
        // stays small while its header asks for a huge image.
        const std::string jpeg =
            testing::jpeg_bytes(small, testing::JpegCoding{.progressive = c.progressive}, orientation_exif(c.orientation));
        testing::write_file(path, claiming_size(jpeg, c.width, c.height, c.header_only));
        // 65500 x 65500 pixels at four bytes is about 17.2 GB, far past 512 MiB. For orientation 6
        // the message gives the upright size, 50000 x 60000, not the stored 60000 x 50000.
        const auto full = decode_image(path, false, 0);
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error(), c.error);
        // The centre decode, asked for a 2048 square far inside the claimed size, must refuse with
        // the very same text rather than return a square.
        const auto centre = library_decode_centre(path, 2048);
        ASSERT_FALSE(centre);
        EXPECT_EQ(centre.error(), c.error);
        // Only the progressive file keeps its coded data; a decode fitted into 1920 must also be
        // refused with the same text.
        if (c.progressive) {
            const auto fitted = decode_image(path, true, 1920);
            ASSERT_FALSE(fitted);
            EXPECT_EQ(fitted.error(), c.error);
        }
    }
}

TEST(DecodeOrientation, AQuarterTurnNeedsNoSecondImage) {
    TempDir dir;
    const fs::path path = dir / "turned.jpg";
    testing::write_file(path, testing::jpeg_bytes(testing::ramp(2400, 1600), orientation_exif(6)));
    std::expected<DecodedImage, std::string> image;
    // The decoded image is assigned to `image`, declared outside the lambda, so its pixel buffer
    // is still counted in the peak growth.
    const std::uint64_t growth = testing::peak_growth([&] { image = decode_image(path, false, 0); });
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 1600u);
    const std::uint64_t pixel_bytes = image->pixels.size();
    // The 2400 x 1600 image turned to 1600 x 2400 holds 15,360,000 bytes. Growth must stay below
    // 1.5 times that, 23,040,000, which a second full-size buffer for the turn would pass by
    // itself.
    EXPECT_LT(growth, pixel_bytes * 3 / 2) << "pixels " << pixel_bytes;
}

TEST(DecodeImaging, BudgetAllowsExactly128MiPixels) {
    TempDir dir;
    const fs::path path = dir.write("huge.avif", "stands for the image the fake decodes");
    {
        // 16384 x 8192 is 134,217,728 pixels, exactly 128 Mi, and is accepted; fitted into 16 it
        // gives 16 x 8.
        FakeImaging fake({16384, 8192}, paint_numbered);
        platform::ScopedImaging scoped(fake);
        const auto image = decode_image(path, true, 16);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, 16u);
        EXPECT_EQ(image->height, 8u);
        EXPECT_TRUE(image->reduced);
    }
    const std::string budget_error = "Cannot decode " + path.string() +
                                     ". The system may need a compatible image codec: Image exceeds the decoding budget (0x80070057)";
    // One row more (16384 x 8193) passes the budget, and a zero width or height is refused with
    // the same text.
    for (const platform::FrameSize size : {platform::FrameSize{16384, 8193}, platform::FrameSize{0, 10}, platform::FrameSize{10, 0}}) {
        FakeImaging fake(size, paint_numbered);
        platform::ScopedImaging scoped(fake);
        const auto image = decode_image(path, true, 16);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), budget_error);
        // copied staying at zero shows each frame was refused from its size before any pixels were
        // copied.
        EXPECT_EQ(fake.copied, (platform::FrameSize{0, 0})) << "nothing is decoded";
    }
}

TEST(DecodeImaging, ScalesEvenWhenTheSizeStays) {
    TempDir dir;
    const fs::path path = dir.write("small.heic", "stands for the image the fake decodes");
    FakeImaging fake({200, 100}, paint_numbered);
    platform::ScopedImaging scoped(fake);
    ASSERT_TRUE(decode_image(path, true, 256));
    // The 200 x 100 frame is not enlarged into 256, yet it is still copied at its own 200 x 100,
    // as copied shows.
    EXPECT_EQ(fake.copied, (platform::FrameSize{200, 100}));
}

TEST(DecodeErrors, TextsNameTheCause) {
    TempDir dir;
    const std::string prefix = ". The system may need a compatible image codec: ";
    const fs::path missing_jpeg = dir / "missing.jpg";
    const fs::path missing_heic = dir / "missing.heic";
    const fs::path not_heif = dir.write("text.heic", "this is not an image at all");
    // 4096 bytes of 'x' under a raw name have no TIFF structure and so no preview to fall back on.
    const fs::path raw_without_preview = dir.write("garbage.nef", std::string(4096, 'x'));
    const fs::path unknown = dir.write("notes.xyz", "plain text, no image");
    // A directory with an image extension must fail when it is read, with the system's own text.
    fs::create_directory(dir / "folder.jpg");
    const std::string not_found = "No imaging component can decode this file (0x88982F50)";

    // Files sent to the imaging component fail with the "Cannot decode <path>" prefix and the
    // codec hint; the library route gives the system error text alone.
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {missing_jpeg, "No such file or directory (os error 2)"},
        {missing_heic, "Cannot decode " + missing_heic.string() + prefix + "No such file or directory (os error 2)"},
        {not_heif, "Cannot decode " + not_heif.string() + prefix + not_found},
        // Without a preview a raw file reports the imaging component's error, not the preview's.
        {raw_without_preview, "Cannot decode " + raw_without_preview.string() + prefix + not_found},
        {unknown, "The image format could not be determined"},
        {dir / "folder.jpg", "Is a directory (os error 21)"},
    };
    // The empty files are added after the fixed cases, each written with no bytes at all.
    std::vector<std::pair<fs::path, std::string>> all = cases;
    // An empty file is named as such whatever its extension says, not as a broken file of it.
    for (const char* name : {"empty.jpg", "empty.png", "empty.gif", "empty.heic", "empty.nef", "empty.xyz"}) {
        all.emplace_back(dir.write(name, ""), "The file is empty");
    }
    // Every case is decoded with a fit into 256 and must fail with exactly its text.
    for (const auto& [path, text] : all) {
        const auto image = decode_image(path, true, 256);
        ASSERT_FALSE(image) << path;
        EXPECT_EQ(image.error(), text);
    }
}

TEST(DecodeErrors, InvalidUtf8InThePathBecomesAReplacementCharacter) {
    TempDir dir;
    // 0xFF never appears in UTF-8, so this path is not valid UTF-8. The error must show that byte
    // as U+FFFD, encoded EF BF BD, and keep the rest of the path.
    const fs::path path = dir / std::string("bad\xFF.heic");
    const auto image = decode_image(path, false, 0);
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find((dir / "bad\xEF\xBF\xBD.heic").string()), std::string::npos) << image.error();
}

TEST(DecodeErrors, AFifoNeverBlocks) {
    TempDir dir;
    const fs::path fifo = dir / "pipe.jpg";
    // mkfifo makes a named pipe. A plain blocking open for reading waits until a writer appears,
    // and none ever does, so the test ends only if each call declines the pipe.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto image = decode_image(fifo, true, 256);
    ASSERT_FALSE(image);
    // The decode gives the EINVAL text, probe_aspect gives no aspect, and exif_orientation falls
    // back to 1.
    EXPECT_EQ(image.error(), "Invalid argument (os error 22)");
    EXPECT_FALSE(probe_aspect(fifo));
    EXPECT_EQ(exif_orientation(fifo), 1);
    const fs::path raw_fifo = dir / "pipe.dng";
    ASSERT_EQ(mkfifo(raw_fifo.c_str(), 0600), 0);
    // The .dng name takes the raw route, which must decline the pipe as well.
    EXPECT_FALSE(decode_image(raw_fifo, true, 256));
}

TEST(DecodeLibrary, ContentDecidesOverTheExtension) {
    TempDir dir;
    const testing::Rgba stored = testing::numbered(3, 2);
    // PNG bytes under a .jpg name and BMP bytes under a .gif name, both lossless, must decode to
    // exactly the stored pixels.
    const fs::path png_as_jpeg = dir.write("photo.jpg", testing::png_bytes(stored));
    const auto image = decode_image(png_as_jpeg, false, 0);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->pixels, stored.pixels);
    const fs::path bmp_as_gif = dir.write("photo.gif", testing::bmp_bytes(stored));
    const auto bmp = decode_image(bmp_as_gif, false, 0);
    ASSERT_TRUE(bmp) << bmp.error();
    EXPECT_EQ(bmp->pixels, stored.pixels);
}

TEST(DecodeLibrary, ReducedJpegDiffersFromAFullDecodeByRoundingOnly) {
    TempDir dir;
    const fs::path path = dir.write("ramp.jpg", testing::jpeg_bytes(testing::ramp(1200, 800), {}, 95));
    // 1200 x 800 fitted into 150 gives 150 x 100. The full decode is then scaled to that size with
    // scale_image, and no channel may differ from the reduced decode by more than 3.
    const auto reduced = decode_image(path, true, 150);
    auto full = decode_image(path, false, 0);
    ASSERT_TRUE(reduced && full);
    ASSERT_TRUE(scale_image(*full, {reduced->width, reduced->height}));
    ASSERT_EQ(reduced->pixels.size(), full->pixels.size());
    int worst = 0;
    // The uint8_t operands are promoted to int before subtracting, so the difference can be
    // negative and std::abs receives an int.
    for (std::size_t i = 0; i < full->pixels.size(); ++i) worst = std::max(worst, std::abs(full->pixels[i] - reduced->pixels[i]));
    EXPECT_LE(worst, 3);
}

TEST(DecodeLibrary, GifFirstFrameKeepsTransparency) {
    TempDir dir;
    const testing::Rgba stored = testing::numbered(4, 3);
    const fs::path path = dir / "frame.gif";
    testing::write_gif(path, stored, 0);
    const auto image = decode_image(path, false, 0);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, 4u);
    // The top-left pixel must come out fully transparent, all four bytes zero, while pixel (3, 2)
    // keeps its stored colour.
    EXPECT_EQ(testing::pixel_at(image->pixels, 4, 0, 0), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(testing::pixel_at(image->pixels, 4, 3, 2), testing::pixel_at(stored.pixels, 4, 3, 2));
}

// A reduced picture of a large GIF screen is composed on a sampled grid no smaller than the
// picture: a 4000 x 3000 screen whose left half is red, and an 11000 x 11000 one (484 MB whole)
// holding a 1 x 1 frame, cost a fraction of their screen's memory at the grid's and the
// viewer's sizes. The picture is still the screen's.
TEST(DecodeLibrary, AReducedGifIsComposedNoLargerThanThePictureNeeds) {
    TempDir dir;
    const fs::path half = dir / "half.gif";
    // The screen is 4000 x 3000, and its one frame covers the left 2000 x 3000 with palette index
    // 1 throughout; no frame covers the right half.
    testing::write_gif(half, 4000, 3000,
                       {testing::GifFrame{.width = 2000, .height = 3000, .indices = std::vector<std::uint8_t>(2000 * 3000, 1)}});
    const fs::path huge = dir / "huge.gif";
    // An 11000 x 11000 screen, 484,000,000 bytes at four a pixel, whose only frame is a default
    // GifFrame placed at (5000, 5000).
    testing::write_gif(huge, 11000, 11000, {testing::GifFrame{.left = 5000, .top = 5000}});
    const struct {
        fs::path path;
        std::uint32_t size, width, height;
        std::uint64_t growth;
    } cases[] = {{half, 256, 256, 192, 16 << 20}, {half, 1920, 1920, 1440, 40 << 20},
                 {huge, 256, 256, 256, 16 << 20}, {huge, 1920, 1920, 1920, 64 << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string() + " at " + std::to_string(c.size));
        std::expected<DecodedImage, std::string> image;
        const std::uint64_t growth = testing::peak_growth([&] { image = decode_image(c.path, true, c.size); });
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_TRUE(image->reduced);
        EXPECT_LT(growth, c.growth);
        if (c.path == half) {
            // At a quarter of the width the left half shows as opaque red; at three quarters the
            // uncovered right half is fully transparent.
            EXPECT_EQ(testing::pixel_at(image->pixels, c.width, c.width / 4, c.height / 2), (std::vector<std::uint8_t>{255, 0, 0, 255}));
            EXPECT_EQ(testing::pixel_at(image->pixels, c.width, c.width * 3 / 4, c.height / 2), (std::vector<std::uint8_t>{0, 0, 0, 0}));
        }
    }
}

// Every pixel of a GIF row is decoded, on the screen or not: a first image of 65535 x 2100
// pixels on a screen of 100 x 2100 (a file of about 100 KB) is refused before its rows are
// decoded, as an image of that size would be.
TEST(DecodeLibrary, AGifImageFarWiderThanItsScreenIsRefusedUndecoded) {
    TempDir dir;
    const fs::path path = dir / "wide.gif";
    int error = 0;
    // giflib's writer is used directly so the image can be wider than its screen: a 100 x 2100
    // screen, a two-colour palette and background index 0.
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[2] = {{0, 0, 0}, {255, 0, 0}};
    ColorMapObject* palette = GifMakeMapObject(2, colours);
    EGifPutScreenDesc(gif, 100, 2100, 1, 0, palette);
    GifFreeMapObject(palette);
    // The image descriptor at (0, 0) is 65535 x 2100, not interlaced, with no local palette; each
    // of the 2100 rows is written as 65535 pixels of index 1.
    EGifPutImageDesc(gif, 0, 0, 65535, 2100, false, nullptr);
    std::vector<GifPixelType> row(65535, 1);
    for (int y = 0; y < 2100; ++y) EGifPutLine(gif, row.data(), 65535);
    ASSERT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    for (const bool resize : {true, false}) {
        const auto image = decode_image(path, resize, 256);
        ASSERT_FALSE(image);
        // 65535 x 2100 x 4 is 550,494,000 bytes, just past the 536,870,912 of 512 MiB, so the
        // image is refused in both modes.
        EXPECT_EQ(image.error(), "An image of 65535 x 2100 pixels exceeds the decoding memory limit of 512 MiB");
    }
}

// BMP layouts written byte by byte: header fields, palette and rows.
std::string le16(std::uint16_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
// Little-endian, low half first, as BMP stores every field.
std::string le32(std::uint32_t v) { return le16(static_cast<std::uint16_t>(v)) + le16(static_cast<std::uint16_t>(v >> 16)); }

// Builds a BMP from a 14-byte file header and a 40-byte info header, then `extra` (palette or
// masks), then the rows as given; a negative height marks top-down rows.
std::string bmp(std::int32_t height, std::uint16_t bits, std::uint32_t compression, const std::string& extra,
                const std::string& rows, std::uint32_t width = 2) {
    // Depths of 8 bits or fewer declare two palette colours; larger depths declare none.
    const std::uint32_t colours = bits <= 8 ? 2 : 0;
    // The info header in order: its size 40, width, height, one plane, bit depth, compression,
    // then image size, both resolutions, colours used and important colours, of which only colours
    // used is nonzero.
    const std::string info = le32(40) + le32(width) + le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bits) +
                             le32(compression) + le32(0) + le32(0) + le32(0) + le32(colours) + le32(0);
    // The pixel offset follows the headers and extra: 14 + 40 + 8 = 62 with a two-entry palette.
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + extra.size());
    // The file size field is the offset plus the rows, such as 62 + 8 = 70; the two reserved
    // 16-bit fields are written as one zero 32-bit value.
    return "BM" + le32(offset + static_cast<std::uint32_t>(rows.size())) + le32(0) + le32(offset) + info + extra + rows;
}

TEST(DecodeLibrary, BmpLayouts) {
    TempDir dir;
    // BMP palette entries are blue, green, red, reserved, so index 0 is red and index 1 blue.
    const std::string palette = std::string("\x00\x00\xFF\x00", 4) + std::string("\xFF\x00\x00\x00", 4);  // red, blue
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::uint8_t> top_left, top_right, bottom_left;
    };
    // Rows pad to four bytes. In 8-bit top-down, stored row 00 01 is red, blue on top and 01 00 is
    // blue, red below. In 1-bit bottom-up, the first stored row is the bottom: 0x80 sets the left
    // bit, giving blue, red, and 0x40 gives red, blue on top. In 5-5-5, 0x7C00 is full red and
    // 0x001F full blue. Compression 6 reads the four masks, so bytes 0A 14 1E 80 give 10, 20, 30
    // with alpha 128.
    const std::vector<Case> cases = {
        {"8-bit top-down", bmp(-2, 8, 0, palette, std::string("\x00\x01\x00\x00\x01\x00\x00\x00", 8)),
         {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}},
        {"1-bit bottom-up", bmp(2, 1, 0, palette, std::string("\x80\x00\x00\x00\x40\x00\x00\x00", 8)),
         {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}},
        {"16-bit 5-5-5", bmp(1, 16, 0, "", std::string("\x00\x7C\x1F\x00", 4)), {255, 0, 0, 255}, {0, 0, 255, 255},
         {255, 0, 0, 255}},
        {"32-bit fields with alpha", bmp(1, 32, 6, le32(0xFF) + le32(0xFF00) + le32(0xFF0000) + le32(0xFF000000),
                                         std::string("\x0A\x14\x1E\x80\x01\x02\x03\xFF", 8)),
         {10, 20, 30, 128}, {1, 2, 3, 255}, {10, 20, 30, 128}},
    };
    for (const Case& c : cases) {
        const fs::path path = dir.write("layout.bmp", c.bytes);
        const auto image = decode_image(path, false, 0);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        EXPECT_EQ(testing::pixel_at(image->pixels, image->width, 0, 0), c.top_left) << c.name;
        EXPECT_EQ(testing::pixel_at(image->pixels, image->width, 1, 0), c.top_right) << c.name;
        EXPECT_EQ(testing::pixel_at(image->pixels, image->width, 0, image->height - 1), c.bottom_left) << c.name;
    }
    // Compression 4 marks JPEG data inside the BMP, which is refused outright.
    const fs::path jpeg_inside = dir.write("jpeg.bmp", bmp(1, 8, 4, palette, std::string(4, '\0')));
    EXPECT_EQ(decode_image(jpeg_inside, false, 0).error(), "Compressed BMP files are not supported");
    // A 24-bit row two pixels wide takes 6 bytes, padded to 8, so four rows need 32 bytes; only 8
    // are given.
    const fs::path short_rows = dir.write("short.bmp", bmp(4, 24, 0, "", std::string(8, '\0')));
    const auto truncated = decode_image(short_rows, false, 0);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "The BMP file is truncated");
}

// Run-length encoded BMPs, each row as the letters of its colours: R, G, B, W for palette
// indices 0 to 3, K for an index beyond the table, '.' for a pixel the runs skip (transparent).
std::vector<std::string> colour_rows(const DecodedImage& image) {
    // Names each pixel by a letter, top row first; a colour matching no entry gives '?', so an
    // unexpected value shows in the failure.
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto p = testing::pixel_at(image.pixels, image.width, x, y);
            const std::vector<std::pair<char, std::vector<std::uint8_t>>> names = {
                {'R', {255, 0, 0, 255}}, {'G', {0, 255, 0, 255}}, {'B', {0, 0, 255, 255}},
                {'W', {255, 255, 255, 255}}, {'K', {0, 0, 0, 255}}, {'.', {0, 0, 0, 0}}};
            char name = '?';
            for (const auto& [letter, value] : names) {
                if (value == p) name = letter;
            }
            row += name;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string rle_bmp(std::int32_t height, std::uint16_t bits, std::uint32_t width, const std::string& runs) {
    // BMP compression 1 is RLE8 and 2 is RLE4; the image size field carries the number of run
    // bytes.
    const std::uint32_t compression = bits == 8 ? 1 : 2;
    // Four palette entries as little-endian 32-bit values: 0xFF0000 is stored 00 00 FF 00, red,
    // followed by green, blue and white.
    const std::string palette = le32(0xFF0000) + le32(0x00FF00) + le32(0x0000FF) + le32(0xFFFFFF);
    const std::string info = le32(40) + le32(width) + le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bits) +
                             le32(compression) + le32(static_cast<std::uint32_t>(runs.size())) + le32(0) + le32(0) +
                             le32(4) + le32(0);
    // 14 + 40 + 16 palette bytes = 70, where the runs begin.
    const auto offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
    return "BM" + le32(offset + static_cast<std::uint32_t>(runs.size())) + le32(0) + le32(offset) + info + palette + runs;
}

// Turns small numbers into raw bytes; values above 127 wrap into char.
std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) out += static_cast<char>(v);
    return out;
}

TEST(DecodeLibrary, RunLengthEncodedBmps) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> rows;  // top row first
    };
    // In the first case, {3, 0} paints three of index 0 on the bottom row. Next, {0, 3, 1, 2, 3}
    // gives three absolute pixels, of which only G and B fit the width of 5, and a 0 pads the
    // three bytes to an even count. {0, 0} ends the line, {2, 3} paints WW on the top row, and {0,
    // 1} ends the bitmap. In the second case, {0, 2, 2, 1} moves from x = 1 to x = 3 and one row
    // up, where the run of nine blues keeps only one.
    const std::vector<Case> cases = {
        {"RLE8 runs, absolute pixels with padding, end of line and end of bitmap",
         rle_bmp(2, 8, 5, bytes_of({3, 0, 0, 3, 1, 2, 3, 0, 0, 0, 2, 3, 0, 1})), {"WW...", "RRRGB"}},
        {"RLE8 delta skips right and up; a run past the row's end is cut",
         rle_bmp(3, 8, 4, bytes_of({1, 1, 0, 2, 2, 1, 9, 2, 0, 0, 0, 1})), {"....", "...B", "G..."}},
        {"RLE8 index beyond the table; top-down rows",
         rle_bmp(-2, 8, 2, bytes_of({1, 200, 1, 1, 0, 0, 2, 3, 0, 1})), {"KG", "WW"}},
        {"RLE4 runs alternate nibbles; absolute nibbles with padding",
         rle_bmp(2, 4, 5, bytes_of({5, 0x12, 0, 0, 0, 3, 0x30, 0x20, 0, 1})), {"WRB..", "GBGBG"}},
        {"RLE4 absolute nibbles in an odd number of bytes pad to a 16-bit boundary",
         rle_bmp(1, 4, 4, bytes_of({0, 5, 0x12, 0x30, 0x00, 0, 0, 1})), {"GBWR"}},
        {"rows end without an end-of-bitmap code", rle_bmp(2, 8, 1, bytes_of({1, 1, 0, 0, 1, 2, 0, 0})), {"B", "G"}},
    };
    // In RLE4, {5, 0x12} paints nibbles 1, 2, 1, 2, 1 as GBGBG. {0, 5, 0x12, 0x30, 0x00} takes
    // five nibbles from three bytes and keeps the four that fit; one pad byte is then skipped
    // before {0, 1}.
    for (const Case& c : cases) {
        const fs::path path = dir.write("rle.bmp", c.bytes);
        const auto image = decode_image(path, false, 0);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        EXPECT_EQ(colour_rows(*image), c.rows) << c.name;
    }

    // Each ends before its data does: rows left unpainted with no end-of-bitmap code, a delta
    // missing its second byte, four absolute pixels given two bytes, or no run bytes at all.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"runs end before the rows", rle_bmp(3, 8, 2, bytes_of({2, 1, 0, 0}))},
        {"delta cut short", rle_bmp(2, 8, 2, bytes_of({0, 2, 1}))},
        {"absolute pixels cut short", rle_bmp(2, 8, 4, bytes_of({0, 4, 1, 2}))},
        {"no runs at all", rle_bmp(2, 8, 2, "")},
    };
    for (const auto& [name, bytes] : broken) {
        const auto image = decode_image(dir.write("broken.bmp", bytes), false, 0);
        ASSERT_FALSE(image) << name;
        EXPECT_EQ(image.error(), "The BMP file is truncated") << name;
    }
    std::string rle24 = rle_bmp(1, 8, 1, bytes_of({0, 1}));
    // Byte 28 is the info header's bit depth (14 file-header bytes plus 14 into the info header);
    // compression stays RLE8, so the depth no longer fits it.
    rle24[28] = 24;  // RLE8 with 24 bits a pixel
    EXPECT_EQ(decode_image(dir.write("depth.bmp", rle24), false, 0).error(), "Unsupported BMP pixel depth");
}

TEST(DecodeLibrary, ATruncatedBmpFailsBeforeItsPixelsAreAllocated) {
    TempDir dir;
    // 11585 x 11585 at 32 bits: just under 512 MiB of pixels claimed by a 54-byte file.
    const fs::path path = dir.write("claim.bmp", bmp(11585, 32, 0, "", "", 11585));
    // The file is the 14 + 40 header bytes and nothing else.
    ASSERT_EQ(fs::file_size(path), 54u);
    std::expected<DecodedImage, std::string> image;
    const std::uint64_t growth = testing::peak_growth([&] { image = decode_image(path, false, 0); });
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "The BMP file is truncated");
    // Growth under 64 MiB shows the refusal came before the pixel buffer was allocated.
    EXPECT_LT(growth, 64ull << 20);
}

// Runs paint at most 255 pixels for two bytes: a file whose runs cannot paint its image fails
// before the image is allocated, unless the image is small; images whose runs fill them decode.
TEST(DecodeLibrary, RunsThatCannotPaintTheirBmpFailBeforeItsPixelsAreAllocated) {
    TempDir dir;
    // 142 bytes, RLE4, claiming 15,204,358 x 3 pixels (174 MiB): 35 runs of 255 pixels, then the
    // end of the bitmap.
    std::string runs;
    // 35 runs of 255 can paint at most 8,925 pixels against the 45,613,074 claimed (182,452,296
    // bytes). The header is 70 bytes and the runs 72, making 142 in all.
    for (int i = 0; i < 35; ++i) runs += bytes_of({255, 0x12});
    runs += bytes_of({0, 1});
    const fs::path claim = dir.write("claim.bmp", rle_bmp(3, 4, 15'204'358, runs));
    ASSERT_EQ(fs::file_size(claim), 142u);
    std::expected<DecodedImage, std::string> image;
    const std::uint64_t growth = testing::peak_growth([&] { image = decode_image(claim, false, 0); });
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "The BMP file is truncated");
    EXPECT_LT(growth, 64ull << 20);

    // A 2100 x 2100 image painted row by row in runs of 255 and the rest; a sparse 1000 x 1000
    // image of one run, small enough to be decoded however little its runs paint.
    std::string rows;
    for (int y = 0; y < 2100; ++y) {
        // Each row takes nine runs of index 2 (blue), eight of 255 and one of 60, then an
        // end-of-line code: 20 bytes a row.
        for (int x = 0; x < 2100; x += 255) rows += bytes_of({std::min(255, 2100 - x), 2});
        rows += bytes_of({0, 0});
    }
    const struct {
        const char* name;
        std::string bytes;
        std::uint32_t width;
        std::vector<std::uint8_t> bottom_left, top_right;
    } filled[] = {
        {"runs paint every pixel", rle_bmp(2100, 8, 2100, rows), 2100, {0, 0, 255, 255}, {0, 0, 255, 255}},
        {"sparse", rle_bmp(1000, 8, 1000, bytes_of({3, 1, 0, 1})), 1000, {0, 255, 0, 255}, {0, 0, 0, 0}},
    };
    // The sparse image paints three greens at the bottom-left and ends the bitmap, so its
    // top-right pixel stays transparent.
    for (const auto& c : filled) {
        const auto decoded = decode_image(dir.write("filled.bmp", c.bytes), false, 0);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        ASSERT_EQ(decoded->width, c.width) << c.name;
        EXPECT_EQ(testing::pixel_at(decoded->pixels, c.width, 0, decoded->height - 1), c.bottom_left) << c.name;
        EXPECT_EQ(testing::pixel_at(decoded->pixels, c.width, c.width - 1, 0), c.top_right) << c.name;
    }
}

TEST(DecodeLibrary, AllocationLimitStopsBeforeAllocating) {
    TempDir dir;
    // A 16384 x 16384 BMP header: 1 GiB of pixels, refused from the header alone.
    const fs::path path = dir.write("huge.bmp", bmp(16384, 24, 0, "", "", 16384));
    const auto image = decode_image(path, false, 0);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "An image of 16384 x 16384 pixels exceeds the decoding memory limit of 512 MiB");
    // Enlarging into a square is bounded the same way.
    const fs::path small = dir.write("small.png", testing::png_bytes(testing::solid(2, 2, 1, 2, 3)));
    // A 2 x 2 image fitted into 20000 would become 20000 x 20000, 1.6 GB at four bytes a pixel,
    // past the same limit.
    EXPECT_FALSE(decode_image(small, true, 20000));
}

TEST(DecodeLibrary, DamagedExifNeverMakesAnImageUndecodable) {
    TempDir dir;
    testing::TiffBuilder tiff;
    // IFD0's offset points far past the end of the EXIF block. The decode still succeeds with no
    // turn, and the aspect stays 3 / 2 = 1.5.
    tiff.set_first_ifd(0xFFFFFF00);  // IFD0 far outside the block
    const fs::path path = dir.write("damaged.png", testing::png_bytes(testing::numbered(3, 2), tiff.bytes()));
    const auto image = decode_image(path, false, 0);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 3u);
    EXPECT_EQ(probe_aspect(path), 1.5f);
}

TEST(DecodeHeif, HeicAndAvifThroughLibheif) {
    TempDir dir;
    for (const bool avif : {false, true}) {
        const fs::path path = dir / (avif ? "photo.avif" : "photo.heic");
        // A 64 x 48 ramp with a big-endian EXIF orientation 6; upright it is 48 x 64, so the
        // aspect is 48 / 64 = 0.75.
        testing::write_heif(path, testing::ramp(64, 48), avif, orientation_exif(6, true));
        EXPECT_EQ(exif_orientation(path), 6);
        EXPECT_FLOAT_EQ(probe_aspect(path).value_or(0), 0.75f);
        const auto full = decode_image(path, false, 0);
        ASSERT_TRUE(full) << full.error();
        EXPECT_EQ(full->width, 48u);
        EXPECT_EQ(full->height, 64u);
        EXPECT_FALSE(full->reduced);
        // Turned once: the ramp's red grows downwards once the left column is on top.
        const auto top = testing::pixel_at(full->pixels, 48, 0, 0);
        const auto bottom = testing::pixel_at(full->pixels, 48, 0, 63);
        EXPECT_LT(top[0] + 60, bottom[0]);
        const auto reduced = decode_image(path, true, 32);
        ASSERT_TRUE(reduced) << reduced.error();
        // 48 x 64 fitted into 32 gives 24 x 32.
        EXPECT_EQ(reduced->width, 24u);
        EXPECT_EQ(reduced->height, 32u);
        EXPECT_TRUE(reduced->reduced);
    }
}

// Quadrants red, black / magenta, blue: after a turn each corner tells where it came from.
testing::Rgba quadrants(std::uint32_t width, std::uint32_t height) {
    // Red is 230 on the left half and 8 on the right, blue 230 on the bottom half and 8 on top,
    // and green stays 8; alpha is left as testing::solid made it.
    testing::Rgba image = testing::solid(width, height, 0, 0, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
            p[0] = x < width / 2 ? 230 : 8;
            p[1] = 8;
            p[2] = y < height / 2 ? 8 : 230;
        }
    }
    return image;
}

// Which of red and blue are strong at a pixel: "r", "b", "rb" or "".
std::string strong(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
    const auto p = testing::pixel_at(image.pixels, image.width, x, y);
    // A threshold of 128 splits the 8 and 230 of quadrants with room for rounding.
    return std::string(p[0] > 128 ? "r" : "") + (p[2] > 128 ? "b" : "");
}

TEST(DecodeHeif, TheCodedImageIsReadOnce) {
    TempDir dir;
    // Noise, so that the coded image is far larger than the boxes around it.
    testing::Rgba noise = testing::solid(512, 512, 0, 0, 0);
    // The fixed seed 7 makes the noise, and so the file, the same on every run.
    std::mt19937 random(7);
    for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(random());
    const fs::path path = dir / "noise.heic";
    testing::write_heif(path, noise, false);
    const std::uint64_t file_size = fs::file_size(path);
    ASSERT_GT(file_size, 64u << 10);
    const std::uint64_t before = testing::bytes_read_so_far();
    const auto image = decode_image(path, false, 0);
    const std::uint64_t read = testing::bytes_read_so_far() - before;
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 512u);
    // The file is over 64 KiB, so a second read of its coded image would pass file_size + 64 KiB;
    // one full read plus up to 64 KiB more is allowed.
    EXPECT_LT(read, file_size + (64u << 10)) << "file " << file_size;
}

// A damaged raw is an error for the caller, and LibRaw prints nothing of it on standard error.
TEST(DecodeRaw, ADamagedRawFailsSilently) {
    TempDir dir;
    const fs::path whole = dir / "whole.dng";
    testing::write_linear_dng(whole, quadrants(64, 48), 1);
    // The strip moved to the last 100 bytes, so that its data runs past the end of the file.
    std::string bytes = testing::read_file(whole);
    // The DNG must be little-endian ("II*\0") for the number lambda, which assembles bytes lowest
    // first.
    ASSERT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
    const auto number = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        return v;
    };
    // IFD0's four-byte offset sits at byte 4; the IFD starts with a two-byte entry count, followed
    // by 12-byte entries holding tag, type, count and value.
    const std::uint32_t ifd = number(4, 4);
    bool moved = false;
    for (std::uint32_t i = 0; i < number(ifd, 2); ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        // Only StripOffsets entries (0x0111) are changed.
        if (number(entry, 2) != 0x0111) continue;
        const auto at = static_cast<std::uint32_t>(bytes.size() - 100);
        // The new offset goes into the entry's value field at entry + 8, lowest byte first: two
        // bytes when the type is 3 (SHORT), four otherwise.
        for (int k = 0; k < (number(entry + 2, 2) == 3 ? 2 : 4); ++k) bytes[entry + 8 + k] = static_cast<char>(at >> (8 * k));
        moved = true;
    }
    ASSERT_TRUE(moved);
    const fs::path cut = dir.write("cut.dng", bytes);
    ::testing::internal::CaptureStderr();
    const auto image = decode_image(cut, false, 0);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().find("Cannot decode"), std::string::npos) << image.error();
    EXPECT_EQ(printed, "");
}

TEST(DecodeRaw, LibRawDecodesAndTheOrientationTurnsOnce) {
    TempDir dir;
    const fs::path path = dir / "linear.dng";
    // quadrants(64, 48) stored with orientation 6 is 48 x 64 upright, so its aspect is 0.75.
    testing::write_linear_dng(path, quadrants(64, 48), 6);
    EXPECT_FLOAT_EQ(probe_aspect(path).value_or(0), 0.75f);
    const auto full = decode_image(path, false, 0);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->width, 48u);
    ASSERT_EQ(full->height, 64u);
    EXPECT_FALSE(full->reduced);
    // Turned clockwise: magenta, red / blue, black.
    EXPECT_EQ(strong(*full, 2, 2), "rb");
    EXPECT_EQ(strong(*full, 45, 2), "r");
    EXPECT_EQ(strong(*full, 2, 61), "b");
    EXPECT_EQ(strong(*full, 45, 61), "");
    const auto reduced = decode_image(path, true, 16);
    ASSERT_TRUE(reduced) << reduced.error();
    // Fitting 48 x 64 into 16 gives 12 x 16, and its top-left pixel still shows both red and blue.
    EXPECT_EQ(reduced->width, 12u);
    EXPECT_EQ(reduced->height, 16u);
    EXPECT_TRUE(reduced->reduced);
    EXPECT_EQ(strong(*reduced, 0, 0), "rb");
}

TEST(DecodeConcurrency, FourWorkersDecodeEveryKindAtOnce) {
    TempDir dir;
    const testing::Rgba image = testing::ramp(40, 30);
    // One file per kind and route: a turned JPEG, PNG, WebP, BMP, a TIFF that is garbage after its
    // signature and a raw with a JPEG preview, followed by TIFF, GIF, HEIC and a linear DNG from
    // the fixtures.
    std::vector<fs::path> files = {dir.write("a.jpg", testing::jpeg_bytes(image, orientation_exif(6))),
                                   dir.write("a.png", testing::png_bytes(image)), dir.write("a.webp", testing::webp_bytes(image)),
                                   dir.write("a.bmp", testing::bmp_bytes(image)), dir.write("bad.tif", "II*\0garbage"),
                                   dir.write("a.nef", tiff_raw_with_preview(testing::jpeg_bytes(image), 3))};
    testing::write_tiff(dir / "a.tif", image, 8);
    testing::write_gif(dir / "a.gif", image);
    testing::write_heif(dir / "a.heic", image, false);
    testing::write_linear_dng(dir / "a.dng", image, 1);
    for (const char* name : {"a.tif", "a.gif", "a.heic", "a.dng"}) files.push_back(dir / name);
    std::vector<std::expected<DecodedImage, std::string>> expected;
    // Each file is decoded once on this thread first; every worker's result must then equal it,
    // pixels or error text.
    for (const fs::path& f : files) expected.push_back(decode_image(f, true, 32));
    std::vector<std::thread> workers;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    // Each worker starts at a different file, (i + t) % size, so four different
                    // kinds decode at the same moment.
                    const std::size_t k = (i + t) % files.size();
                    const auto got = decode_image(files[k], true, 32);
                    // Two results match when both succeeded with equal pixels or both failed with
                    // equal text.
                    const bool same = got.has_value() == expected[k].has_value() &&
                                      (got ? got->pixels == expected[k]->pixels : got.error() == expected[k].error());
                    if (!same) ++mismatches;
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(mismatches, 0);
}

// Every kind of file cut short or filled with noise gives an image or a clear error, never a crash.
TEST(DecodeRobustness, TruncatedAndGarbageFilesOfEveryKind) {
    TempDir dir;
    const testing::Rgba small = testing::ramp(24, 16);
    // The EXIF block carries orientation 6, two date strings and little-endian order, so the cut
    // variants also cut through the EXIF parsing.
    const std::string exif = testing::exif_block(ExifContent{6, "2020:01:02 03:04:05", "2021:01:01 00:00:00", false});
    std::vector<std::pair<std::string, std::string>> files = {
        {"jpg", testing::jpeg_bytes(small, exif)}, {"png", testing::png_bytes(small, exif)},
        {"webp", testing::webp_bytes(small, exif)}, {"bmp", testing::bmp_bytes(small)},
        {"raf", testing::raf_bytes(testing::jpeg_bytes(small))},
        {"nef", tiff_raw_with_preview(testing::jpeg_bytes(small, exif), 6)},
    };
    for (const char* ext : {"gif", "tif", "heic", "avif", "dng"}) {
        const fs::path path = dir / (std::string("source.") + ext);
        const std::string name = ext;
        if (name == "gif") testing::write_gif(path, small);
        if (name == "tif") testing::write_tiff(path, small, 6);
        if (name == "heic" || name == "avif") testing::write_heif(path, small, name == "avif", exif);
        if (name == "dng") testing::write_dng_with_preview(path, testing::jpeg_bytes(small), 6);
        files.emplace_back(ext, testing::read_file(path));
    }
    std::mt19937 random(7);
    for (const auto& [ext, bytes] : files) {
        std::vector<std::string> variants;
        // Cuts at 0, 1, 7, 16 and 100 bytes, at half and at all but one byte; min keeps each cut
        // no longer than the file.
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{100},
                                         bytes.size() / 2, bytes.size() - 1}) {
            variants.push_back(bytes.substr(0, std::min(length, bytes.size())));
        }
        std::string noise(bytes.size(), '\0');
        for (char& c : noise) c = static_cast<char>(random());
        variants.push_back(noise);
        // The first 12 bytes of the real file keep its signature, so the noise after them reaches
        // that format's decoder.
        variants.push_back(bytes.substr(0, 12) + noise.substr(12));  // the right signature, then noise
        std::string flipped = bytes;
        // Inverts every 37th byte from byte 20 on, which keeps the signature but damages headers
        // and data throughout.
        for (std::size_t i = 20; i < flipped.size(); i += 37) flipped[i] = static_cast<char>(~flipped[i]);
        variants.push_back(flipped);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const fs::path path = dir.write("variant." + ext, variants[v]);
            for (const bool resize : {true, false}) {
                const auto image = decode_image(path, resize, 64);
                if (image) {
                    // A decode that succeeds must still give exactly four bytes for each pixel.
                    EXPECT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
                } else {
                    // A failure must carry some text; an empty message fails the test.
                    EXPECT_FALSE(image.error().empty()) << ext << " variant " << v;
                }
            }
            (void)probe_aspect(path);
            (void)capture_time(path);
            (void)exif_orientation(path);
        }
    }
}

}  // namespace
}  // namespace tolvanex
