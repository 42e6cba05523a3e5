// The eighth of a large progressive JPEG from its DC scans: libjpeg's own eighth where each
// component's block is one pixel, or is spread over its pixels (4:2:2); close to it at 4:2:0, whose
// chroma blocks libjpeg turns into 2 x 2 pixels from more than their mean (a picture whose chroma
// changes at every pixel is the worst case); and none of the memory of the whole image's
// coefficients.
#include "image/codecs/jpeg_dc.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/image_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::TempDir;

std::vector<std::uint8_t> libjpeg_eighth(const std::string& bytes, int width, int height) {
    const tjscalingfactor eighth{1, 8};
    const int w = TJSCALED(width, eighth), h = TJSCALED(height, eighth);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    tjhandle handle = tjInitDecompress();
    const int status = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                     out.data(), w, 0, h, TJPF_RGBA, 0);
    tjDestroy(handle);
    EXPECT_EQ(status, 0);
    return out;
}

}  // namespace

TEST(JpegDc, TheEighthOfALargeProgressiveFileComesFromItsDcScans) {
    TempDir dir;
    constexpr std::uint32_t width = 2003, height = 1997;  // 24 MB of coefficients at 4:4:4
    const testing::Rgba stored = testing::textured(width, height);
    const struct {
        const char* name;
        testing::JpegCoding coding;
        double mean;  // the mean difference from libjpeg's eighth, in steps of a channel
    } cases[] = {
        {"4:4:4", {.h_samp = 1, .v_samp = 1, .progressive = true}, 0},
        {"4:4:4, a restart every MCU row", {.h_samp = 1, .v_samp = 1, .progressive = true, .restart_rows = 1}, 0},
        {"4:2:0", {.progressive = true}, 6},
        {"4:2:2", {.h_samp = 2, .v_samp = 1, .progressive = true}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testing::jpeg_bytes(stored, c.coding);
        const auto file = platform::PhotoFile::open(dir.write("progressive.jpg", bytes));
        ASSERT_TRUE(file);
        std::optional<DecodedImage> eighth;
        const std::uint64_t growth = testing::peak_growth(
            [&] { eighth = jpeg_dc_image(FileRange{*file, 0, file->size()}, DcColours::ycc); });
        ASSERT_TRUE(eighth);
        ASSERT_EQ(eighth->width, (width + 7) / 8);
        ASSERT_EQ(eighth->height, (height + 7) / 8);
        const std::vector<std::uint8_t> own = libjpeg_eighth(bytes, width, height);
        double total = 0;
        for (std::size_t i = 0; i < own.size(); ++i) total += std::abs(own[i] - eighth->pixels[i]);
        EXPECT_LE(total / static_cast<double>(own.size()), c.mean);
        EXPECT_LT(growth, 8u << 20);
    }

    // Sequential files, and files that break off, are libjpeg's.
    const std::string progressive = testing::jpeg_bytes(stored, testing::JpegCoding{.progressive = true});
    const std::string inputs[] = {testing::jpeg_bytes(stored, testing::JpegCoding{}), progressive.substr(0, progressive.size() / 2)};
    for (const std::string& bytes : inputs) {
        const auto file = platform::PhotoFile::open(dir.write("other.jpg", bytes));
        ASSERT_TRUE(file);
        EXPECT_FALSE(jpeg_dc_image(FileRange{*file, 0, file->size()}, DcColours::ycc));
    }
}

}  // namespace tolvanex
