/*
 * Checks the image metadata readers against files that the test support builders make in memory
 * and write into a TempDir. file_kind classifies a path by its last extension alone. capture_time
 * reads DateTimeOriginal, or else DateTime, from the EXIF block of JPEG, PNG, WebP, TIFF-headed
 * raw and HEIF files, and otherwise falls back to the whole-second modification time.
 * exif_orientation reads the orientation field and defaults to 1. probe_aspect gives width over
 * height, with the sides swapped by a quarter-turn orientation such as 6 or 8. set_mtime pins the
 * fallback time after each write, because writing a file moves it.
 */
#include "image/metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fake_imaging.hpp"
#include "support/image_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using testing::ExifContent;
using testing::TempDir;
using testing::TiffBuilder;

// Sets the access and modification times to the same instant. A failing ASSERT_EQ here returns
// from this helper only, so the calling test goes on with whatever time the file had.
void set_mtime(const fs::path& path, std::int64_t seconds, long nanoseconds = 0) {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The match is on the last extension only, without regard to case, and must be exact.
// "IMG_1.heic.jpg" ends in .jpg, "x.heics" is not .heic, and ".heic" or ".." count as names with
// no extension at all.
TEST(FileKind, ByExtensionOnly) {
    const std::vector<std::pair<const char*, FileKind>> cases = {
        {"IMG_1.HEIC", FileKind::HeifFamily}, {"a/b.heif", FileKind::HeifFamily}, {"x.Avif", FileKind::HeifFamily},
        {"IMG_1.heic.jpg", FileKind::Other},  {".heic", FileKind::Other},         {"noextension", FileKind::Other},
        {"x.NEF", FileKind::Raw},             {"x.dng", FileKind::Raw},           {"..", FileKind::Other},
        {"photo.jpg", FileKind::Other},       {"x.heics", FileKind::Other},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(file_kind(name), kind) << name;
}

// One EXIF block's two date fields; an empty optional leaves that field out of the block.
struct DateCase {
    std::optional<std::string> original;
    std::optional<std::string> date_time;
    std::int64_t expected;  // kFallback: the file's modification time
};
// No case's EXIF date equals this value, so a wrong fallback cannot pass by chance.
constexpr std::int64_t kFallback = 1234567890;

TEST(CaptureTime, ExifDatesInBothByteOrders) {
    // Worked values: one minute forty seconds past the epoch gives 100, and one second before it
    // gives -1, so EXIF times are not clamped at zero as the fallback is. An all-zero date still
    // parses, and characters after the first 19 are ignored. DateTime answers only when
    // DateTimeOriginal is absent. Wrong separators, a missing digit or a 'T' make the field
    // unusable.
    const std::vector<DateCase> cases = {
        {"1970:01:01 00:01:40", {}, 100},
        {"1969:12:31 23:59:59", {}, -1},
        {"2024:02:29 12:34:56", {}, 1709210096},
        {"0000:00:00 00:00:00", {}, -62169984000},
        {"2024:02:29 12:34:56.789 and more", {}, 1709210096},
        {{}, "2001:02:03 04:05:06", 981173106},
        {"2001:02:03 04:05:06", "1999:01:01 00:00:00", 981173106},
        // A DateTimeOriginal that is present but unusable does not fall back to DateTime.
        {std::string(19, ' '), "2001:02:03 04:05:06", kFallback},
        {"    :  :     :  :  ", "2001:02:03 04:05:06", kFallback},
        {"2024-02-29 12:34:56", {}, kFallback},
        {"2024:02:29 12:34:5", {}, kFallback},
        {"2024:02:29T12:34:56", {}, kFallback},
        {{}, {}, kFallback},
    };
    TempDir dir;
    for (const bool big_endian : {false, true}) {
        for (const DateCase& c : cases) {
            const std::string exif = testing::exif_block(ExifContent{1, c.original, c.date_time, big_endian});
            const fs::path path = dir.write("dated.jpg", testing::jpeg_bytes(testing::solid(8, 8, 1, 2, 3), exif));
            // The file is rewritten for every case, so its mtime is reset each time. The
            // 999,999,999 nanoseconds check that the fallback drops the fraction rather than
            // rounding up.
            set_mtime(path, kFallback, 999'999'999);
            EXPECT_EQ(capture_time(path), c.expected) << c.original.value_or("(none)") << " / " << c.date_time.value_or("(none)");
        }
    }
}

TEST(CaptureTime, EveryContainerCarriesTheDate) {
    TempDir dir;
    const std::string exif = testing::exif_block(ExifContent{1, "2010:10:10 10:10:10", {}, true});
    const std::int64_t expected = 1286705410;
    const testing::Rgba image = testing::solid(16, 16, 50, 60, 70);
    dir.write("a.png", testing::png_bytes(image, exif));
    dir.write("a.webp", testing::webp_bytes(image, exif));
    // A TIFF file is itself the EXIF structure: a raw file with a standard header too.
    TiffBuilder tiff(true);
    // The date sits in an Exif sub-IFD that only IFD0's 0x8769 pointer reaches, so capture_time
    // must follow that pointer.
    const std::uint32_t exif_ifd = tiff.add_ifd({tiff.ascii_field(0x9003, "2010:10:10 10:10:10")});
    tiff.set_first_ifd(tiff.add_ifd({tiff.long_field(0x8769, exif_ifd)}));
    // The .nef name makes file_kind answer Raw, and the bytes are read as a TIFF structure
    // directly.
    dir.write("a.nef", tiff.bytes());
    testing::write_heif(dir / "a.heic", image, false, exif);
    for (const char* name : {"a.png", "a.webp", "a.nef", "a.heic"}) EXPECT_EQ(capture_time(dir / name), expected) << name;
}

TEST(CaptureTime, FallsBackToTheModificationTime) {
    TempDir dir;
    const fs::path plain = dir.write("plain.png", testing::png_bytes(testing::solid(2, 2, 0, 0, 0)));
    set_mtime(plain, 1700000000, 500'000'000);
    EXPECT_EQ(capture_time(plain), 1700000000);
    // A negative modification time is clamped to 0, unlike a negative EXIF date.
    set_mtime(plain, -100);
    EXPECT_EQ(capture_time(plain), 0) << "before 1970";
    EXPECT_EQ(capture_time(dir / "missing.jpg"), 0);
    // A file that cannot be opened still has a modification time.
    fs::create_directory(dir / "folder.jpg");
    set_mtime(dir / "folder.jpg", 1600000000);
    EXPECT_EQ(capture_time(dir / "folder.jpg"), 1600000000);
}

TEST(ExifOrientation, ReadFromEveryContainer) {
    TempDir dir;
    const testing::Rgba image = testing::solid(16, 16, 50, 60, 70);
    for (const bool big_endian : {false, true}) {
        // Orientation 6 is written in both byte orders. The .tif file is the bare EXIF block,
        // which is a TIFF structure on its own.
        const std::string exif = testing::exif_block(ExifContent{6, {}, {}, big_endian});
        dir.write("o.jpg", testing::jpeg_bytes(image, exif));
        dir.write("o.png", testing::png_bytes(image, exif));
        dir.write("o.webp", testing::webp_bytes(image, exif));
        dir.write("o.tif", exif);
        testing::write_heif(dir / "o.heic", image, false, exif);
        for (const char* name : {"o.jpg", "o.png", "o.webp", "o.tif", "o.heic"}) EXPECT_EQ(exif_orientation(dir / name), 6) << name;
    }
    EXPECT_EQ(exif_orientation(dir.write("plain.jpg", testing::jpeg_bytes(image))), 1);
    EXPECT_EQ(exif_orientation(dir / "missing.jpg"), 1);
}

TEST(ExifOrientation, FieldTypesAndDamage) {
    TempDir dir;
    // Wraps raw TIFF bytes as the EXIF block of a small JPEG, overwriting the same o.jpg on each
    // call.
    const auto orientation_of = [&](const std::string& tiff_bytes) {
        return exif_orientation(dir.write("o.jpg", testing::jpeg_bytes(testing::solid(8, 8, 0, 0, 0), tiff_bytes)));
    };
    const auto with_field = [&](TiffBuilder::Field field) {
        TiffBuilder tiff;
        tiff.set_first_ifd(tiff.add_ifd({field}));
        return orientation_of(tiff.bytes());
    };
    TiffBuilder t;
    // Each Field is a tag, a type, a count and the value bytes. The upper half of the LONG is
    // discarded rather than making the field unusable.
    EXPECT_EQ(with_field({0x0112, 4, 1, t.u32(0x10006)}), 6) << "a LONG keeps its low 16 bits";
    EXPECT_EQ(with_field({0x0112, 1, 1, "\x03"}), 3) << "BYTE";
    EXPECT_EQ(with_field({0x0112, 3, 2, t.u16(8) + t.u16(1)}), 8) << "the first element";
    EXPECT_EQ(with_field({0x0112, 3, 1, t.u16(262)}), 262) << "no range check";
    // A RATIONAL 6/1 is not taken as an orientation, so the default 1 results.
    EXPECT_EQ(with_field({0x0112, 5, 1, t.u32(6) + t.u32(1)}), 1) << "RATIONAL";
    EXPECT_EQ(with_field({0x0112, 3, 0, ""}), 1) << "empty";
    // 100000 SHORTs would need 200000 bytes at offset 0x7FFFFFF0, far beyond the block, so the
    // field is skipped.
    EXPECT_EQ(with_field({0x0112, 3, 100000, t.u32(0x7FFFFFF0)}), 1) << "values outside the block";

    TiffBuilder beyond;
    beyond.set_first_ifd(0xFFFFFF00);
    EXPECT_EQ(orientation_of(beyond.bytes()), 1) << "IFD0 outside the block";
    TiffBuilder too_many;
    const std::uint32_t ifd = too_many.add_ifd({too_many.short_field(0x0112, 6)});
    too_many.set_first_ifd(ifd);
    std::string bytes = too_many.bytes();
    // The first two bytes of an IFD are its entry count. With 60000 entries of 12 bytes the IFD
    // runs past the block, so even the real orientation 6 is not used.
    bytes.replace(ifd, 2, too_many.u16(60000));  // entries far beyond the block's end
    EXPECT_EQ(orientation_of(bytes), 1);
    EXPECT_EQ(orientation_of("II*"), 1) << "truncated header";
}

TEST(ExifOrientation, LoopingIfdsAreReadOnce) {
    TempDir dir;
    TiffBuilder tiff;
    // end() is the offset that the next add_ifd will take, so the IFD can name its own offset
    // before it exists.
    const std::uint32_t ifd0 = tiff.end();
    // IFD0 names itself as its Exif IFD and as its next IFD.
    tiff.set_first_ifd(tiff.add_ifd({tiff.short_field(0x0112, 3), tiff.long_field(0x8769, ifd0)}, ifd0));
    const fs::path path = dir.write("loop.jpg", testing::jpeg_bytes(testing::solid(8, 8, 0, 0, 0), tiff.bytes()));
    set_mtime(path, kFallback);
    EXPECT_EQ(exif_orientation(path), 3);
    // No date field is reachable through the loop, so capture_time falls back to the mtime set
    // above.
    EXPECT_EQ(capture_time(path), kFallback);
}

TEST(ExifOrientation, RawFilesWithOtherHeadersHaveNone) {
    TempDir dir;
    // "IIRO" replaces the standard TIFF header, so IFD0's orientation 6 is never read.
    TiffBuilder orf(false, "IIRO");
    orf.set_first_ifd(orf.add_ifd({orf.short_field(0x0112, 6)}));
    EXPECT_EQ(exif_orientation(dir.write("x.orf", orf.bytes())), 1);
    EXPECT_EQ(exif_orientation(dir.write("x.raf", testing::raf_bytes(testing::jpeg_bytes(testing::solid(8, 8, 0, 0, 0))))), 1);
}

TEST(ProbeAspect, LibraryHeadersWithOrientation) {
    TempDir dir;
    // Each pair is an orientation and the expected ratio of a 400 x 300 or 40 x 30 image.
    // Orientations 6 and 8 swap the sides to 300/400 = 0.75, 3 keeps 4/3, and the out-of-range 9
    // is treated as unrotated.
    const std::vector<std::pair<std::uint16_t, float>> cases = {{1, 4.0f / 3}, {6, 0.75f}, {3, 4.0f / 3}, {8, 0.75f}, {9, 4.0f / 3}};
    for (const auto& [orientation, ratio] : cases) {
        const std::string exif = testing::exif_block(ExifContent{orientation, {}, {}, false});
        EXPECT_FLOAT_EQ(probe_aspect(dir.write("p.jpg", testing::flat_jpeg_bytes(400, 300, exif))).value_or(0), ratio);
        EXPECT_FLOAT_EQ(probe_aspect(dir.write("p.png", testing::png_bytes(testing::solid(40, 30, 0, 0, 0), exif))).value_or(0), ratio);
        EXPECT_FLOAT_EQ(probe_aspect(dir.write("p.webp", testing::webp_bytes(testing::solid(40, 30, 0, 0, 0), exif))).value_or(0), ratio);
    }
    testing::write_gif(dir / "p.gif", testing::solid(40, 30, 0, 0, 0));
    EXPECT_FLOAT_EQ(probe_aspect(dir / "p.gif").value_or(0), 4.0f / 3);
    EXPECT_FLOAT_EQ(probe_aspect(dir.write("p.bmp", testing::bmp_bytes(testing::solid(30, 40, 0, 0, 0)))).value_or(0), 0.75f);
    testing::write_tiff(dir / "p.tif", testing::solid(40, 30, 0, 0, 0), 6);
    // The TIFF's own orientation 6 swaps 40 x 30 to 0.75.
    EXPECT_FLOAT_EQ(probe_aspect(dir / "p.tif").value_or(0), 0.75f);
}

TEST(ProbeAspect, NoRatioWithoutSides) {
    TempDir dir;
    // A GIF whose logical screen is 0 pixels wide.
    const std::string gif = std::string("GIF89a") + std::string("\x00\x00\x0A\x00\x00\x00\x00", 7) + ";";
    // A zero side gives no value at all, rather than 0 or infinity.
    EXPECT_FALSE(probe_aspect(dir.write("empty.gif", gif)));
    EXPECT_FALSE(probe_aspect(dir.write("garbage.jpg", "not a jpeg")));
    EXPECT_FALSE(probe_aspect(dir / "missing.png"));
}

TEST(ProbeAspect, HeifFamilyThroughTheImagingComponent) {
    TempDir dir;
    testing::FakeImaging fake({4032, 3024}, [](std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint8_t*) {});
    platform::ScopedImaging scoped(fake);
    const std::vector<std::pair<std::uint16_t, float>> cases = {{6, 0.75f}, {9, 4.0f / 3}, {0, 4.0f / 3}};
    for (const auto& [orientation, ratio] : cases) {
        // The file holds only an EXIF block. The 4032 x 3024 sides can therefore only come from
        // the fake handed to ScopedImaging, while the orientation comes from the block; 0, like 9,
        // leaves the sides as they are.
        const fs::path path = dir.write("p.heic", testing::exif_block(ExifContent{orientation, {}, {}, false}));
        EXPECT_FLOAT_EQ(probe_aspect(path).value_or(0), ratio) << orientation;
    }
}

TEST(ProbeAspect, RawFilesFallBackToTheirLargestPreview) {
    TempDir dir;
    // Not a standard TIFF header: no orientation is read, whatever IFD0 says.
    TiffBuilder orf(false, "IIRO");
    const std::string small = testing::flat_jpeg_bytes(160, 120);
    const std::string large = testing::flat_jpeg_bytes(300, 200);
    const std::uint32_t small_at = orf.append(small);
    const std::uint32_t large_at = orf.append(large);
    // IFD1 points at the larger preview through the 0x0201 offset field and the 0x0202 length
    // field.
    const std::uint32_t ifd1 = orf.add_ifd({orf.long_field(0x0201, large_at), orf.long_field(0x0202, static_cast<std::uint32_t>(large.size()))});
    orf.set_first_ifd(orf.add_ifd({orf.short_field(0x0112, 6), orf.long_field(0x0201, small_at),
                                   orf.long_field(0x0202, static_cast<std::uint32_t>(small.size()))},
                                  ifd1));
    // 1.5 is 300/200: the larger preview wins over IFD0's 160 x 120, and orientation 6 is not
    // applied because of the IIRO header.
    EXPECT_FLOAT_EQ(probe_aspect(dir.write("x.orf", orf.bytes())).value_or(0), 1.5f);
    EXPECT_FLOAT_EQ(probe_aspect(dir.write("x.raf", testing::raf_bytes(testing::flat_jpeg_bytes(1920, 1280)))).value_or(0), 1.5f);
    // 200 filler bytes hold neither a header nor a preview, so there is no ratio.
    EXPECT_FALSE(probe_aspect(dir.write("x.nef", std::string(200, 'x'))));
}

}  // namespace
}  // namespace tolvanex
