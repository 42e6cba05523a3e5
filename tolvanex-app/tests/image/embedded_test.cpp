/*
 * Tests for finding and loading JPEG previews inside raw photo files. Each test builds file bytes
 * in a temporary directory, using hand-made JPEG frame headers, fixture JPEGs, a RAF wrapper or
 * TiffBuilder IFDs, and writes them to disk. It then checks one layer: probe_preview on a single
 * offset, walk_preview_ifds over the TIFF structure, list_previews over the IFDs, the RAF header
 * and a byte scan, or load_embedded_preview, decode_image and the aspect functions. Expected
 * offsets are computed from the same byte layout the test wrote.
 */
#include "image/embedded.hpp"

#include <gtest/gtest.h>

#include "image/decode.hpp"
#include "image/metadata.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::TempDir;
using testing::TiffBuilder;

// Narrows a byte count to 32 bits so it compares directly with the 32-bit lengths held in
// EmbeddedPreview, PreviewCandidate and TIFF fields.
std::uint32_t size_of(const std::string& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

// The start of a JPEG up to its frame header, which is all validation reads; decoding it fails.
std::string frame_header_only(std::uint16_t width, std::uint16_t height, std::uint8_t marker = 0xC0) {
    // The layout is SOI (2 bytes), an empty APP0 (6), then the frame segment (13), so the result
    // is always 21 bytes and its frame segment starts at byte 8.
    std::string bytes = "\xFF\xD8";
    // The APP0 length of 4 counts its own two length bytes plus two payload bytes.
    bytes += std::string("\xFF\xE0\x00\x04\x00\x00", 6);  // a segment to skip
    // Frame length 11 covers the length bytes, precision 8, height and width big-endian, one
    // component with id 1, and the two bytes appended below.
    bytes += {'\xFF', static_cast<char>(marker), '\x00', '\x0B', '\x08', static_cast<char>(height >> 8),
              static_cast<char>(height), static_cast<char>(width >> 8), static_cast<char>(width), '\x01', '\x01'};
    bytes += std::string("\x11\x00", 2);
    return bytes;
}

// Every call rewrites the same probe.raw, so only the latest bytes are ever probed.
std::optional<EmbeddedPreview> probe_bytes(const TempDir& dir, const std::string& bytes, std::optional<std::uint64_t> length) {
    // Ten filler bytes come first so the candidate offset is 10 and not 0, which tests offset
    // handling.
    const fs::path path = dir.write("probe.raw", std::string(10, 'x') + bytes);
    const auto file = platform::PhotoFile::open(path);
    return probe_preview(*file, PreviewCandidate{10, length});
}

TEST(EmbeddedProbe, ReadsTheFrameHeaderOnly) {
    TempDir dir;
    const std::string header = frame_header_only(1620, 1080);
    const auto preview = probe_bytes(dir, header, size_of(header));
    ASSERT_TRUE(preview);
    // The length reported is the candidate's own 21 bytes, and the size comes from the frame
    // header.
    EXPECT_EQ(*preview, (EmbeddedPreview{10, size_of(header), 1620, 1080}));
    EXPECT_EQ(probe_bytes(dir, frame_header_only(1620, 1080, 0xC2), {})->width, 1620u) << "progressive";
    EXPECT_FALSE(probe_bytes(dir, frame_header_only(1620, 1080, 0xC3), {})) << "lossless";
    EXPECT_FALSE(probe_bytes(dir, frame_header_only(1620, 0), {})) << "height 0";
    // 12000 × 12000 is 144,000,000 pixels, above 128 Mi (134,217,728).
    EXPECT_FALSE(probe_bytes(dir, frame_header_only(12000, 12000), {})) << "over 128 Mi pixels";
    // Only 21 bytes follow offset 10, so a length of 22 overruns the file.
    EXPECT_FALSE(probe_bytes(dir, header, size_of(header) + 1)) << "length past the end of the file";
    // With length 12, the frame segment, which spans bytes 8 to 21, does not fit inside it.
    EXPECT_FALSE(probe_bytes(dir, header, 12)) << "the frame header lies beyond the length";
    EXPECT_FALSE(probe_bytes(dir, "\xFF\xD8\xFF\xDA\x00\x02" + std::string(20, '\0'), {})) << "data before a frame";
    EXPECT_FALSE(probe_bytes(dir, "\xFF\xD9" + header.substr(2), {})) << "no start of image";
}

TEST(EmbeddedProbe, ASecondStartOfImageOrTooManySegmentsEndTheWalk) {
    TempDir dir;
    // Substring 8 keeps just the 13-byte frame segment, so it can follow other segments.
    const std::string frame = frame_header_only(1620, 1080).substr(8);  // from the frame header on
    const auto segments = [](int count) {
        std::string bytes;
        // Each APP1 has length 2 and so no payload, making every segment exactly 4 bytes.
        for (int i = 0; i < count; ++i) bytes += std::string("\xFF\xE1\x00\x02", 4);
        return bytes;
    };
    // D8 has no length: read as one, it would jump over the next 16 bytes to a frame header.
    EXPECT_FALSE(probe_bytes(dir, "\xFF\xD8\xFF\xD8\x00\x10" + std::string(14, '\0') + frame, {}));
    // The frame is still found after 1023 empty segments but not after 1024, which pins the
    // segment limit between these counts.
    EXPECT_TRUE(probe_bytes(dir, "\xFF\xD8" + segments(1023) + frame, {}));
    EXPECT_FALSE(probe_bytes(dir, "\xFF\xD8" + segments(1024) + frame, {}));
}

TEST(EmbeddedList, ScanWalksEachStretchOnceAndAtMostSoManyStarts) {
    TempDir dir;
    const std::string jpeg = testing::flat_jpeg_bytes(64, 48);
    const auto starts = [](std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i) bytes += std::string("\xFF\xD8", 2);
        return bytes;
    };
    // Each FF D8 FF of the run is a start that fails at once; past the cap nothing more is walked.
    const auto after_starts = [&](std::size_t count) {
        // One hundred zero bytes, then the run of FF D8 pairs, then a whole JPEG whose own start
        // comes last.
        return list_previews(dir.write("starts.nef", std::string(100, '\0') + starts(count) + jpeg));
    };
    // With 4000 failing starts the JPEG at the end is still reached; with 5000 the cap ends the
    // scan before it.
    EXPECT_EQ(after_starts(4000).size(), 1u);
    EXPECT_TRUE(after_starts(5000).empty());

    // A start inside an APPn segment of a walked JPEG is walked too (cameras keep a preview's
    // thumbnail in its APP1), also nested; one inside any other segment is part of that JPEG.
    const std::string inner = frame_header_only(160, 120);
    const auto segment = [](char marker, const std::string& body) {
        return std::string{'\xFF', marker, static_cast<char>((body.size() + 2) >> 8), static_cast<char>(body.size() + 2)} + body;
    };
    const std::string frame = frame_header_only(1620, 1080).substr(8);
    // The 160 × 120 frame sits inside an APP1 after the six-byte "Exif" prefix, followed by the
    // middle JPEG's own 320 × 240 frame.
    const std::string middle = "\xFF\xD8" + segment('\xE1', "Exif" + std::string(2, '\0') + inner) + frame_header_only(320, 240).substr(8);
    // The copy of inner inside the COM segment is not listed, while the one nested two APPn levels
    // deep is.
    const std::string outer = "\xFF\xD8" + segment('\xFE', inner) + segment('\xE2', middle) + frame;
    // Here middle_at is 100 filler + 2 SOI + 4 COM header + 21 inner bytes + 4 APP2 header, which
    // is 131. The nested thumbnail is then at 131 + 2 + 4 + 6 = 143.
    const std::uint64_t middle_at = 100 + 2 + 4 + inner.size() + 4;
    EXPECT_EQ(list_previews(dir.write("nested.nef", std::string(100, '\0') + outer)),
              (std::vector<EmbeddedPreview>{{middle_at + 2 + 4 + 6, std::nullopt, 160, 120},
                                            {middle_at, std::nullopt, 320, 240},
                                            {100, std::nullopt, 1620, 1080}}));
}

// A RAF whose header points to a tiny preview, whose APP1 holds the camera's 160 x 120 thumbnail
// as EXIF does: the scan finds the thumbnail, and a grid cell gets it rather than the tiny one.
TEST(EmbeddedList, AThumbnailInsideTheAppSegmentOfAPreviewIsListed) {
    TempDir dir;
    const std::string thumbnail = testing::flat_jpeg_bytes(160, 120);
    const std::string exif = "Exif" + std::string(2, '\0') + testing::exif_block({1, std::nullopt, std::nullopt, false}) + thumbnail;
    const std::string tiny = testing::flat_jpeg_bytes(16, 12);
    // Dropping tiny's SOI splices its segments after the APP1, so the preview is a single JPEG
    // with the thumbnail in its header.
    const std::string preview = "\xFF\xD8" + std::string{'\xFF', '\xE1', static_cast<char>((exif.size() + 2) >> 8),
                                                        static_cast<char>(exif.size() + 2)} + exif + tiny.substr(2);
    const fs::path path = dir.write("DSCF0001.RAF", testing::raf_bytes(preview));
    // The preview starts at 100, and past its SOI and APP1 header the thumbnail forms the last
    // bytes of the EXIF body.
    const std::uint64_t thumbnail_at = 100 + 2 + 4 + exif.size() - thumbnail.size();
    EXPECT_EQ(list_previews(path), (std::vector<EmbeddedPreview>{{100, size_of(preview), 16, 12},
                                                                 {thumbnail_at, std::nullopt, 160, 120}}));
    // Asking for a 160 cell, decode_image yields the 160 × 120 thumbnail and not the 16 × 12
    // preview the header names.
    const auto cell = decode_image(path, true, 160);
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(cell->width, 160u);
    EXPECT_EQ(cell->height, 120u);
}

TEST(EmbeddedList, RafHeaderGivesItsPreviewWithoutAScan) {
    TempDir dir;
    const std::string preview = testing::flat_jpeg_bytes(1920, 1280);
    // A second JPEG after the first would be found by a scan.
    const fs::path path = dir.write("x.raf", testing::raf_bytes(preview, testing::flat_jpeg_bytes(64, 48)));
    // Only the header's preview is listed, with its length; the trailing 64 × 48 JPEG is not.
    EXPECT_EQ(list_previews(path), (std::vector<EmbeddedPreview>{{100, size_of(preview), 1920, 1280}}));
}

TEST(EmbeddedList, SmallThumbnailsLeadToAScanAndOneEntryPerOffset) {
    TempDir dir;
    TiffBuilder tiff;
    const std::string thumbnail = testing::flat_jpeg_bytes(160, 120);
    const std::string large = testing::flat_jpeg_bytes(1620, 1080);
    const std::uint32_t thumbnail_at = tiff.append(thumbnail);
    const std::uint32_t large_at = tiff.append(large);
    // IFD0 refers only to the thumbnail through JPEGInterchangeFormat and its length; the large
    // JPEG is referenced by no IFD.
    tiff.set_first_ifd(tiff.add_ifd({tiff.long_field(0x0201, thumbnail_at), tiff.long_field(0x0202, size_of(thumbnail))}));
    const fs::path path = dir.write("x.nef", tiff.bytes());
    // The thumbnail, found both by the IFD and by the scan, appears once and keeps its length; the
    // large JPEG comes from the scan alone and has none.
    EXPECT_EQ(list_previews(path), (std::vector<EmbeddedPreview>{{thumbnail_at, size_of(thumbnail), 160, 120},
                                                                 {large_at, std::nullopt, 1620, 1080}}));
}

TEST(EmbeddedList, ScanSeesAJpegAcrossItsStepBoundary) {
    TempDir dir;
    const std::string jpeg = testing::flat_jpeg_bytes(64, 48);
    // The JPEG is placed 2 bytes before, 1 byte before, and exactly at 4 MiB (4,194,304), so each
    // case straddles or starts on that boundary.
    for (const std::size_t at : {std::size_t{(4u << 20) - 2}, std::size_t{(4u << 20) - 1}, std::size_t{4u << 20}}) {
        const fs::path path = dir.write("x.arw", std::string(at, '\0') + jpeg);
        const auto list = list_previews(path);
        ASSERT_EQ(list.size(), 1u) << at;
        EXPECT_EQ(list[0].offset, at);
    }
    // A 91-byte file of FF bytes yields no previews.
    EXPECT_TRUE(list_previews(dir.write("short.nef", std::string(91, '\xFF'))).empty());
}

TEST(EmbeddedWalk, FollowsChainsAndSubIfdsOnce) {
    TempDir dir;
    TiffBuilder tiff(true);
    const std::string jpeg = testing::flat_jpeg_bytes(32, 24);
    const std::uint32_t at = tiff.append(jpeg);
    const auto jpeg_fields = [&](std::uint32_t offset) {
        return std::vector<TiffBuilder::Field>{tiff.long_field(0x0201, offset), tiff.long_field(0x0202, size_of(jpeg))};
    };
    // Each SubIFD points one or two bytes past the real JPEG, so its entry in the result shows
    // which IFD produced it.
    const std::uint32_t sub_a = tiff.add_ifd(jpeg_fields(at + 1));
    const std::uint32_t sub_b = tiff.add_ifd(jpeg_fields(at + 2));
    // Compression 7 with one strip (offset and byte count) is a second way to describe a JPEG, and
    // it points at the real start.
    const std::uint32_t strip = tiff.add_ifd({tiff.short_field(0x0103, 7), tiff.long_field(0x0111, at), tiff.long_field(0x0117, size_of(jpeg))});
    const std::uint32_t list_at = tiff.append(tiff.u32(sub_a) + tiff.u32(sub_b));
    const std::uint32_t ifd0 = tiff.end();
    // IFD0: two SubIFDs, then the strip IFD, whose next IFD is IFD0 again.
    tiff.add_ifd({{0x014A, 4, 2, tiff.u32(list_at)}}, strip);
    // The strip IFD's next-IFD pointer follows its 2-byte count and three 12-byte entries; setting
    // it to IFD0 closes a loop.
    tiff.patch_u32(strip + 2 + 12 * 3, ifd0);
    tiff.set_first_ifd(ifd0);
    const fs::path path = dir.write("x.dng", tiff.bytes());
    const auto file = platform::PhotoFile::open(path);
    // The next IFD before the SubIFDs, which come in reverse order.
    EXPECT_EQ(walk_preview_ifds(*file), (std::vector<PreviewCandidate>{{at, size_of(jpeg)}, {at + 2, size_of(jpeg)}, {at + 1, size_of(jpeg)}}));
}

TEST(EmbeddedWalk, NextIfdOfALongIfdIsReadWhereItIs) {
    TempDir dir;
    TiffBuilder tiff;
    const std::string jpeg = testing::flat_jpeg_bytes(32, 24);
    const std::uint32_t at = tiff.append(jpeg);
    const std::uint32_t next = tiff.add_ifd({tiff.long_field(0x0201, at), tiff.long_field(0x0202, size_of(jpeg))});
    // 2100 entries put the next-IFD pointer at 2 + 12 × 2100 bytes past the IFD start, far beyond
    // the 2048th entry.
    std::vector<TiffBuilder::Field> many(2100, tiff.short_field(0x9999, 0));
    // The first examined entries past 2048 look like an offset to somewhere else.
    many[2048] = {0x0000, 0, 0, ""};
    tiff.set_first_ifd(tiff.add_ifd(many, next));
    const fs::path path = dir.write("x.nef", tiff.bytes());
    const auto file = platform::PhotoFile::open(path);
    // Only the JPEG of the chained IFD is returned, so the pointer after all 2100 entries was
    // followed.
    EXPECT_EQ(walk_preview_ifds(*file), (std::vector<PreviewCandidate>{{at, size_of(jpeg)}}));
}

TEST(EmbeddedWalk, WholeJpegTagAndOtherHeaders) {
    TempDir dir;
    const std::string jpeg = testing::flat_jpeg_bytes(32, 24);
    for (const char* magic : {"IIU\0", "IIRO", "IIRS", "II*\0"}) {
        TiffBuilder tiff(false, std::string_view(magic, 4));
        // Tag 0x002E with type 7 holds the whole JPEG inline; after the 8-byte header its data
        // lands at offset 8.
        tiff.set_first_ifd(tiff.add_ifd({{0x002E, 7, size_of(jpeg), jpeg}}));
        const fs::path path = dir.write("x.rw2", tiff.bytes());
        const auto file = platform::PhotoFile::open(path);
        EXPECT_EQ(walk_preview_ifds(*file), (std::vector<PreviewCandidate>{{8, size_of(jpeg)}})) << magic;
    }
    TiffBuilder other(false, "IIXX");
    other.set_first_ifd(other.add_ifd({{0x002E, 7, size_of(jpeg), jpeg}}));
    const auto file = platform::PhotoFile::open(dir.write("x.rw2", other.bytes()));
    // A header outside those four gives no candidates, even though the IFD is the same.
    EXPECT_TRUE(walk_preview_ifds(*file).empty());
}

// A raw file with three previews in IFD0, IFD1 and IFD2, any of them made undecodable.
fs::path three_previews(const TempDir& dir, std::uint16_t orientation, const std::vector<bool>& broken) {
    TiffBuilder tiff;
    // The previews are 160 × 120, 1620 × 1080 and 6000 × 16, one per IFD.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> sizes = {{160, 120}, {1620, 1080}, {6000, 16}};
    std::vector<std::vector<TiffBuilder::Field>> ifds;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        // A broken preview is a bare frame header: it probes with the right size but cannot be
        // decoded.
        const std::string jpeg = broken[i] ? frame_header_only(w, h) : testing::flat_jpeg_bytes(w, h);
        const std::uint32_t at = tiff.append(jpeg);
        ifds.push_back({tiff.long_field(0x0201, at), tiff.long_field(0x0202, size_of(jpeg))});
    }
    // Orientation goes into IFD0 only, ahead of its JPEG fields.
    ifds[0].insert(ifds[0].begin(), tiff.short_field(0x0112, orientation));
    const std::uint32_t ifd2 = tiff.add_ifd(ifds[2]);
    const std::uint32_t ifd1 = tiff.add_ifd(ifds[1], ifd2);
    // The chain is IFD0 to IFD1 to IFD2, so IFD0 is added last to know IFD1's offset.
    tiff.set_first_ifd(tiff.add_ifd(ifds[0], ifd1));
    return dir.write("three.nef", tiff.bytes());
}

struct TrialCase {
    std::vector<bool> broken;  // 160, 1620, 6000
    bool resize;
    std::uint32_t size;
    std::uint32_t width, height;  // of the result
    bool reduced;
};

TEST(EmbeddedLoad, TrialOrderAndReducedFlag) {
    TempDir dir;
    const std::vector<TrialCase> cases = {
        // At 256 the 1620 comes first, then the 6000, then the 160.
        {{false, false, false}, true, 256, 256, 171, true},
        {{false, true, false}, true, 256, 256, 1, true},
        {{false, true, true}, true, 160, 160, 120, true},
        // Without the flag the largest comes first, then downwards.
        {{false, false, false}, false, 0, 6000, 16, false},
        {{false, false, true}, false, 0, 1620, 1080, true},
        {{false, true, true}, false, 0, 160, 120, true},
        // A size above every preview starts at the largest.
        {{false, false, false}, true, 7000, 6000, 16, false},
    };
    for (const TrialCase& c : cases) {
        const fs::path path = three_previews(dir, 1, c.broken);
        const auto image = load_embedded_preview(path, c.resize, c.size);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->reduced, c.reduced) << c.width;
    }
    const fs::path all_broken = three_previews(dir, 1, {true, true, true});
    const auto image = load_embedded_preview(all_broken, true, 256);
    ASSERT_FALSE(image);
    // rfind at position 0 returning 0 checks that the message begins with this prefix.
    EXPECT_EQ(image.error().rfind("Cannot decode the preview of " + all_broken.string() + ": ", 0), 0u) << image.error();
}

TEST(EmbeddedLoad, TurnedByTheRawFilesOrientation) {
    TempDir dir;
    const fs::path path = three_previews(dir, 8, {false, false, false});
    // Orientation 8 swaps the largest preview, 6000 × 16, so width over height becomes 16 / 6000.
    EXPECT_FLOAT_EQ(preview_aspect(path).value_or(0), 16.0f / 6000);
    const auto image = load_embedded_preview(path, true, 256);
    ASSERT_TRUE(image) << image.error();
    // The 1620 × 1080 preview scales to 256 × 171, then turning swaps it to 171 × 256.
    EXPECT_EQ(image->width, 171u);
    EXPECT_EQ(image->height, 256u);
}

TEST(EmbeddedLoad, NoPreview) {
    TempDir dir;
    const fs::path path = dir.write("tiny.nef", std::string(91, 'x'));
    const auto image = load_embedded_preview(path, true, 256);
    ASSERT_FALSE(image);
    // A file with no usable header and no JPEG start gives this exact message.
    EXPECT_EQ(image.error(), "No embedded preview in " + path.string());
}

TEST(EmbeddedLoad, DecodeFallsBackToThePreviewOfALibtiffDng) {
    TempDir dir;
    const fs::path path = dir / "photo.dng";
    testing::write_dng_with_preview(path, testing::flat_jpeg_bytes(1620, 1080), 6);
    // Orientation 6 swaps 1620 × 1080, giving an aspect of 1080 / 1620.
    EXPECT_FLOAT_EQ(probe_aspect(path).value_or(0), 1080.0f / 1620);
    const auto image = decode_image(path, true, 256);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 171u);
    EXPECT_EQ(image->height, 256u);
    EXPECT_TRUE(image->reduced);
}

TEST(EmbeddedAspect, OrientationEightSwapsTheLargestPreview) {
    TempDir dir;
    TiffBuilder tiff;
    const std::string jpeg = testing::flat_jpeg_bytes(1620, 1080);
    const std::uint32_t at = tiff.append(jpeg);
    tiff.set_first_ifd(tiff.add_ifd({tiff.short_field(0x0112, 8), tiff.long_field(0x0201, at), tiff.long_field(0x0202, size_of(jpeg))}));
    // With orientation 8 the 1620 × 1080 preview is swapped, so the aspect is 1080 / 1620.
    EXPECT_FLOAT_EQ(preview_aspect(dir.write("x.cr2", tiff.bytes())).value_or(0), 1080.0f / 1620);
    EXPECT_FALSE(preview_aspect(dir.write("none.cr2", std::string(500, 'x'))));
}

}  // namespace
}  // namespace tolvanex
