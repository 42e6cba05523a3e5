/*
 * Tests two ways of getting an existing thumbnail as top-down RGBA. shell_bitmap_rgba checks a
 * 32-bit DIB section, given as a ShellBitmap with width, signed height, stride and bits, then
 * reorders its rows and channels. shell_thumbnail_rgba finds a PNG in the desktop thumbnail cache
 * under XDG_CACHE_HOME, named by desktop_thumbnail_name of the photo's file_uri. It uses the PNG
 * only when its Thumb::URI and Thumb::MTime chunks match the photo and it is at least as large as
 * asked. DesktopCache gives each test its own cache folder.
 */
#include "image/shell_thumbnail.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
namespace fs = std::filesystem;
using platform::ShellBitmap;
using tolvanex::testing::ScopedEnv;
using tolvanex::testing::TempDir;

namespace {

// A w x h bitmap whose pixel (x, y) of the upright image is B = x, G = y, R = 100 + x, A = 10 * y,
// stored in the given row order with `stride` bytes a row (padding bytes are 0xEE).
ShellBitmap make_bitmap(int width, int height, bool bottom_up, int stride) {
    ShellBitmap bitmap;
    bitmap.width = width;
    // A negative height marks top-down rows, as in a DIB.
    bitmap.height = bottom_up ? height : -height;
    bitmap.stride = stride;
    // Every byte starts as 0xEE, so reading padding as pixels gives values the expected RGBA never
    // contains.
    bitmap.bits.assign(static_cast<std::size_t>(stride) * height, 0xEE);
    for (int y = 0; y < height; ++y) {
        // Upright row y is stored at row height - 1 - y when bottom-up, so with 2 rows y = 0 is
        // stored second.
        const int stored_row = bottom_up ? height - 1 - y : y;
        for (int x = 0; x < width; ++x) {
            // Four bytes a pixel in B, G, R, A order, which the conversion must turn into R, G, B,
            // A.
            std::uint8_t* p = bitmap.bits.data() + stored_row * stride + x * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(100 + x);
            p[3] = static_cast<std::uint8_t>(10 * y);
        }
    }
    return bitmap;
}

// The RGBA that make_bitmap's pixels must turn into.
std::vector<std::uint8_t> expected_rgba(int width, int height) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The same values as make_bitmap with B and R exchanged, rows from top to bottom.
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(100 + x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(10 * y)});
        }
    }
    return rgba;
}

// Writes the PNG; kept apart from the buffers' construction, which must not share a frame with setjmp.
bool write_png(std::FILE* out, std::uint32_t width, std::uint32_t height, png_text* chunks, int chunk_count,
               std::uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool written = false;
    // libpng reports an error by a longjmp back here. setjmp then returns nonzero, the writing is
    // skipped and written stays false.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_text(png, info, chunks, chunk_count);
        png_write_info(png, info);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // The thumbnail's pixels are R = x, G = y, B = x + y and A = 255 - y, which the
                // top-down test checks.
                row[x * 4 + 0] = static_cast<std::uint8_t>(x);
                row[x * 4 + 1] = static_cast<std::uint8_t>(y);
                row[x * 4 + 2] = static_cast<std::uint8_t>(x + y);
                row[x * 4 + 3] = static_cast<std::uint8_t>(255 - y);
            }
            png_write_row(png, row);
        }
        png_write_end(png, info);
        written = true;
    }
    // Runs after success and after a jump alike, releasing both structs.
    png_destroy_write_struct(&png, &info);
    return written;
}

// A PNG thumbnail in the desktop's format: RGBA pixels and the given text chunks.
void write_thumbnail(const fs::path& file, std::uint32_t width, std::uint32_t height,
                     const std::vector<std::pair<std::string, std::string>>& texts) {
    fs::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::vector<std::uint8_t> row(width * 4);
    std::vector<png_text> chunks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
        // png_text needs char*, hence the const_cast. The strings in texts must outlive the
        // write_png call, which they do here.
        chunks[i].key = const_cast<char*>(texts[i].first.c_str());
        chunks[i].text = const_cast<char*>(texts[i].second.c_str());
    }
    const bool written = write_png(out, width, height, chunks.data(), static_cast<int>(chunks.size()), row.data());
    std::fclose(out);
    EXPECT_TRUE(written) << "libpng failed writing " << file;
}

std::string mtime_seconds(const fs::path& file) {
    struct stat st {};
    // stat's result is not checked, so a failed call leaves st zeroed and gives "0". Only whole
    // seconds are kept, as Thumb::MTime holds them.
    stat(file.c_str(), &st);
    return std::to_string(st.st_mtim.tv_sec);
}

// A photo and an isolated desktop thumbnail cache for it.
struct DesktopCache {
    // Members are initialised in declaration order, and dir must exist before cache_home and photo
    // use its path.
    TempDir dir;
    // XDG_CACHE_HOME points into the temp folder while the struct lives, so lookups go to this
    // folder alone.
    ScopedEnv cache_home{"XDG_CACHE_HOME", dir.path().string() + "/cache"};
    // The photo's bytes are never decoded; only its path and mtime matter to the lookup.
    fs::path photo = dir.write("photos/IMG_1.jpg", "not decoded here");
    std::string uri = "file://" + photo.string();

    fs::path entry(const char* folder) const {
        return dir.path() / "cache/thumbnails" / folder / platform::desktop_thumbnail_name(uri);
    }
    void add(const char* folder, std::uint32_t width, std::uint32_t height) const {
        // A valid entry carries the photo's URI and its current whole-second mtime.
        write_thumbnail(entry(folder), width, height, {{"Thumb::URI", uri}, {"Thumb::MTime", mtime_seconds(photo)}});
    }
};

}  // namespace

TEST(ShellBitmap, RowOrderAndStrideGiveTopDownRgba) {
    const struct {
        const char* name;
        bool bottom_up;
        int stride;
    } cases[] = {{"bottom-up", true, 12}, {"top-down", false, 12}, {"padded rows", true, 20}, {"padded top-down", false, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = shell_bitmap_rgba(make_bitmap(3, 2, c.bottom_up, c.stride));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 3u);
        EXPECT_EQ(image->height, 2u);
        EXPECT_TRUE(image->reduced);
        EXPECT_EQ(image->pixels, expected_rgba(3, 2));  // alpha 0 and 10 kept as they were
    }
}

TEST(ShellBitmap, RefusesWhatIsNotAnAcceptableDibSection) {
    auto with = [](auto change) {
        ShellBitmap bitmap = make_bitmap(4, 4, true, 16);
        change(bitmap);
        return bitmap;
    };
    // Each case changes one thing in a valid 4 x 4 bottom-up bitmap with 16-byte rows. A 15-byte
    // stride is below 4 x 4 bytes. 4096 rows of 16388 bytes make 67,125,248 bytes, just over 64
    // MiB. 63 bytes cannot hold 4 rows of 16.
    const struct {
        const char* name;
        ShellBitmap bitmap;
    } cases[] = {
        {"24 bits", with([](ShellBitmap& b) { b.bits_per_pixel = 24; })},
        {"16 bits", with([](ShellBitmap& b) { b.bits_per_pixel = 16; })},
        {"device-dependent", with([](ShellBitmap& b) { b.dib_section = false; })},
        {"no bits", with([](ShellBitmap& b) { b.bits.clear(); })},
        {"negative width", with([](ShellBitmap& b) { b.width = -4; })},
        {"width 0", with([](ShellBitmap& b) { b.width = 0; })},
        {"height 0", with([](ShellBitmap& b) { b.height = 0; })},
        {"width 4097", with([](ShellBitmap& b) { b.width = 4097; b.stride = 4097 * 4; })},
        {"height 4097", with([](ShellBitmap& b) { b.height = 4097; })},
        {"most negative height", with([](ShellBitmap& b) { b.height = INT_MIN; })},
        {"most negative stride", with([](ShellBitmap& b) { b.stride = INT_MIN; })},
        {"stride below a row", with([](ShellBitmap& b) { b.stride = 15; })},
        {"over 64 MiB of rows", with([](ShellBitmap& b) { b.width = 4096; b.height = 4096; b.stride = 4096 * 4 + 4; })},
        {"fewer bits than rows", with([](ShellBitmap& b) { b.bits.resize(16 * 4 - 1); })},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(shell_bitmap_rgba(c.bitmap)) << c.name;
    }
}

TEST(ShellBitmap, AcceptsTheLargestThumbnail) {
    ShellBitmap bitmap;
    bitmap.width = 4096;
    bitmap.height = -4096;
    bitmap.stride = 4096 * 4;
    // 4096 x 4096 x 4 is exactly 64 MiB, so that limit is inclusive.
    bitmap.bits.assign(std::size_t{64} << 20, 7);
    const auto image = shell_bitmap_rgba(bitmap);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels.size(), std::size_t{64} << 20);
}

TEST(DesktopThumbnails, UrisAreEscapedAsGlibEscapesThem) {
    EXPECT_EQ(platform::file_uri("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
    // Unreserved characters and most sub-delimiters stay as they are. Space, ';', quote, '#', '%',
    // brackets and the like are escaped, and UTF-8 is escaped byte by byte, so é becomes %C3%A9.
    EXPECT_EQ(platform::file_uri("/p/a b!$&'()*+,-.:;=@_~\"#%<>?[]^`{|}\xc3\xa9.jpg"),
              "file:///p/a%20b!$&'()*+,-.:%3B=@_~%22%23%25%3C%3E%3F%5B%5D%5E%60%7B%7C%7D%C3%A9.jpg");
    // The name is 32 hex digits plus .png, the form that entry() and the lookups rely on.
    EXPECT_EQ(platform::desktop_thumbnail_name("file:///home/jens/photos/me.png"),
              "c6ee772d9e49320e97ec29a7eb5b1697.png");
}

TEST(DesktopThumbnails, ValidEntryComesBackTopDown) {
    DesktopCache cache;
    cache.add("large", 5, 3);
    {
        const auto image = shell_thumbnail_rgba(cache.photo, 5, shell_cached_flags);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 5u);
        EXPECT_EQ(image->height, 3u);
        EXPECT_TRUE(image->reduced);
        // Pixel (4, 2) as written: R = x, G = y, B = x + y, A = 255 - y.
        const std::uint8_t* p = image->pixels.data() + (2 * 5 + 4) * 4;
        EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{4, 2, 6, 253}));
    }
}

TEST(DesktopThumbnails, EntriesForAnotherFileOrTimeDoNotCount) {
    // Each case breaks exactly one condition: an MTime one second ahead, a URI with an extra
    // character, or a chunk left out.
    const struct {
        const char* name;
        bool with_uri;
        std::string uri_suffix;
        bool with_mtime;
        int mtime_offset;
    } cases[] = {
        {"stale MTime", true, "", true, 1},
        {"wrong URI", true, "x", true, 0},
        {"no MTime", true, "", false, 0},
        {"no URI", false, "", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DesktopCache cache;
        std::vector<std::pair<std::string, std::string>> texts;
        if (c.with_uri) texts.emplace_back("Thumb::URI", cache.uri + c.uri_suffix);
        // Parses the photo's whole-second mtime and shifts it by the case's offset.
        if (c.with_mtime) texts.emplace_back("Thumb::MTime", std::to_string(std::stoll(mtime_seconds(cache.photo)) + c.mtime_offset));
        write_thumbnail(cache.entry("large"), 4, 4, texts);
        EXPECT_FALSE(shell_thumbnail_rgba(cache.photo, 4, shell_cached_flags));
    }
}

TEST(DesktopThumbnails, NamesWithSpacesAndNonAsciiFindTheirEntry) {
    DesktopCache cache;
    cache.photo = cache.dir.write("photos/Été 2024 #1.jpg", "x");
    // The escaped URI is written out by hand, so the lookup must derive the same form from the raw
    // name with its space, accents and '#'.
    cache.uri = "file://" + cache.dir.path().string() + "/photos/%C3%89t%C3%A9%202024%20%231.jpg";
    cache.add("normal", 2, 2);
    EXPECT_TRUE(shell_thumbnail_rgba(cache.photo, 2, shell_cached_flags));
}

TEST(DesktopThumbnails, OnlyAThumbnailAtLeastAsLargeAsAskedAnswers) {
    DesktopCache cache;
    cache.add("normal", 128, 96);
    // Shown in a 256 cell, the 128 thumbnail would be blurred.
    EXPECT_FALSE(shell_thumbnail_rgba(cache.photo, 256, shell_cached_flags));
    EXPECT_EQ(shell_thumbnail_rgba(cache.photo, 128, shell_cached_flags)->width, 128u);

    cache.add("x-large", 512, 384);
    const auto bigger = shell_thumbnail_rgba(cache.photo, 256, shell_cached_flags);
    ASSERT_TRUE(bigger);
    EXPECT_EQ(bigger->width, 512u);
    // With these two flags the 512 entry does not answer a 256 request, yet the 128 entry still
    // answers a 128 one.
    const std::uint32_t at_most = platform::thumbnail_only | platform::thumbnail_in_cache_only;
    EXPECT_FALSE(shell_thumbnail_rgba(cache.photo, 256, at_most));
    EXPECT_EQ(shell_thumbnail_rgba(cache.photo, 128, at_most)->width, 128u);
    // For 100 the 128 entry answers rather than the 512, so the smallest size that is large enough
    // is used.
    EXPECT_EQ(shell_thumbnail_rgba(cache.photo, 100, shell_cached_flags)->width, 128u);
}

TEST(DesktopThumbnails, NoCacheNoImage) {
    DesktopCache cache;
    EXPECT_FALSE(shell_thumbnail_rgba(cache.photo, 256, shell_cached_flags));
    EXPECT_FALSE(shell_thumbnail_rgba(cache.dir / "missing.jpg", 256, shell_cached_flags));
}
