// Progressive files that are legal but unusual, or not what the standard allows, through the decode
// entry points with every progressive file taking the large files' way (the sequential copy, the
// eighth from the DC scans): each decodes to libjpeg's own pixels of the file itself, at every
// scale, whole, in its centre and in a part, or fails where libjpeg refuses it.
#include <gtest/gtest.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <csetjmp>
#include <optional>
#include <string>
#include <vector>

#include "image/codecs/jpeg_codec.hpp"
#include "support/image_fixtures.hpp"
#include "support/jpeg_limits.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::TempDir;

struct Failed {
    jpeg_error_mgr errors;
    std::jmp_buf jump;
};

// libjpeg's RGBA decode at `eighths` / 8 with its defaults (block smoothing on), warnings passed
// over as the program passes over them; none where libjpeg refuses the file.
std::optional<DecodedImage> libjpeg_decode(const std::string& bytes, unsigned eighths) {
    jpeg_decompress_struct cinfo{};
    Failed failed{};
    cinfo.err = jpeg_std_error(&failed.errors);
    failed.errors.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Failed*>(c->err)->jump, 1); };
    failed.errors.emit_message = [](j_common_ptr, int) {};
    DecodedImage image;
    std::vector<JSAMPROW> rows;
    if (setjmp(failed.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_RGBA;
    cinfo.scale_num = eighths;
    cinfo.scale_denom = 8;
    jpeg_start_decompress(&cinfo);
    image.width = cinfo.output_width;
    image.height = cinfo.output_height;
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t y = 0; y < image.height; ++y) rows.push_back(image.pixels.data() + std::size_t{y} * image.width * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        jpeg_read_scanlines(&cinfo, rows.data() + cinfo.output_scanline, cinfo.output_height - cinfo.output_scanline);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// Where each scan's header starts, and where its coded data does.
struct Scan {
    std::size_t header, data;
};

std::vector<Scan> scans_of(const std::string& bytes) {
    std::vector<Scan> scans;
    std::size_t at = 2;
    while (at + 4 <= bytes.size() && static_cast<std::uint8_t>(bytes[at]) == 0xFF) {
        const auto marker = static_cast<std::uint8_t>(bytes[at + 1]);
        if (marker == 0xD9) break;
        const std::size_t length = static_cast<std::uint8_t>(bytes[at + 2]) << 8 | static_cast<std::uint8_t>(bytes[at + 3]);
        const std::size_t next = at + 2 + length;
        if (marker != 0xDA) {
            at = next;
            continue;
        }
        scans.push_back({at, next});
        // The coded data, restart markers and all, up to the next marker.
        at = next;
        while (at + 1 < bytes.size()) {
            const auto byte = static_cast<std::uint8_t>(bytes[at + 1]);
            if (static_cast<std::uint8_t>(bytes[at]) == 0xFF && byte != 0 && (byte < 0xD0 || byte > 0xD7)) break;
            ++at;
        }
    }
    return scans;
}

std::string segment(int marker, const std::string& data) {
    const std::size_t length = data.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} + data;
}

const std::string adobe_rgb = segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\0", 12));
const std::string jfif = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));

// `bytes` with `inserted` put in at `at`.
std::string with(std::string bytes, std::size_t at, const std::string& inserted) { return bytes.insert(at, inserted); }

struct Row {
    std::string name;
    std::string bytes;
    // libjpeg smooths the blocks of a file whose coefficients are not all sent, and its own parts of
    // such a file are not its whole decode's: those are checked whole.
    bool smoothed = false;
    // No sequential copy is made of it (libjpeg smooths it, or resyncs or warns on what it holds):
    // one whole decode of it serves every size asked for, here its full size.
    bool uncopied = false;
};

// A 4:4:4 progressive file of libjpeg's standard script (a DC scan, then bands and refinements), a
// restart marker every MCU row, and these made from it.
std::vector<Row> rows() {
    const std::string intact = testing::jpeg_bytes(testing::textured(203, 157),
                                                   testing::JpegCoding{.h_samp = 1, .v_samp = 1, .progressive = true, .restart_rows = 1});
    const std::vector<Scan> scans = scans_of(intact);
    EXPECT_GE(scans.size(), 6u);
    // libjpeg writes a JFIF segment first; without it the colours come from the component ids.
    EXPECT_EQ(intact.compare(2, 2, "\xFF\xE0"), 0);
    const std::size_t jfif_end = 4 + (static_cast<std::uint8_t>(intact[4]) << 8 | static_cast<std::uint8_t>(intact[5]));
    const std::string bare = intact.substr(0, 2) + intact.substr(jfif_end);
    const std::size_t shift = jfif_end - 2;
    const std::size_t second = scans[1].header;

    std::vector<Row> rows = {{"intact", intact}};
    for (std::size_t i = 1; i < scans.size(); ++i) {
        const std::string name = i == 1 ? "DC only" : i + 1 == scans.size() ? "without the last refinement" : "cut before scan " + std::to_string(i + 1);
        rows.push_back({name, intact.substr(0, scans[i].header) + "\xFF\xD9", true, true});
    }
    // Broken off in the middle of each scan's coded data, as a download that stopped.
    for (std::size_t i = 0; i < scans.size(); ++i) {
        const std::size_t end = i + 1 < scans.size() ? scans[i + 1].header : intact.size();
        rows.push_back({"broken off in scan " + std::to_string(i + 1), intact.substr(0, (scans[i].data + end) / 2), true, true});
    }
    rows.push_back({"an Adobe segment after the first scan of a YCbCr file", with(bare, second - shift, adobe_rgb)});
    const std::string rgb = with(bare, 2, adobe_rgb);
    rows.push_back({"an RGB file", rgb});
    rows.push_back({"a JFIF segment after the first scan of an RGB file", with(rgb, second - shift + adobe_rgb.size(), jfif)});
    // A JFIF segment with a 10 x 10 thumbnail: libjpeg takes the colours from it.
    const std::string thumbnail = segment(0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\x0a\x0a", 14) + std::string(300, '\x40'));
    rows.push_back({"a JFIF segment with a thumbnail and an Adobe one", with(rgb, 2, thumbnail)});

    // The first scan's first two restart markers swapped.
    std::string swapped = intact;
    const std::size_t first_restart = swapped.find("\xFF\xD0", scans[0].data);
    const std::size_t second_restart = swapped.find("\xFF\xD1", scans[0].data);
    EXPECT_LT(second_restart, scans[1].header);
    std::swap(swapped[first_restart + 1], swapped[second_restart + 1]);
    rows.push_back({"swapped restart numbers", swapped, false, true});

    // A band's scan: its header is FF DA, length, 1, component id, selectors, start, end, approximation.
    const std::size_t band = scans[1].header;
    EXPECT_EQ(intact[band + 4], 1);
    std::string ac_table = intact;
    ac_table[band + 6] = static_cast<char>((ac_table[band + 6] & 0xF0) | 4);
    rows.push_back({"an AC table selector of 4", ac_table});
    std::string dc_table = intact;
    dc_table[band + 6] = static_cast<char>((dc_table[band + 6] & 0x0F) | 0x40);
    rows.push_back({"a DC table selector of 4 in a band's scan, which needs none", dc_table, false, true});
    // The last scan refines the last bit of a band: Ah 1, Al 0.
    const std::size_t last = scans.back().header;
    EXPECT_EQ(intact[last + 9], 0x10);
    std::string skipped_bit = intact;
    skipped_bit[last + 9] = 0x20;
    rows.push_back({"a refinement of two bits", skipped_bit});

    rows.push_back({"an unknown marker between scans", with(intact, second, segment(0xF0, "ab"))});
    rows.push_back({"a restart interval of a wrong length between scans", with(intact, second, segment(0xDD, std::string("\0\x01\0", 3)))});
    rows.push_back({"a comment and an application segment between scans", with(intact, second, segment(0xFE, "note") + segment(0xE5, "x"))});
    return rows;
}

}  // namespace

TEST(JpegProgressive, EveryFileDecodesToLibjpegsPixelsOrIsRefusedAsLibjpegRefusesIt) {
    TempDir dir;
    const testing::SmallJpegLimits limits(1, 64u << 20);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const auto file = platform::PhotoFile::open(dir.write("progressive.jpg", row.bytes));
        ASSERT_TRUE(file);
        const FileRange range{*file, 0, file->size()};
        const std::optional<DecodedImage> full = libjpeg_decode(row.bytes, 8);
        for (unsigned eighths = 1; eighths <= 8; ++eighths) {
            SCOPED_TRACE(eighths);
            const std::optional<DecodedImage> own = eighths == 8 ? full : libjpeg_decode(row.bytes, eighths);
            const auto wanted = [&](FrameSize) -> std::optional<FrameSize> {
                if (!own) return FrameSize{(203 * eighths + 7) / 8, (157 * eighths + 7) / 8};
                return FrameSize{own->width, own->height};
            };
            const auto decoded = decode_jpeg(range, wanted, 1);
            EXPECT_EQ(decoded.has_value(), own.has_value());
            if (!own || !decoded) continue;
            const auto same = [&](const DecodedImage& image) {
                return decoded->width == image.width && decoded->height == image.height && decoded->pixels == image.pixels;
            };
            EXPECT_TRUE(same(*own) || (row.uncopied && same(*full)));
        }
        const auto centre = decode_jpeg_centre(range, 64, 1);
        const auto part = decode_jpeg_region(range, ImageRegion{150, 100, 80, 80}, 1);
        EXPECT_EQ(centre.has_value(), full.has_value());
        EXPECT_EQ(part.has_value(), full.has_value());
        if (!full || !centre || !part || row.smoothed) continue;
        for (const DecodedImage* cut : {&*centre, &*part}) {
            bool same = true;
            for (std::uint32_t y = 0; y < cut->height; ++y) {
                for (std::uint32_t x = 0; x < cut->width; ++x) {
                    same = same && testing::pixel_at(cut->pixels, cut->width, x, y) ==
                                       testing::pixel_at(full->pixels, full->width, cut->left + x, cut->top + y);
                }
            }
            EXPECT_TRUE(same) << cut->left << ", " << cut->top;
        }
    }
}

}  // namespace tolvanex
