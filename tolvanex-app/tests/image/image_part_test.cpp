// Parts of a full image decoded apart from the rest: a rectangle of a JPEG in every orientation,
// and the centre and rectangles of a raw file whose full image is its embedded preview.
#include "image/image_part.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "image/decode.hpp"
#include "image/library_decode.hpp"
#include "support/bytes_read.hpp"
#include "support/image_fixtures.hpp"
#include "support/jpeg_limits.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::TempDir;

std::string orientation_exif(std::uint16_t orientation) {
    return testing::exif_block(testing::ExifContent{orientation, {}, {}, false});
}

// The largest difference of `part` from the full decode's pixels where the part says it lies.
int worst_difference(const DecodedImage& full, const DecodedImage& part) {
    int worst = 0;
    for (std::uint32_t y = 0; y < part.height; ++y) {
        for (std::uint32_t x = 0; x < part.width; ++x) {
            const auto want = testing::pixel_at(full.pixels, full.width, part.left + x, part.top + y);
            const auto got = testing::pixel_at(part.pixels, part.width, x, y);
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(int{got[k]} - int{want[k]}));
        }
    }
    return worst;
}

}  // namespace

TEST(DecodePart, ARegionIsTheFullDecodesPixelsThereInEveryOrientation) {
    // In the upright image's pixels: inside, one that passes the right and bottom edges, one
    // block-unaligned, one wider than the image.
    TempDir dir;
    const testing::Rgba stored = testing::ramp(600, 397);
    struct Case {
        ImageRegion region;
        std::uint32_t width, height;  // of the part, when the upright image is 600 x 397 (else turned)
    };
    const Case cases[] = {
        {{100, 50, 256, 128}, 256, 128},
        {{500, 300, 256, 256}, 100, 97},
        {{37, 13, 61, 70}, 61, 70},
        {{0, 200, 5000, 10}, 600, 10},
    };
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        const fs::path path = dir / ("r" + std::to_string(orientation) + ".jpg");
        testing::write_file(path, testing::jpeg_bytes(stored, orientation_exif(orientation)));
        const auto full = decode_image(path, false, 0);
        ASSERT_TRUE(full);
        const bool swaps = orientation >= 5;
        for (const Case& c : cases) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + ", region at " + std::to_string(c.region.x) +
                         "," + std::to_string(c.region.y));
            ImageRegion region = c.region;
            std::uint32_t width = c.width, height = c.height;
            if (swaps) {
                // The same rectangles of the turned (397 x 600) image, cut by its own edges.
                region = ImageRegion{c.region.y, c.region.x, c.region.height, c.region.width};
                width = std::min(region.width, 397 - std::min(region.x, 397u));
                height = std::min(region.height, 600 - std::min(region.y, 600u));
            }
            const auto part = library_decode_part(path, region);
            ASSERT_TRUE(part) << part.error();
            EXPECT_EQ(part->full_width, full->width);
            EXPECT_EQ(part->full_height, full->height);
            EXPECT_EQ(part->left, region.x);
            EXPECT_EQ(part->top, region.y);
            ASSERT_EQ(part->width, width);
            ASSERT_EQ(part->height, height);
            EXPECT_TRUE(part->reduced);
            EXPECT_LE(worst_difference(*full, *part), 2);
        }
        // Beyond the image there is nothing to decode.
        const auto outside = library_decode_part(path, ImageRegion{swaps ? 397u : 600u, 0, 10, 10});
        ASSERT_FALSE(outside);
        EXPECT_EQ(outside.error(), outside_image_error);
    }
}

// A large progressive file is read once into a sequential copy of its coefficients, which every
// later decode of it reads instead, a part as cheaply as from a sequential file: each decode of the
// file itself would hold all its coefficients. The pixels are the file's own, bit for bit. (A
// 2000 x 2000 file, 12 MB of coefficients at 4:2:0, takes the large files' way here.)
TEST(DecodePart, ALargeProgressiveFileIsReadOnceAndDecodesToItsOwnPixels) {
    TempDir dir;
    const testing::SmallJpegLimits limits(8u << 20, 64u << 20);
    const testing::Rgba stored = testing::textured(2000, 2000);
    const std::string bytes = testing::jpeg_bytes(stored, testing::JpegCoding{.progressive = true});
    const fs::path path = dir.write("progressive.jpg", bytes);

    std::vector<std::uint8_t> own(std::size_t{stored.width} * stored.height * 4);
    tjhandle handle = tjInitDecompress();
    ASSERT_EQ(tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), own.data(),
                            static_cast<int>(stored.width), 0, static_cast<int>(stored.height), TJPF_RGBA, 0),
              0);
    tjDestroy(handle);
    const DecodedImage file_itself{stored.width, stored.height, own};

    const std::uint64_t before = testing::bytes_read_so_far();
    const auto first = library_decode_part(path, ImageRegion{600, 900, 1024, 1024});
    ASSERT_TRUE(first) << first.error();
    const std::uint64_t copying = testing::bytes_read_so_far() - before;
    EXPECT_GE(copying, bytes.size());
    const auto full = decode_image(path, false, 0);
    ASSERT_TRUE(full) << full.error();
    EXPECT_TRUE(full->pixels == own);
    EXPECT_EQ(worst_difference(file_itself, *first), 0);
    for (const ImageRegion region : {ImageRegion{0, 0, 1024, 1024}, ImageRegion{1500, 1500, 1024, 1024}}) {
        const auto part = library_decode_part(path, region);
        ASSERT_TRUE(part) << part.error();
        EXPECT_EQ(worst_difference(file_itself, *part), 0);
    }
    EXPECT_LT(testing::bytes_read_so_far() - before - copying, bytes.size()) << "the copy is read, not the file";
}

TEST(DecodePart, ARawFileWithoutARawDecoderHasItsPartsFromItsLargestPreview) {
    TempDir dir;
    const fs::path raw = dir / "IMG_1.DNG";
    testing::write_dng_with_preview(raw, testing::jpeg_bytes(testing::ramp(600, 400)), 6);
    const auto full = decode_image(raw, false, 0);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ(full->width, 400u);
    ASSERT_FALSE(full->reduced);

    const auto centre = decode_image_part(raw, CentreSquare{256});
    ASSERT_TRUE(centre) << centre.error();
    EXPECT_EQ(centre->width, 256u);
    EXPECT_EQ(centre->full_width, 400u);
    EXPECT_EQ(centre->full_height, 600u);
    EXPECT_EQ(centre->left, 72u);
    EXPECT_EQ(centre->top, 172u);
    EXPECT_LE(worst_difference(*full, *centre), 2);

    const auto corner = decode_image_part(raw, ImageRegion{300, 500, 256, 256});
    ASSERT_TRUE(corner) << corner.error();
    EXPECT_EQ(corner->width, 100u);
    EXPECT_EQ(corner->height, 100u);
    EXPECT_LE(worst_difference(*full, *corner), 2);

    // The screen image knows the full image's size: its stand-in is drawn at that geometry.
    const auto screen = decode_image(raw, true, 256);
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->width, 171u);
    EXPECT_EQ(screen->full_width, 400u);
    EXPECT_EQ(screen->full_height, 600u);
}

TEST(DecodePart, FilesWithoutACheapPartAreRefused) {
    // A raw file that the raw decoder opens has its full image from there, whole; PNG and the
    // HEIF family have no cheap part.
    TempDir dir;
    const fs::path linear = dir / "linear.dng";
    testing::write_linear_dng(linear, testing::ramp(64, 48), 6);
    const fs::path png = dir / "a.png";
    testing::write_file(png, testing::png_bytes(testing::ramp(40, 30)));
    for (const fs::path& path : {linear, png, dir / "b.heic"}) {
        const auto part = decode_image_part(path, CentreSquare{16});
        ASSERT_FALSE(part) << path;
        EXPECT_EQ(part.error(), centre_unavailable_error) << path;
    }
    // The raw decoder's image knows its full size too, upright.
    const auto screen = decode_image(linear, true, 16);
    ASSERT_TRUE(screen) << screen.error();
    EXPECT_EQ(screen->full_width, 48u);
    EXPECT_EQ(screen->full_height, 64u);
}

}  // namespace tolvanex
