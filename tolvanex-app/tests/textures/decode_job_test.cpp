#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "image/image_buffer.hpp"
#include "image/thumbnail_cache.hpp"
#include "platform/desktop_thumbnails.hpp"
#include "support/gif_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/jpeg_limits.hpp"
#include "support/peak_memory.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"

using namespace tolvanex;
using tolvanex::testing::GifFrame;
using tolvanex::testing::ScopedEnv;
using tolvanex::testing::TempDir;
using tolvanex::testing::write_gif;

namespace {

void write_bytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void write_jpeg(const fs::path& file, int width, int height) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3, 0x90);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 90, 0), 0);
    write_bytes(file, std::vector<std::uint8_t>(jpeg, jpeg + size));
    tjFree(jpeg);
    tjDestroy(handle);
}

// A desktop thumbnail of `photo`: an RGBA PNG of one colour with the URI and modification time
// that make it valid, as tEXt chunks spliced in after the header chunk.
void write_desktop_thumbnail(const fs::path& cache_home, const fs::path& photo, const char* folder, std::uint32_t side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = side;
    image.height = side;
    image.format = PNG_FORMAT_RGBA;
    const std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4, 0x33);
    png_alloc_size_t length = 0;
    ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &length, 0, pixels.data(), 0, nullptr));
    std::vector<std::uint8_t> png(length);
    ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &length, 0, pixels.data(), 0, nullptr));

    struct stat st {};
    ASSERT_EQ(stat(photo.c_str(), &st), 0);
    const std::string uri = platform::file_uri(photo);
    std::vector<std::uint8_t> texts;
    const auto put_u32 = [&](std::uint32_t word) {
        for (int shift = 24; shift >= 0; shift -= 8) texts.push_back(static_cast<std::uint8_t>(word >> shift));
    };
    for (const std::string& text : {"Thumb::URI" + std::string(1, '\0') + uri,
                                    "Thumb::MTime" + std::string(1, '\0') + std::to_string(st.st_mtim.tv_sec)}) {
        const std::string chunk = "tEXt" + text;
        const auto size = static_cast<std::uint32_t>(text.size());
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size())));
        put_u32(size);
        texts.insert(texts.end(), chunk.begin(), chunk.end());
        put_u32(crc);
    }
    constexpr std::size_t after_header = 8 + 25;  // the signature and the IHDR chunk
    png.insert(png.begin() + after_header, texts.begin(), texts.end());
    write_bytes(cache_home / "thumbnails" / folder / platform::desktop_thumbnail_name(uri), png);
}

std::vector<GifFrame> frames(int count, int width, int height) {
    std::vector<GifFrame> out(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out[i].width = width;
        out[i].height = height;
        out[i].indices.assign(static_cast<std::size_t>(width) * height, static_cast<std::uint8_t>(1 + i % 3));
        out[i].delay_cs = 5;
    }
    return out;
}

struct Sources {
    TempDir dir;
    ScopedEnv cache_home{"XDG_CACHE_HOME", (dir / "desktop-cache").string()};
    ThumbnailCache cache{dir / "app-cache" / "v2"};

    DecodeOutcome decode(const fs::path& path, std::uint32_t size, ImageUse use = ImageUse::tier) {
        return decode_key(ImageKey(path, size, use));
    }
    DecodeOutcome decode_key(const ImageKey& key) {
        return decode_job_outcome(cache, DecodeJob{key, 1, 1, priority_visible}).value();
    }
    bool cache_used() const { return fs::exists(cache.dir) && !fs::is_empty(cache.dir); }
};

}  // namespace

TEST(DecodeJob, GifsComeBackAsAnimationsUnlessTheyCannotBeOne) {
    Sources s;
    const fs::path moving = s.dir / "moving.GIF", single = s.dir / "single.gif", huge = s.dir / "huge.gif";
    write_gif(moving, 40, 20, frames(3, 40, 20));
    write_gif(single, 40, 20, frames(1, 40, 20));
    write_gif(huge, 100, 100, frames(500, 100, 100));  // over 16 MiB even at the smallest halving

    const auto at_tier = s.decode(moving, 800);
    ASSERT_TRUE(std::holds_alternative<Animation>(at_tier));
    EXPECT_EQ(std::get<Animation>(at_tier).frames.size(), 3u);
    const auto native = s.decode(moving, native_size);
    ASSERT_TRUE(std::holds_alternative<Animation>(native));
    EXPECT_EQ(std::get<Animation>(native).frame_width, 40u);
    EXPECT_FALSE(s.cache_used());

    for (const fs::path& still_gif : {single, huge}) {
        const auto still = s.decode(still_gif, 800);
        ASSERT_TRUE(std::holds_alternative<DecodedImage>(still)) << still_gif;
    }
    EXPECT_TRUE(s.cache_used());  // the still route of a tier goes through the disk cache

    // A still in place of an animation says why, for the grid, the screen and the full size; a
    // GIF of one frame has nothing to say.
    EXPECT_EQ(std::get<DecodedImage>(s.decode(single, 800)).animation_error, "");
    const fs::path endless = s.dir / "endless.gif";
    write_gif(endless, 100, 100, frames(2000, 100, 100));  // over 64 MiB too
    const struct {
        fs::path file;
        std::uint32_t size;
        ImageUse use;
    } refused[] = {{huge, 800, ImageUse::tier}, {endless, 1920, ImageUse::screen}, {endless, native_size, ImageUse::tier}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.size);
        const auto still = s.decode(r.file, r.size, r.use);
        ASSERT_TRUE(std::holds_alternative<DecodedImage>(still));
        EXPECT_EQ(std::get<DecodedImage>(still).animation_error, "Animation exceeds the display memory budget");
    }
}

TEST(DecodeJob, TheGridThumbnailComesFromTheSystemBeforeTheDiskCache) {
    Sources s;
    const fs::path shown = s.dir / "photos/shown.jpg", plain = s.dir / "photos/plain.jpg",
                   small = s.dir / "photos/small.jpg";
    write_jpeg(shown, 600, 400);
    write_jpeg(plain, 600, 400);
    write_jpeg(small, 600, 400);
    write_desktop_thumbnail(s.dir / "desktop-cache", shown, "large", 256);
    write_desktop_thumbnail(s.dir / "desktop-cache", small, "normal", 128);

    const auto from_system = s.decode(shown, thumbnail_size);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(from_system));
    EXPECT_EQ(std::get<DecodedImage>(from_system).pixels[0], 0x33) << "the desktop's pixels";
    EXPECT_FALSE(s.cache_used());

    // The desktop's 128 thumbnail would be blurred in a 256 cell: the file is decoded instead.
    for (const fs::path& path : {plain, small}) {
        const auto decoded = s.decode(path, thumbnail_size);
        ASSERT_TRUE(std::holds_alternative<DecodedImage>(decoded)) << path;
        EXPECT_EQ(std::get<DecodedImage>(decoded).width, 256u) << path;
        EXPECT_NE(std::get<DecodedImage>(decoded).pixels[0], 0x33) << path;
    }
    EXPECT_TRUE(s.cache_used());
}

TEST(DecodeJob, NativeStillsAreFullSizeAndFailuresCarryTheDecodeError) {
    Sources s;
    const fs::path photo = s.dir / "a.jpg";
    write_jpeg(photo, 600, 400);
    const auto native = s.decode(photo, native_size);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(native));
    EXPECT_EQ(std::get<DecodedImage>(native).width, 600u);
    EXPECT_FALSE(std::get<DecodedImage>(native).reduced);
    EXPECT_FALSE(s.cache_used());

    const fs::path broken = s.dir / "broken.jpg";
    write_bytes(broken, {0xff, 0xd8, 0xff, 0x00, 0x01});
    const fs::path broken_gif = s.dir / "broken.gif";
    write_bytes(broken_gif, {'G', 'I', 'F'});
    for (const auto& [path, size] : {std::pair{broken, thumbnail_size}, std::pair{broken, native_size},
                                     std::pair{broken_gif, std::uint32_t{800}}}) {
        const auto failed = s.decode(path, size);
        ASSERT_TRUE(std::holds_alternative<DecodeFailure>(failed)) << path << " at " << size;
        EXPECT_FALSE(std::get<DecodeFailure>(failed).error.empty());
    }
}

TEST(DecodeJob, ScreenSizedImagesAreReducedAndNeverCached) {
    Sources s;
    const fs::path photo = s.dir / "a.jpg", moving = s.dir / "moving.gif", broken = s.dir / "broken.jpg";
    write_jpeg(photo, 2400, 1600);
    write_gif(moving, 40, 20, frames(3, 40, 20));
    write_bytes(broken, {0xff, 0xd8, 0xff, 0x00, 0x01});

    const auto still = s.decode(photo, 768, ImageUse::screen);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(still));
    EXPECT_EQ(std::get<DecodedImage>(still).width, 768u);
    EXPECT_EQ(std::get<DecodedImage>(still).height, 512u);
    EXPECT_TRUE(std::holds_alternative<Animation>(s.decode(moving, 512, ImageUse::screen)));
    EXPECT_TRUE(std::holds_alternative<DecodeFailure>(s.decode(broken, 512, ImageUse::screen)));
    EXPECT_FALSE(s.cache_used());
}

TEST(DecodeJob, AFullImageBeyondTheLargestStillIsRefusedFromItsHeaders) {
    // 8200 x 8200 pixels take 268,960,000 bytes, more than the 268,435,456 the UI takes: no
    // decode is made of it, whether a JPEG, a GIF's one small frame on a huge screen, or a raw
    // file's preview. The refusal tells the full image's size, upright, where what stands in for
    // it goes.
    Sources s;
    const fs::path jpeg = s.dir / "huge.jpg", turned = s.dir / "turned.jpg", gif = s.dir / "huge.gif",
                   raw = s.dir / "huge.dng";
    tolvanex::testing::write_file(jpeg, tolvanex::testing::flat_jpeg_bytes(8200, 8200));
    tolvanex::testing::ExifContent quarter_turn;
    quarter_turn.orientation = 6;
    tolvanex::testing::write_file(turned, tolvanex::testing::flat_jpeg_bytes(9000, 8200, tolvanex::testing::exif_block(quarter_turn)));
    GifFrame dot;
    dot.width = 4;
    dot.height = 4;
    dot.indices.assign(16, 1);
    write_gif(gif, 11000, 11000, {dot});
    tolvanex::testing::write_dng_with_preview(raw, tolvanex::testing::flat_jpeg_bytes(8200, 8200));
    for (const auto& [path, width, height] : {std::tuple{jpeg, 8200u, 8200u}, std::tuple{turned, 8200u, 9000u},
                                              std::tuple{gif, 11000u, 11000u}, std::tuple{raw, 8200u, 8200u}}) {
        DecodeOutcome outcome;
        const std::uint64_t peak = tolvanex::testing::peak_growth([&] { outcome = s.decode(path, native_size); });
        const auto* failure = std::get_if<DecodeFailure>(&outcome);
        ASSERT_TRUE(failure) << path;
        EXPECT_EQ(failure->error, over_budget_error) << path;
        EXPECT_EQ(failure->full_width, width) << path;
        EXPECT_EQ(failure->full_height, height) << path;
        EXPECT_LT(peak, 64u << 20) << path;
    }
    // Its centre and a tile still come, and so does an ordinary photo's full image.
    const auto centre = s.decode(jpeg, 1024, ImageUse::centre);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(centre));
    EXPECT_EQ(std::get<DecodedImage>(centre).full_width, 8200u);
    const auto tile = *decode_job_outcome(s.cache, DecodeJob{tile_key(jpeg, 1024, {8, 3}), 1, 1, priority_viewer});
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(tile));
    EXPECT_EQ(std::get<DecodedImage>(tile).width, 8200u - 8 * 1024);
    EXPECT_EQ(std::get<DecodedImage>(tile).height, 1024u);
    EXPECT_EQ(std::get<DecodedImage>(tile).left, 8u * 1024);
    EXPECT_EQ(std::get<DecodedImage>(tile).top, 3u * 1024);
    const fs::path photo = s.dir / "a.jpg";
    write_jpeg(photo, 600, 400);
    EXPECT_TRUE(std::holds_alternative<DecodedImage>(s.decode(photo, native_size)));
}

TEST(DecodeJob, ARawFileWhoseFullImageIsItsPreviewHasACentreAndAStandInThatKnowsTheFullSize) {
    Sources s;
    const fs::path raw = s.dir / "IMG_1.DNG";
    tolvanex::testing::write_dng_with_preview(raw, tolvanex::testing::jpeg_bytes(tolvanex::testing::ramp(1200, 800)), 6);
    const auto centre = s.decode(raw, 512, ImageUse::centre);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(centre)) << std::get<DecodeFailure>(centre).error;
    const DecodedImage& square = std::get<DecodedImage>(centre);
    EXPECT_EQ(square.width, 512u);
    EXPECT_EQ(square.height, 512u);
    EXPECT_EQ(square.full_width, 800u);
    EXPECT_EQ(square.full_height, 1200u);
    EXPECT_EQ(square.left, 144u);
    EXPECT_EQ(square.top, 344u);

    const auto screen = s.decode(raw, 768, ImageUse::screen);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(screen));
    EXPECT_EQ(std::get<DecodedImage>(screen).height, 768u);
    EXPECT_EQ(std::get<DecodedImage>(screen).full_width, 800u);
    EXPECT_EQ(std::get<DecodedImage>(screen).full_height, 1200u);
}

TEST(DecodeJob, ALookAheadJobStoresAMissingThumbnailOnceAndLeavesWhatACacheHolds) {
    Sources s;
    const fs::path plain = s.dir / "photos/plain.jpg", shown = s.dir / "photos/shown.jpg";
    write_jpeg(plain, 600, 400);
    write_jpeg(shown, 600, 400);
    write_desktop_thumbnail(s.dir / "desktop-cache", shown, "large", 256);
    const auto ahead = [&](const fs::path& path) {
        return decode_job_outcome(s.cache, DecodeJob{ImageKey(path, thumbnail_size), 1, 1, 0, 0, true});
    };

    EXPECT_FALSE(ahead(shown).has_value()) << "nobody waits for a look-ahead job's image";
    EXPECT_FALSE(s.cache_used()) << "the system has this one";

    EXPECT_FALSE(ahead(plain).has_value());
    EXPECT_FALSE(thumbnail_missing(s.cache, plain, thumbnail_size));
    const auto file = thumbnail_cache_key(s.cache, plain, thumbnail_size);
    ASSERT_TRUE(file);
    struct stat first {};
    ASSERT_EQ(stat(file->c_str(), &first), 0);
    EXPECT_FALSE(ahead(plain).has_value());
    struct stat second {};
    ASSERT_EQ(stat(file->c_str(), &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino) << "not decoded and stored again";

    // A request of the same key finds the stored file.
    const auto asked = s.decode(plain, thumbnail_size);
    ASSERT_TRUE(std::holds_alternative<DecodedImage>(asked));
    EXPECT_EQ(std::get<DecodedImage>(asked).width, 256u);
}

// libjpeg holds a progressive file's coefficients for the whole image in every decode: 400 MB for
// an 8200 x 8200 photo at 4:4:4, whose full image passes the stills budget, so that the 100 % view
// shows it in tiles; six workers at once once held 2.5 GB for a pan. Whatever the workers decode
// of such files at once, a pan at 100 % or a grid of them, every decode takes its share of the
// shared decode budget and gives it back, every image comes, and the process holds a fraction of
// what six decodes of the file itself would. (A 2000 x 2000 file, 24 MB of coefficients, takes the
// large files' way here.)
TEST(DecodeJob, ProgressiveFilesKeepTheWorkersWithinTheDecodeBudget) {
    Sources s;
    constexpr std::uint32_t side = 2000;
    constexpr std::uint64_t coefficients = std::uint64_t{side} * side / 64 * 3 * 128;
    tolvanex::testing::SmallJpegLimits limits(coefficients / 4, coefficients);
    const std::string progressive =
        tolvanex::testing::flat_jpeg_bytes(side, side, {}, tolvanex::testing::JpegCoding{.h_samp = 1, .v_samp = 1, .progressive = true});
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) files.push_back(s.dir.write("photo" + std::to_string(i) + ".jpg", progressive));

    struct Wanted {
        ImageKey key;
        std::uint32_t width, height;
    };
    std::vector<Wanted> pan = {{ImageKey(files[0], 1024, ImageUse::centre), 1024, 1024}};
    for (std::uint32_t column = 0; column < 3; ++column) {
        for (std::uint32_t row = 1; row < 3; ++row) pan.push_back({tile_key(files[0], 512, {column, row}), 512, 512});
    }
    pan.push_back({tile_key(files[0], 512, {3, 3}), side - 3 * 512, side - 3 * 512});
    std::vector<Wanted> grid;
    for (std::size_t i = 1; i < files.size(); ++i) grid.push_back({ImageKey(files[i], thumbnail_size), 256, 256});

    for (const auto& [name, wanted] : {std::pair{"a pan at 100 %", pan}, std::pair{"a grid of three", grid}}) {
        SCOPED_TRACE(name);
        limits.budget.reset_highest();
        std::vector<DecodeOutcome> outcomes(wanted.size());
        const std::uint64_t growth = tolvanex::testing::peak_growth([&] {
            std::atomic<std::size_t> next = 0;
            std::vector<std::jthread> workers;
            for (int i = 0; i < 6; ++i) {
                workers.emplace_back([&] {
                    for (std::size_t job = next++; job < wanted.size(); job = next++) outcomes[job] = s.decode_key(wanted[job].key);
                });
            }
        });
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto* image = std::get_if<DecodedImage>(&outcomes[i]);
            ASSERT_TRUE(image) << i << ": " << std::get<DecodeFailure>(outcomes[i]).error;
            EXPECT_EQ(image->width, wanted[i].width) << i;
            EXPECT_EQ(image->height, wanted[i].height) << i;
        }
        EXPECT_GT(limits.budget.highest(), 0u) << "the budget was taken";
        EXPECT_LE(limits.budget.highest(), limits.budget.capacity());
        EXPECT_EQ(limits.budget.held(), 0u) << "and given back";
        EXPECT_LT(growth, 2 * coefficients) << growth;
    }
}

// A large progressive file that breaks off (a download that stopped, here before the DC's last
// bit) has no sequential copy, and libjpeg holds the coefficients of its whole image in each of its
// decodes. Its grid cell, look-ahead and screen image come from one such decode: the sizes after
// the first claim nothing, and each is libjpeg's own image of the file, smoothing and all, fitted.
TEST(DecodeJob, ALargeProgressiveFileThatBreaksOffIsDecodedOnceForAllItsSizes) {
    Sources s;
    constexpr std::uint32_t side = 2000;
    constexpr std::uint64_t coefficients = std::uint64_t{side} * side / 64 * 3 * 128;
    tolvanex::testing::SmallJpegLimits limits(coefficients / 4, 2 * coefficients);
    const std::string intact = tolvanex::testing::jpeg_bytes(tolvanex::testing::textured(side, side),
                                                             tolvanex::testing::JpegCoding{.h_samp = 1, .v_samp = 1, .progressive = true});
    // The middle of the second scan's coded data (the first holds every DC but its last bit).
    const std::size_t second = intact.find("\xFF\xDA", intact.find("\xFF\xDA") + 2);
    const std::size_t third = intact.find("\xFF\xDA", second + 2);
    ASSERT_NE(third, std::string::npos);
    const std::string broken = intact.substr(0, (second + third) / 2);
    const fs::path photo = s.dir.write("broken.jpg", broken);

    // libjpeg's own decode of it, which warns that it breaks off.
    DecodedImage whole{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
    tjhandle handle = tjInitDecompress();
    const int decoded = tjDecompress2(handle, reinterpret_cast<const unsigned char*>(broken.data()), broken.size(),
                                      whole.pixels.data(), side, 0, side, TJPF_RGBA, 0);
    EXPECT_TRUE(decoded == 0 || tjGetErrorCode(handle) == TJERR_WARNING);
    tjDestroy(handle);

    std::optional<std::uint64_t> first_claims;
    for (const auto& [key, longest] : {std::pair{ImageKey(photo, thumbnail_size), thumbnail_size},
                                       std::pair{ImageKey(photo, 1024), 1024u}, std::pair{screen_key(photo, 1600), 1600u}}) {
        SCOPED_TRACE(longest);
        const DecodeOutcome outcome = s.decode_key(key);
        const auto* image = std::get_if<DecodedImage>(&outcome);
        ASSERT_TRUE(image) << std::get<DecodeFailure>(outcome).error;
        EXPECT_EQ(image->width, longest);
        EXPECT_EQ(image->height, longest);
        if (!first_claims) {
            first_claims = limits.budget.served();
            EXPECT_GT(*first_claims, 0u);
        }
        EXPECT_EQ(limits.budget.served(), *first_claims) << "claimed the decode budget again";
        if (key.for_screen()) {
            DecodedImage fitted = whole;
            ASSERT_TRUE(scale_image(fitted, {longest, longest}));
            EXPECT_TRUE(image->pixels == fitted.pixels);
        }
    }
    EXPECT_EQ(limits.budget.held(), 0u);
}
