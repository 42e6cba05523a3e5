// The eighth of a large progressive JPEG from its DC scans: libjpeg's own eighth where each
// component's block is one pixel, or is spread over its pixels (4:2:2), and none of the memory of
// the whole image's coefficients. At 4:2:0 libjpeg turns the chroma blocks into 2 x 2 pixels from
// more than their mean (a picture whose chroma changes at every pixel shows it): libjpeg's.
#include "image/codecs/jpeg_dc.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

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
    // A file that breaks off is decoded with a warning.
    EXPECT_TRUE(status == 0 || tjGetErrorCode(handle) == TJERR_WARNING);
    tjDestroy(handle);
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
    } cases[] = {
        {"4:4:4", {.h_samp = 1, .v_samp = 1, .progressive = true}},
        {"4:4:4, a restart every MCU row", {.h_samp = 1, .v_samp = 1, .progressive = true, .restart_rows = 1}},
        {"4:2:2", {.h_samp = 2, .v_samp = 1, .progressive = true}},
        {"4:4:0", {.h_samp = 1, .v_samp = 2, .progressive = true}},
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
        EXPECT_TRUE(eighth->pixels == libjpeg_eighth(bytes, width, height));
        EXPECT_LT(growth, 8u << 20);
    }

    // Broken off after the DC scans (with the first band of each component), as a download that
    // stopped: libjpeg's eighth too.
    const std::string full = testing::jpeg_bytes(stored, testing::JpegCoding{.h_samp = 1, .v_samp = 1, .progressive = true});
    const std::string cut = full.substr(0, full.size() * 3 / 4);
    const auto cut_file = platform::PhotoFile::open(dir.write("cut.jpg", cut));
    ASSERT_TRUE(cut_file);
    const auto cut_eighth = jpeg_dc_image(FileRange{*cut_file, 0, cut_file->size()}, DcColours::ycc);
    ASSERT_TRUE(cut_eighth);
    EXPECT_TRUE(cut_eighth->pixels == libjpeg_eighth(cut, width, height));

    // 4:2:0, sequential files, and files that break off in their DC scans, are libjpeg's.
    const std::string progressive = testing::jpeg_bytes(stored, testing::JpegCoding{.progressive = true});
    const std::string inputs[] = {progressive, testing::jpeg_bytes(stored, testing::JpegCoding{}),
                                  full.substr(0, full.size() / 20)};
    for (const std::string& bytes : inputs) {
        const auto file = platform::PhotoFile::open(dir.write("other.jpg", bytes));
        ASSERT_TRUE(file);
        EXPECT_FALSE(jpeg_dc_image(FileRange{*file, 0, file->size()}, DcColours::ycc));
    }
}

}  // namespace tolvanex
