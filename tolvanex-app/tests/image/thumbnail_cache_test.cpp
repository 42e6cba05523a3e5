/*
 * Tests the on-disk cache of decoded thumbnails. cached_thumbnail decodes the source with
 * decode_image at the asked size and stores the result in a file named by thumbnail_cache_key. The
 * file holds two little-endian 32-bit sides followed by RGBA pixels. A later request reads the
 * file back, and a damaged file counts as a miss and is rewritten. hold_stores keeps stores in
 * memory until write_held_stores, and a byte budget evicts the oldest files. Fixture provides a
 * PNG source and a cache path that does not exist yet.
 */
#include "image/thumbnail_cache.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "image/decode.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::read_file;
using tolvanex::testing::TempDir;
namespace fs = std::filesystem;

namespace {

void write_png(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    // i * 7 cut to a byte makes every channel vary, so a wrong pixel order or a stale file shows.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    png_image image;
    // libpng's simplified API needs a zeroed png_image with version set before writing.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_NE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>(v >> 24)};
}

// The bytes a cache file of `image` must hold.
std::string cache_bytes(const DecodedImage& image) {
    // Eight header bytes and then the pixels, so a 4 x 4 image gives 8 + 64 = 72 bytes, the figure
    // the budget test uses.
    return le32(image.width) + le32(image.height) + std::string(image.pixels.begin(), image.pixels.end());
}

void set_mtime(const fs::path& file, std::int64_t seconds, long nanoseconds = 0) {
    // UTIME_OMIT leaves the access time alone; only the modification time, which the key hashes,
    // is set.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

struct Fixture {
    TempDir dir;
    fs::path source = dir / "IMG_1.png";
    // This path is two levels below the temp folder and is not created, so a test can tell whether
    // the cache made it.
    fs::path cache_dir = dir / "data/cache/v2";

    explicit Fixture(std::uint32_t width = 4, std::uint32_t height = 4) { write_png(source, width, height); }
};

}  // namespace

TEST(ThumbnailCache, SizeZeroDecodesTheFullImageWithoutTheCache) {
    Fixture f(30, 20);
    ThumbnailCache cache(f.cache_dir);
    // Size 0 asks for the full image, which is neither looked up nor stored, so no folder appears.
    const auto image = cached_thumbnail(cache, f.source, 0);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 30u);
    EXPECT_EQ(image->height, 20u);
    EXPECT_FALSE(image->reduced);
    EXPECT_FALSE(fs::exists(f.cache_dir));
}

TEST(ThumbnailCache, AMissIsStoredAndTheNextRequestReadsTheFile) {
    Fixture f;
    ThumbnailCache cache(f.cache_dir);
    const auto decoded = cached_thumbnail(cache, f.source, 4);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_FALSE(decoded->reduced);  // as the decoder said: the source already has this size

    const auto file = thumbnail_cache_key(cache, f.source, 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_file(*file), cache_bytes(*decoded));
    struct stat st {};
    ASSERT_EQ(stat(file->c_str(), &st), 0);
    // The cache file is readable by its owner alone (0600), and so is the folder (0700).
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(f.cache_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Pixels changed on disk come back: the second request is served from the file.
    DecodedImage changed = *decoded;
    std::fill(changed.pixels.begin(), changed.pixels.end(), 0x7f);
    // Overwrites the stored pixels with 0x7f. Getting them back shows that the second request read
    // the file instead of decoding again.
    std::ofstream(*file, std::ios::binary) << cache_bytes(changed);
    const auto hit = cached_thumbnail(cache, f.source, 4);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pixels, changed.pixels);
    // A hit is marked reduced, even though the miss that made it was not.
    EXPECT_TRUE(hit->reduced);
}

// Without a data folder (no home folder known) nothing is written, not even beside the program.
TEST(ThumbnailCache, ACacheWithoutAFolderDecodesAndKeepsNothing) {
    Fixture f;
    const fs::path previous = fs::current_path();
    // Runs from inside the temp folder, so a file written relative to the working directory would
    // show up in names_in.
    fs::current_path(f.dir.path());
    ThumbnailCache cache{fs::path()};
    const auto image = cached_thumbnail(cache, f.source, 4);
    const auto names = names_in(f.dir.path());
    // The working directory is restored before any ASSERT, so a failure cannot leave the process
    // in the temp folder.
    fs::current_path(previous);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 4u);
    EXPECT_FALSE(thumbnail_cache_key(cache, f.source, 4));
    EXPECT_EQ(names, std::set<std::string>{"IMG_1.png"});
}

// A start whose window may still fail writes nothing: its stores wait in memory until released.
TEST(ThumbnailCache, HeldStoresReachTheDiskOnlyWhenWritten) {
    Fixture f;
    write_png(f.dir / "IMG_2.png", 6, 4);
    ThumbnailCache cache(f.cache_dir);
    // From here on, stores go to cache.held instead of to the disk.
    hold_stores(cache);
    const auto first = cached_thumbnail(cache, f.source, 4);
    const auto second = cached_thumbnail(cache, f.dir / "IMG_2.png", 4);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->width, 4u);
    EXPECT_FALSE(fs::exists(f.dir / "data"));
    // Meanwhile they serve as cache files do: no second decode, nothing missing.
    EXPECT_FALSE(thumbnail_missing(cache, f.source, 4));
    const auto again = cached_thumbnail(cache, f.source, 4);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pixels, first->pixels);
    EXPECT_TRUE(again->reduced);
    // Two entries, not three: the repeated request was served from memory and added nothing.
    EXPECT_EQ(cache.held.size(), 2u);

    write_held_stores(cache);
    const auto file = thumbnail_cache_key(cache, f.source, 4);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_file(*file), cache_bytes(*first));
    EXPECT_EQ(names_in(f.cache_dir).size(), 2u);
    // From now on a store goes to disk at once.
    write_png(f.dir / "IMG_3.png", 4, 4);
    ASSERT_TRUE(cached_thumbnail(cache, f.dir / "IMG_3.png", 4));
    EXPECT_EQ(names_in(f.cache_dir).size(), 3u);
}

TEST(ThumbnailCache, HeldStoresBeyondTheirBudgetAreNotKept) {
    Fixture f(2048, 2048);  // 16 MiB of pixels a store
    // A 1 GiB disk budget, so eviction cannot be what limits the file count.
    ThumbnailCache cache(f.cache_dir, 1ull << 30);
    hold_stores(cache);
    for (int n = 0; n < 5; ++n) {
        const fs::path source = f.dir / ("IMG_" + std::to_string(10 + n) + ".png");
        fs::copy_file(f.source, source);
        ASSERT_TRUE(cached_thumbnail(cache, source, 2048));
    }
    write_held_stores(cache);
    // Each held store costs 2048 * 2048 * 4 + 8 = 16,777,224 bytes. Only as many whole stores as
    // fit into held_store_budget reach the disk, and the rest are dropped.
    EXPECT_EQ(names_in(f.cache_dir).size(), static_cast<std::size_t>(held_store_budget / (2048ull * 2048 * 4 + 8)));
}

TEST(ThumbnailCache, DamagedFilesAreMissesAndReplaced) {
    const struct {
        const char* name;
        std::uint32_t size, width, height;
        long length_change;
    } cases[] = {
        {"wider than the size", 16, 17, 1, 0},
        {"taller than the size", 16, 16, 17, 0},
        {"no width", 16, 0, 1, 0},
        {"no height", 16, 16, 0, 0},
        {"more than 64 MiB", 4200, 4097, 4097, 0},
        {"one byte short", 16, 16, 1, -1},
        {"one byte long", 16, 16, 1, 1},
        {"shorter than its header", 16, 16, 1, -70},
    };
    // Each case gives the file a header and a body. A side larger than the asked size, a zero
    // side, over 64 MiB of pixels (4097 x 4097 x 4 even at size 4200), or a length one byte off 8
    // + w * h * 4 makes a miss. The last case is 8 + 64 - 70 = 2 bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(200, 2);
        ThumbnailCache cache(f.cache_dir);
        const auto file = thumbnail_cache_key(cache, f.source, c.size);
        ASSERT_TRUE(file);
        fs::create_directories(f.cache_dir);
        {
            std::ofstream(*file, std::ios::binary) << le32(c.width) << le32(c.height);
        }
        // Sparse, so that the 64 MiB case costs nothing.
        fs::resize_file(*file, static_cast<std::uint64_t>(8 + std::int64_t{c.width} * c.height * 4 + c.length_change));

        const auto image = cached_thumbnail(cache, f.source, c.size);
        ASSERT_TRUE(image) << image.error();
        // The miss must match decode_image at the same size, both in the returned pixels and in
        // the rewritten file.
        const auto decoded = decode_image(f.source, true, c.size);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(image->pixels, decoded->pixels);
        EXPECT_EQ(read_file(*file), cache_bytes(*decoded));
    }
}

TEST(ThumbnailCache, KeyFollowsPathLengthTimeAndSize) {
    Fixture f;
    ThumbnailCache cache(f.cache_dir);
    set_mtime(f.source, 1'700'000'000, 123'456'789);
    const auto key = thumbnail_cache_key(cache, f.source, 256);
    ASSERT_TRUE(key);

    // SHA-256 over the canonical path, the length (u64), the time in ns (u128), the size (u32).
    const fs::path canonical = fs::canonical(f.source);
    const std::uint64_t length = fs::file_size(f.source);
    // The time as one nanosecond count, 1,700,000,000,123,456,789 here.
    const unsigned __int128 ns = static_cast<unsigned __int128>(1'700'000'000) * 1'000'000'000 + 123'456'789;
    std::string bytes = canonical.string();
    // The length and the nanoseconds are appended least significant byte first, as le32 does for
    // the size.
    for (int i = 0; i < 8; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xff);
    for (int i = 0; i < 16; ++i) bytes += static_cast<char>(static_cast<unsigned>(ns >> (8 * i)) & 0xff);
    bytes += le32(256);
    unsigned char digest[32];
    unsigned int digest_length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, EVP_sha256(), nullptr);
    std::string hex;
    for (const unsigned char d : digest) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[d >> 4];
        hex += digits[d & 15];
    }
    EXPECT_EQ(*key, f.cache_dir / (hex + ".rgba"));

    // The same file through a link has the same name; any change of what it hashes gives another.
    fs::create_symlink(f.source, f.dir / "link.png");
    // The link resolves to the same canonical path, so it shares the key.
    EXPECT_EQ(thumbnail_cache_key(cache, f.dir / "link.png", 256), key);
    EXPECT_NE(thumbnail_cache_key(cache, f.source, 320), key);
    // One nanosecond later already gives another key.
    set_mtime(f.source, 1'700'000'000, 123'456'790);
    EXPECT_NE(thumbnail_cache_key(cache, f.source, 256), key);
    fs::resize_file(f.source, length + 1);
    // Resizing moved the mtime, so it is put back and only the length differs.
    set_mtime(f.source, 1'700'000'000, 123'456'789);
    EXPECT_NE(thumbnail_cache_key(cache, f.source, 256), key);
    EXPECT_FALSE(thumbnail_cache_key(cache, f.dir / "missing.png", 256));
}

TEST(ThumbnailCache, TouchingTheSourceLeavesTheOldFileAndStoresANewOne) {
    Fixture f;
    ThumbnailCache cache(f.cache_dir);
    ASSERT_TRUE(cached_thumbnail(cache, f.source, 4));
    const auto old_file = thumbnail_cache_key(cache, f.source, 4);
    set_mtime(f.source, 1'800'000'000);
    const auto new_file = thumbnail_cache_key(cache, f.source, 4);
    ASSERT_TRUE(old_file && new_file);
    // A new mtime gives a new key, and the old file is left in place.
    EXPECT_NE(*old_file, *new_file);
    ASSERT_TRUE(cached_thumbnail(cache, f.source, 4));
    EXPECT_TRUE(fs::exists(*old_file));
    EXPECT_TRUE(fs::exists(*new_file));
}

TEST(ThumbnailCache, SourcesWrittenBefore1970AreNeverStored) {
    Fixture f;
    ThumbnailCache cache(f.cache_dir);
    set_mtime(f.source, -1, 999'999'999);  // one nanosecond before 1970
    // A negative time gives no key, yet the image is still decoded and returned, and no folder is
    // made.
    EXPECT_FALSE(thumbnail_cache_key(cache, f.source, 4));
    ASSERT_TRUE(cached_thumbnail(cache, f.source, 4));
    EXPECT_FALSE(fs::exists(f.cache_dir));
    set_mtime(f.source, 0);  // 1970-01-01 00:00 itself is fine
    EXPECT_TRUE(thumbnail_cache_key(cache, f.source, 4));
}

TEST(ThumbnailCache, DecodingErrorsComeBackAndNothingIsStored) {
    TempDir dir;
    const fs::path broken = dir.write("broken.png", "not an image");
    ThumbnailCache cache(dir / "cache");
    const auto result = cached_thumbnail(cache, broken, 256);
    ASSERT_FALSE(result);
    // The decoder's error string is passed through unchanged.
    EXPECT_EQ(result.error(), decode_image(broken, true, 256).error());
    EXPECT_FALSE(fs::exists(dir / "cache"));
}

TEST(ThumbnailCache, BudgetEvictsTheOldestFilesFirst) {
    // Three cache files of 100 bytes, two of them equally old; a 4 x 4 store needs 72 bytes.
    const std::string a(64, 'a'), b(64, 'B'), c(64, 'c');
    // Budgets are set against 300 bytes of files plus the 72-byte store. 371 must free one file
    // and removes b: of the two files at 1000 s, it is the one whose name sorts first, since 'B'
    // comes before 'c'. 271 frees both old files, and 72 leaves room for the store alone. At 71
    // the store does not fit, so it is skipped and nothing is evicted.
    const struct {
        const char* name;
        std::uint64_t budget;
        std::set<std::string> evicted;
        bool stored;
    } cases[] = {
        {"everything fits exactly", 300 + 72, {}, true},
        {"one byte more evicts the first of the equally old", 300 + 72 - 1, {b}, true},
        {"room for two evicts both old ones", 300 + 72 - 101, {b, c}, true},
        {"room for none of them", 72, {a, b, c}, true},
        {"the image alone is over the budget", 71, {}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Fixture f;
        fs::create_directories(f.cache_dir);
        for (const auto& [stem, seconds] : {std::pair{a, 2000}, std::pair{b, 1000}, std::pair{c, 1000}}) {
            const fs::path file = f.cache_dir / (stem + ".rgba");
            std::ofstream(file, std::ios::binary) << std::string(100, 'x');
            set_mtime(file, seconds);
        }
        // Neither indexed nor deleted, and not counted.
        const std::string leftover = a + ".4242.tmp";
        // .tmp leftovers and other names are ignored; counted, the 5000-byte file would exceed
        // every budget.
        std::ofstream(f.cache_dir / leftover) << std::string(5000, 't');
        std::ofstream(f.cache_dir / "notes.txt") << "keep me";

        ThumbnailCache cache(f.cache_dir, test.budget);
        ASSERT_TRUE(cached_thumbnail(cache, f.source, 4));
        const std::set<std::string> names = names_in(f.cache_dir);
        std::set<std::string> expected = {leftover, "notes.txt"};
        for (const auto& stem : {a, b, c}) {
            if (!test.evicted.contains(stem)) expected.insert(stem + ".rgba");
        }
        const auto stored = thumbnail_cache_key(cache, f.source, 4);
        if (test.stored) expected.insert(stored->filename().string());
        EXPECT_EQ(names, expected);
        if (test.stored) {
            ASSERT_TRUE(cache.index);
            // The total is the surviving files plus the new store, for example 100 + 72 = 172 once
            // b and c are gone.
            EXPECT_EQ(cache.index->total, (3 - test.evicted.size()) * 100 + 72);
            EXPECT_LE(cache.index->total, test.budget);
        }
    }
}

TEST(ThumbnailCache, AnUnwritableFolderStillGivesTheImage) {
    Fixture f;
    const fs::path not_a_folder = f.dir.write("file", "x");
    // The cache path lies under a regular file, so its folder cannot be created.
    ThumbnailCache cache(not_a_folder / "cache" / "v2");
    const auto image = cached_thumbnail(cache, f.source, 4);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 4u);
    EXPECT_FALSE(cache.index);
}

TEST(ThumbnailCache, WritesReplaceTheFinalFileButNeverFollowALink) {
    TempDir dir;
    DecodedImage image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, true};
    const fs::path final_path = dir.write("final.rgba", "old contents");
    // nullopt means success. The temp file is renamed over final.rgba, replacing the old contents,
    // and is gone afterwards.
    EXPECT_EQ(write_cache_file(dir / "final.1.tmp", image, final_path), std::nullopt);
    EXPECT_EQ(read_file(final_path), cache_bytes(image));
    EXPECT_FALSE(fs::exists(dir / "final.1.tmp"));

    const fs::path victim = dir.write("victim", "precious");
    fs::create_symlink(victim, dir / "planted.tmp");
    const auto error = write_cache_file(dir / "planted.tmp", image, dir / "other.rgba");
    ASSERT_TRUE(error);
    // The existing temp name fails with this error even though it is a link, and nothing is
    // written through it. The link's target keeps its bytes and no final file appears.
    EXPECT_EQ(*error, "File exists (os error 17)");
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::exists(dir / "other.rgba"));
}

TEST(ThumbnailCache, AFileIsMissingUntilAStoreOrAnythingBeyondAHeaderTakesItsName) {
    Fixture f;
    ThumbnailCache cache(f.cache_dir);
    const auto file = thumbnail_cache_key(cache, f.source, 4);
    ASSERT_TRUE(file);
    EXPECT_TRUE(thumbnail_missing(cache, f.source, 4)) << "no folder yet";
    ASSERT_TRUE(cached_thumbnail(cache, f.source, 4));
    EXPECT_FALSE(thumbnail_missing(cache, f.source, 4)) << "stored";
    EXPECT_TRUE(thumbnail_missing(cache, f.source, 8)) << "another size";

    // Cut down to the 8-byte header, the file counts as missing again.
    fs::resize_file(*file, 8);
    EXPECT_TRUE(thumbnail_missing(cache, f.source, 4)) << "a header alone";
    fs::remove(*file);
    // A directory under the cache file's name is not a cache file either.
    fs::create_directory(*file);
    EXPECT_TRUE(thumbnail_missing(cache, f.source, 4)) << "a folder in its place";

    // Without a name (no cache folder, a source that is gone) nothing is missing: nothing could be kept.
    EXPECT_FALSE(thumbnail_missing(ThumbnailCache{fs::path()}, f.source, 4));
    EXPECT_FALSE(thumbnail_missing(cache, f.dir / "gone.png", 4));
}
