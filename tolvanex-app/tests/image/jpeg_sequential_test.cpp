// A progressive JPEG written again as a sequential one, a row of MCUs at a time: the same
// coefficients, so libjpeg decodes it to the same pixels, bit for bit, whatever the subsampling,
// the restart markers or the successive approximation of the scans; and a band of its rows alone
// to the same pixels there.
#include "image/codecs/jpeg_sequential.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <string>
#include <vector>

#include "image/codecs/jpeg_dc.hpp"
#include "image/codecs/jpeg_scans.hpp"
#include "support/image_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::TempDir;

// libjpeg's RGBA decode, with the size and whether the stream is progressive.
struct Decoded {
    int width = 0, height = 0;
    bool progressive = false;
    std::vector<std::uint8_t> pixels;
};

Decoded libjpeg_decode(const std::uint8_t* bytes, std::size_t size) {
    Decoded d;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colours = 0;
    EXPECT_EQ(tjDecompressHeader3(handle, bytes, size, &d.width, &d.height, &subsampling, &colours), 0);
    d.pixels.resize(static_cast<std::size_t>(d.width) * d.height * 4);
    EXPECT_EQ(tjDecompress2(handle, bytes, size, d.pixels.data(), d.width, 0, d.height, TJPF_RGBA, 0), 0);
    tjDestroy(handle);
    for (std::size_t i = 0; i + 1 < size; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) d.progressive = true;
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) break;
    }
    return d;
}

}  // namespace

TEST(JpegSequential, TheCopyDecodesToTheProgressiveFilesPixels) {
    TempDir dir;
    const struct {
        const char* name;
        std::uint32_t width, height;
        testing::JpegCoding coding;
    } cases[] = {
        {"4:2:0", 333, 211, {.progressive = true}},
        {"4:2:2", 333, 211, {.h_samp = 2, .v_samp = 1, .progressive = true}},
        {"4:4:4", 333, 211, {.h_samp = 1, .v_samp = 1, .progressive = true}},
        {"4:4:0", 61, 203, {.h_samp = 1, .v_samp = 2, .progressive = true}},
        {"4:2:0, a restart every MCU row", 600, 397, {.progressive = true, .restart_rows = 1}},
        {"4:4:4, one MCU", 8, 8, {.h_samp = 1, .v_samp = 1, .progressive = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = testing::jpeg_bytes(testing::textured(c.width, c.height), c.coding);
        const auto file = platform::PhotoFile::open(dir.write("progressive.jpg", bytes));
        ASSERT_TRUE(file);
        const auto copy = jpeg_sequential_copy(FileRange{*file, 0, file->size()});
        ASSERT_TRUE(copy);
        const Decoded own = libjpeg_decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const Decoded copied = libjpeg_decode(copy->bytes.data(), copy->bytes.size());
        EXPECT_TRUE(own.progressive);
        EXPECT_FALSE(copied.progressive);
        ASSERT_EQ(copied.width, own.width);
        ASSERT_EQ(copied.height, own.height);
        EXPECT_TRUE(copied.pixels == own.pixels);
        // The first rows, a band in the middle, the last rows, all of them.
        const std::uint32_t h = c.height;
        for (const auto& [top, bottom] : {std::pair{0u, 1u}, std::pair{h / 3, h / 3 + 20 > h ? h : h / 3 + 20},
                                          std::pair{h - 1, h}, std::pair{0u, h}}) {
            std::uint32_t first_row = 0;
            const std::vector<std::uint8_t> band = jpeg_copy_rows(*copy, top, bottom, first_row);
            const Decoded rows = libjpeg_decode(band.data(), band.size());
            ASSERT_LE(first_row, top);
            ASSERT_GE(first_row + static_cast<std::uint32_t>(rows.height), bottom);
            const std::size_t stride = std::size_t{c.width} * 4;
            EXPECT_TRUE(std::equal(own.pixels.begin() + static_cast<std::ptrdiff_t>(top * stride),
                                   own.pixels.begin() + static_cast<std::ptrdiff_t>(bottom * stride),
                                   rows.pixels.begin() + static_cast<std::ptrdiff_t>((top - first_row) * stride)))
                << top << " to " << bottom;
        }
    }

    // A row at a time: a 24 MP photo's copy holds a few MB besides itself, its coefficients 72 MB.
    const std::string large = testing::flat_jpeg_bytes(6000, 4000, {}, testing::JpegCoding{.progressive = true});
    const auto file = platform::PhotoFile::open(dir.write("large.jpg", large));
    ASSERT_TRUE(file);
    std::optional<SequentialCopy> copy;
    const std::uint64_t growth = testing::peak_growth([&] { copy = jpeg_sequential_copy(FileRange{*file, 0, file->size()}); });
    ASSERT_TRUE(copy);
    EXPECT_LT(growth, copy->bytes.capacity() + (16u << 20));

    // Sequential streams and streams that break off are not copied.
    const std::string progressive = testing::jpeg_bytes(testing::textured(64, 64), testing::JpegCoding{.progressive = true});
    for (const std::string& bytes : {testing::jpeg_bytes(testing::textured(64, 64), testing::JpegCoding{}),
                                     progressive.substr(0, progressive.size() - 40)}) {
        const auto other = platform::PhotoFile::open(dir.write("other.jpg", bytes));
        ASSERT_TRUE(other);
        EXPECT_FALSE(jpeg_sequential_copy(FileRange{*other, 0, other->size()}));
    }
}

// A frame whose coefficients pass what libjpeg would hold (and the program lets it) is not read,
// however little of it the scans send: the reader's work is bounded by that limit too.
TEST(JpegSequential, AFrameBeyondTheMemoryLimitIsNotRead) {
    TempDir dir;
    const std::string small = testing::jpeg_bytes(testing::textured(64, 64), testing::JpegCoding{.h_samp = 1, .v_samp = 1, .progressive = true});
    const std::size_t frame = small.find("\xFF\xC2");
    ASSERT_NE(frame, std::string::npos);
    // 3 x 128 bytes a block at 4:4:4: 9456 x 9456 pixels hold just under 512 MiB of coefficients.
    for (const auto& [side, read] : {std::pair{9456, true}, std::pair{9464, false}}) {
        std::string bytes = small;
        for (const std::size_t at : {frame + 5, frame + 7}) {
            bytes[at] = static_cast<char>(side >> 8);
            bytes[at + 1] = static_cast<char>(side & 0xFF);
        }
        const auto file = platform::PhotoFile::open(dir.write("large.jpg", bytes));
        ASSERT_TRUE(file);
        EXPECT_EQ(read_progressive_layout(FileRange{*file, 0, file->size()}).has_value(), read) << side;
    }
}

// Damaged files come from outside: whatever their bytes, the copy and the eighth are made or
// refused, never read or written out of bounds (the sanitizers watch).
TEST(JpegSequential, DamagedFilesAreCopiedOrRefusedSafely) {
    TempDir dir;
    const std::string intact = testing::jpeg_bytes(testing::textured(96, 80), testing::JpegCoding{.progressive = true, .restart_rows = 2});
    std::uint32_t state = 12345;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = intact;
        for (int flips = 0; flips < 1 + round % 4; ++flips) {
            state = state * 1664525u + 1013904223u;
            const std::size_t at = 2 + state % (bytes.size() - 2);
            bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 << (state >> 29)));
        }
        const auto file = platform::PhotoFile::open(dir.write("damaged.jpg", bytes));
        ASSERT_TRUE(file);
        const FileRange range{*file, 0, file->size()};
        (void)jpeg_sequential_copy(range);
        (void)jpeg_dc_image(range, DcColours::ycc);
    }
}

}  // namespace tolvanex
