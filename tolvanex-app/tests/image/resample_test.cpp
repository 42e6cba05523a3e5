#include "platform/resample.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tolvanex::platform {
namespace {

std::vector<std::uint8_t> scale(const std::vector<std::uint8_t>& source, std::uint32_t width, std::uint32_t height,
                                std::uint32_t channels, std::uint32_t new_width, std::uint32_t new_height) {
    std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4);
    resample_area({source.data(), width, height, channels, std::size_t{width} * channels}, new_width, new_height, out);
    return out;
}

TEST(ResampleArea, AveragesTheCoveredArea) {
    // Grey 4 x 1 to 2 x 1: pairs averaged; RGB gets alpha 255.
    EXPECT_EQ(scale({0, 100, 200, 250}, 4, 1, 1, 2, 1), (std::vector<std::uint8_t>{50, 50, 50, 255, 225, 225, 225, 255}));
    // 3 x 1 to 2 x 1: each output pixel covers one and a half pixels.
    EXPECT_EQ(scale({0, 0, 0, 90, 90, 90, 180, 180, 180}, 3, 1, 3, 2, 1),
              (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
    // 2 x 2 RGBA to 1 x 1, alpha averaged like the colours.
    EXPECT_EQ(scale({0, 0, 0, 0, 40, 40, 40, 40, 80, 80, 80, 80, 120, 120, 120, 120}, 2, 2, 4, 1, 1),
              (std::vector<std::uint8_t>{60, 60, 60, 60}));
    // Enlarging 2 x 1 to 4 x 1 repeats each pixel.
    EXPECT_EQ(scale({10, 20}, 2, 1, 1, 4, 1),
              (std::vector<std::uint8_t>{10, 10, 10, 255, 10, 10, 10, 255, 20, 20, 20, 255, 20, 20, 20, 255}));
}

TEST(ResampleArea, HonoursTheRowStride) {
    // Two grey rows of one pixel each, with two padding bytes after each.
    const std::vector<std::uint8_t> source = {10, 99, 99, 30, 99, 99};
    std::vector<std::uint8_t> out(4);
    resample_area({source.data(), 1, 2, 1, 3}, 1, 1, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{20, 20, 20, 255}));
}

TEST(ResampleArea, ExtremeRatiosKeepFullWhite) {
    const std::vector<std::uint8_t> white(5000 * 4, 255);
    EXPECT_EQ(scale(white, 5000, 1, 4, 3, 1), std::vector<std::uint8_t>(12, 255));
    EXPECT_EQ(scale(white, 1, 5000, 4, 1, 7), std::vector<std::uint8_t>(28, 255));
    EXPECT_EQ(scale({255, 255, 255, 255}, 1, 1, 4, 9, 5), std::vector<std::uint8_t>(180, 255));
}

}  // namespace
}  // namespace tolvanex::platform
