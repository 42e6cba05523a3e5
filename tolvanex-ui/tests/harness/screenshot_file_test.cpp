/*
 * Tests write_png_file: an RGBA buffer written as a PNG, with missing parent folders created, must
 * read back identically through libpng's simplified API. Buffers too short for the given size and
 * paths under a regular file are refused.
 */
#include "harness/screenshot_file.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

TEST(ScreenshotFile, RoundTripsThePixelsIntoNewFolders) {
    testing::TempDir dir;
    // 3×2 pixels at 4 bytes each gives 24 values. The alphas 128, 4 and 253 check that alpha
    // survives the round trip as well as colour.
    const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128,
                                            13, 17, 23, 255, 1, 2, 3, 4, 250, 251, 252, 253};
    const auto file = dir / "probe/deeper/screen-1.png";
    ASSERT_TRUE(write_png_file(file, 3, 2, rgba));

    // The simplified API requires a zeroed png_image with its version set before reading.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Asking for RGBA makes libpng return the written layout, and PNG_IMAGE_SIZE is then 3·2·4 =
    // 24 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, rgba);
}

TEST(ScreenshotFile, RefusesShortBuffersAndUnwritablePlaces) {
    testing::TempDir dir;
    // A 2×2 image needs 16 bytes, so 15 are refused and no file is left behind.
    EXPECT_FALSE(write_png_file(dir / "a.png", 2, 2, std::vector<std::uint8_t>(15)));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));
    dir.write("file", "x");
    // The parent "file" is a regular file, so the PNG cannot be created under it.
    EXPECT_FALSE(write_png_file(dir / "file/b.png", 1, 1, std::vector<std::uint8_t>(4)));
}

}  // namespace
}  // namespace tolvanex
