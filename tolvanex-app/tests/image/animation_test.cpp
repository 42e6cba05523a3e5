#include "image/animation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <expected>
#include <string>
#include <tuple>
#include <vector>

#include "image/thumbnail_cache.hpp"
#include "platform/resample.hpp"
#include "support/gif_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/peak_memory.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::GifFrame;
using tolvanex::testing::TempDir;
using tolvanex::testing::write_gif;
namespace fs = std::filesystem;

namespace {

// `count` frames, each one pixel moving along the top row, with the delays repeated in turn.
std::vector<GifFrame> moving_pixel(int count, std::vector<int> delays_cs, int canvas_width) {
    std::vector<GifFrame> frames(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        frames[i].left = i % canvas_width;
        frames[i].delay_cs = delays_cs[i % delays_cs.size()];
    }
    return frames;
}

std::vector<std::uint8_t> rgba(std::initializer_list<int> colours) {
    std::vector<std::uint8_t> out;
    for (const int index : colours) {
        if (index < 0) {
            out.insert(out.end(), {0, 0, 0, 0});
        } else {
            const GifColorType c = tolvanex::testing::gif_colour(index);
            out.insert(out.end(), {c.Red, c.Green, c.Blue, 255});
        }
    }
    return out;
}

}  // namespace

TEST(Animation, DelaysLoopsAndBudgets) {
    constexpr std::uint64_t grid = grid_animation_budget;
    const struct {
        const char* name;
        int width, height, frames;
        std::vector<int> delays_cs;
        std::optional<int> loop;
        bool resize;
        std::uint32_t size;
        std::uint64_t budget;
        std::string error;  // empty: an animation is expected
        std::uint32_t frame_width, frame_height;
        std::vector<std::uint64_t> end_times;  // empty: not checked
        bool finite;
        std::uint32_t plays;
    } cases[] = {
        {"short delays become 100 ms", 4, 4, 3, {0, 1, 2}, {}, false, 0, grid, "", 4, 4, {100, 200, 220}, false, 1},
        {"delays add up", 4, 4, 3, {10, 5, 10}, {}, false, 0, grid, "", 4, 4, {100, 150, 250}, false, 1},
        {"loop count 0 repeats forever", 4, 4, 2, {5}, 0, false, 0, grid, "", 4, 4, {50, 100}, false, 1},
        {"loop count 2 plays three times", 4, 4, 2, {5}, 2, false, 0, grid, "", 4, 4, {50, 100}, true, 3},
        {"halved twice to fit", 1000, 1000, 20, {5}, {}, true, 1600, grid, "", 250, 250, {}, false, 1},
        {"no halving below 64 pixels", 100, 100, 500, {5}, {}, true, 1600, grid,
         "Animation exceeds the display memory budget", 0, 0, {}, false, 1},
        {"fitted to the size", 3000, 1000, 2, {5}, {}, true, 800, grid, "", 800, 267, {}, false, 1},
        {"size 0 with resize is one pixel", 30, 20, 2, {5}, {}, true, 0, grid, "", 1, 1, {}, false, 1},
        {"native size stays", 300, 200, 2, {5}, {}, false, 100, grid, "", 300, 200, {}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir / "anim.gif";
        write_gif(file, c.width, c.height, moving_pixel(c.frames, c.delays_cs, c.width), c.loop);
        const auto result = decode_animation(file, c.resize, c.size, c.budget);
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(*result);
        const Animation& animation = **result;
        EXPECT_EQ(animation.frames.size(), static_cast<std::size_t>(c.frames));
        EXPECT_EQ(animation.canvas_width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(animation.canvas_height, static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(animation.frame_width, c.frame_width);
        EXPECT_EQ(animation.frame_height, c.frame_height);
        for (const auto& frame : animation.frames) EXPECT_EQ(frame.size(), std::size_t{c.frame_width} * c.frame_height * 4);
        EXPECT_EQ(animation.bytes(), std::uint64_t{c.frame_width} * c.frame_height * 4 * c.frames);
        EXPECT_EQ(animation.end_times.size(), static_cast<std::size_t>(c.frames));
        if (!c.end_times.empty()) {
            EXPECT_EQ(animation.end_times, c.end_times);
        }
        EXPECT_EQ(animation.finite, c.finite);
        EXPECT_EQ(animation.plays, c.plays);
    }
}

TEST(Animation, FramesAreComposedOnTheCanvas) {
    TempDir dir;
    const fs::path file = dir / "compose.gif";
    std::vector<GifFrame> frames(5);
    frames[0] = {.width = 2, .indices = {1, 1}, .disposal = DISPOSE_DO_NOT};
    frames[1] = {.left = 1, .indices = {3}, .disposal = DISPOSE_BACKGROUND};
    frames[2] = {.indices = {2}, .disposal = DISPOSE_PREVIOUS};
    frames[3] = {.indices = {5}, .transparent = 5};
    frames[4] = {.width = 2, .indices = {2, 3}, .interlace = true};
    write_gif(file, 2, 1, frames);
    const auto result = decode_animation(file, false, 0, viewer_animation_budget);
    ASSERT_TRUE(result && *result);
    const auto& decoded = (*result)->frames;
    ASSERT_EQ(decoded.size(), 5u);
    EXPECT_EQ(decoded[0], rgba({1, 1}));
    EXPECT_EQ(decoded[1], rgba({1, 3}));
    EXPECT_EQ(decoded[2], rgba({2, -1}));  // the blue pixel was cleared to transparent
    EXPECT_EQ(decoded[3], rgba({1, -1}));  // green undone; the new pixel is transparent
    EXPECT_EQ(decoded[4], rgba({2, 3}));
}

TEST(Animation, RestorePreviousPutsBackTheFramesRectangleAlsoAtTheCanvasEdge) {
    TempDir dir;
    const fs::path file = dir / "restore.gif";
    std::vector<GifFrame> frames(4);
    frames[0] = {.width = 4, .height = 2, .indices = {1, 1, 1, 1, 3, 3, 3, 3}, .disposal = DISPOSE_DO_NOT};
    frames[1] = {.left = 1, .top = 1, .width = 2, .indices = {2, 2}, .disposal = DISPOSE_PREVIOUS};
    // Half of this frame lies off the canvas.
    frames[2] = {.left = 3, .top = 1, .width = 2, .height = 2, .indices = {5, 5, 5, 5}, .disposal = DISPOSE_PREVIOUS};
    frames[3] = {.indices = {0}};
    write_gif(file, 4, 2, frames);
    const auto result = decode_animation(file, false, 0, viewer_animation_budget);
    ASSERT_TRUE(result && *result);
    const auto& decoded = (*result)->frames;
    ASSERT_EQ(decoded.size(), 4u);
    EXPECT_EQ(decoded[1], rgba({1, 1, 1, 1, 3, 2, 2, 3}));
    EXPECT_EQ(decoded[2], rgba({1, 1, 1, 1, 3, 3, 3, 5}));
    EXPECT_EQ(decoded[3], rgba({0, 1, 1, 1, 3, 3, 3, 3}));
}

// Ordinary large GIFs: a full-screen red frame, then the right half drawn blue. Their screens
// alone pass a third of the budget; the frames are composed reduced and keep their picture.
TEST(Animation, LargeScreensAnimateReducedToTheBudget) {
    const struct {
        int width, height;
        bool resize;
        std::uint32_t size;
        std::uint64_t budget;
        std::uint32_t frame_width, frame_height;
    } cases[] = {
        {2500, 2000, true, 800, grid_animation_budget, 800, 640},
        {4200, 4000, false, 0, viewer_animation_budget, 2100, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TempDir dir;
        const fs::path file = dir / "large.gif";
        const int half = c.width / 2;
        std::vector<GifFrame> frames(2);
        frames[0] = {.width = c.width, .height = c.height,
                     .indices = std::vector<std::uint8_t>(std::size_t(c.width) * c.height, 1), .disposal = DISPOSE_DO_NOT};
        frames[1] = {.left = half, .width = c.width - half, .height = c.height,
                     .indices = std::vector<std::uint8_t>(std::size_t(c.width - half) * c.height, 3)};
        write_gif(file, c.width, c.height, frames);
        const auto result = decode_animation(file, c.resize, c.size, c.budget);
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(*result);
        const Animation& animation = **result;
        EXPECT_EQ(animation.canvas_width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(animation.frame_width, c.frame_width);
        EXPECT_EQ(animation.frame_height, c.frame_height);
        ASSERT_EQ(animation.frames.size(), 2u);
        EXPECT_LE(animation.bytes(), c.budget);
        const std::uint32_t w = animation.frame_width, h = animation.frame_height;
        using tolvanex::testing::pixel_at;
        EXPECT_EQ(pixel_at(animation.frames[0], w, w / 4, h / 2), rgba({1}));
        EXPECT_EQ(pixel_at(animation.frames[0], w, w * 3 / 4, h / 2), rgba({1}));
        EXPECT_EQ(pixel_at(animation.frames[1], w, w / 4, h / 2), rgba({1}));
        EXPECT_EQ(pixel_at(animation.frames[1], w, w * 3 / 4, h / 2), rgba({3}));
    }
}

// The file of a logical screen of 11000 x 11000 pixels and three 1 x 1 frames that each ask for
// "restore previous": 89 bytes that once cost 1.8 GiB. Composed on a sampled grid, it animates
// at a size the budget holds and costs little. A screen of 65535 x 65535 likewise.
TEST(Animation, AHugeScreenOfTinyFramesStaysBounded) {
    TempDir dir;
    const fs::path file = dir / "screen.gif";
    std::vector<GifFrame> frames(3, GifFrame{.disposal = DISPOSE_PREVIOUS});
    write_gif(file, 11000, 11000, frames);
    const struct {
        bool resize;
        std::uint32_t size;
        std::uint64_t budget;
        std::uint32_t side;
    } cases[] = {{false, 0, viewer_animation_budget, 2200}, {true, 800, grid_animation_budget, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::expected<std::optional<Animation>, std::string> result;
        const std::uint64_t growth = tolvanex::testing::peak_growth([&] { result = decode_animation(file, c.resize, c.size, c.budget); });
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->frames.size(), 3u);
        EXPECT_EQ((*result)->frame_width, c.side);
        EXPECT_EQ((*result)->frame_height, c.side);
        EXPECT_LT(growth, 100'000'000u);
    }
    write_gif(file, 65535, 65535, {GifFrame{}, GifFrame{.left = 65534, .top = 65534}});
    std::expected<std::optional<Animation>, std::string> result;
    const std::uint64_t growth = tolvanex::testing::peak_growth([&] { result = decode_animation(file, false, 0, viewer_animation_budget); });
    ASSERT_TRUE(result && *result) << (result ? "" : result.error());
    EXPECT_LE((*result)->bytes(), viewer_animation_budget);
    EXPECT_LT(growth, 100'000'000u);

}

// Reduced frames are made from the frame before, where the canvas changed: each must still be
// what reducing the whole composed canvas gives. Frames small and large, cleared, restored and
// transparent, on a canvas reduced to 64 x 43.
TEST(Animation, ReducedFramesAreTheComposedCanvasReduced) {
    TempDir dir;
    const fs::path file = dir / "changes.gif";
    const auto block = [](int left, int top, int width, int height, int index, int disposal) {
        return GifFrame{.left = left, .top = top, .width = width, .height = height,
                        .indices = std::vector<std::uint8_t>(std::size_t(width) * height, static_cast<std::uint8_t>(index)),
                        .disposal = disposal};
    };
    std::vector<GifFrame> frames = {
        block(0, 0, 300, 200, 4, DISPOSE_DO_NOT),
        block(10, 10, 1, 1, 1, DISPOSE_PREVIOUS),
        block(299, 199, 1, 1, 2, DISPOSE_BACKGROUND),
        block(37, 51, 90, 7, 3, DISPOSE_DO_NOT),
        block(0, 100, 300, 3, 5, DISPOSE_PREVIOUS),
        block(150, 0, 5, 200, 6, DISPOSE_BACKGROUND),
        block(200, 150, 60, 40, 7, DISPOSE_DO_NOT),
    };
    frames[6].transparent = 7;  // drawn fully transparent: the canvas stays
    frames.push_back(block(7, 190, 1, 1, 1, DISPOSE_DO_NOT));
    write_gif(file, 300, 200, frames);
    const auto whole = decode_animation(file, false, 0, viewer_animation_budget);
    const auto reduced = decode_animation(file, true, 64, viewer_animation_budget);
    ASSERT_TRUE(whole && *whole && reduced && *reduced);
    ASSERT_EQ((*reduced)->frame_width, 64u);
    ASSERT_EQ((*reduced)->frame_height, 43u);
    ASSERT_EQ((*reduced)->frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::vector<std::uint8_t> expected(64 * 43 * 4);
        platform::resample_area({(*whole)->frames[i].data(), 300, 200, 4, 300 * 4}, 64, 43, expected);
        EXPECT_TRUE((*reduced)->frames[i] == expected) << "frame " << i;
    }
}

// Thousands of 1 x 1 frames scattered over an 11000 x 11000 screen, a file of 46 KB: each frame
// costs its own pixels, not the screen's, so the whole animation stays within a small share of
// the work budget (reducing the screen for every frame would cost 2000 times 4.8 million).
TEST(Animation, ManyTinyFramesOnAHugeScreenCostTheirOwnPixels) {
    TempDir dir;
    const auto scattered = [](int count) {
        std::vector<GifFrame> frames(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            frames[i].left = static_cast<int>((i * 7919u) % 11000);
            frames[i].top = static_cast<int>((i * 104729u) % 11000);
            frames[i].indices = {static_cast<std::uint8_t>(1 + i % 3)};
            frames[i].disposal = i % 2 == 0 ? DISPOSE_DO_NOT : DISPOSE_PREVIOUS;
        }
        return frames;
    };
    // The screen is composed on a grid of 2200 x 2200 cells, reduced whole for the first frame;
    // a later frame's change costs the few frame pixels it lands in.
    const fs::path tiny = dir / "tiny.gif";
    write_gif(tiny, 11000, 11000, scattered(2000));
    auto result = decode_animation(tiny, false, 0, viewer_animation_budget, 2 * 2200 * 2200);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->frames.size(), 2000u);
    EXPECT_EQ((*result)->frame_width, 68u);

    // Smaller requests cannot hold 2000 frames at 64 pixels: refused before a frame is decoded,
    // so well within a work budget that reducing the screen once would pass.
    for (const auto& [size, budget] : {std::pair{1920u, viewer_animation_budget}, std::pair{800u, grid_animation_budget}}) {
        SCOPED_TRACE(size);
        result = decode_animation(tiny, true, size, budget, 3'000'000);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Animation exceeds the display memory budget");
    }
}

// The work budget counts every pixel decoded, every canvas cell reduced and every frame: 40 full
// frames of 400 x 400 reduced to 64 x 64 fit the memory budget (655 KB) but not a work budget of
// 2 Mi pixels.
TEST(Animation, WorkBeyondTheBudgetIsRefused) {
    TempDir dir;
    const fs::path file = dir / "busy.gif";
    std::vector<GifFrame> frames(40);
    for (int i = 0; i < 40; ++i) {
        frames[i] = {.width = 400, .height = 400,
                     .indices = std::vector<std::uint8_t>(400 * 400, static_cast<std::uint8_t>(1 + i % 3))};
    }
    write_gif(file, 400, 400, frames);
    const auto refused = decode_animation(file, true, 64, 1 << 20, 2 << 20);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Animation exceeds the decoding work budget");
    const auto held = decode_animation(file, true, 64, 1 << 20);
    ASSERT_TRUE(held && *held) << (held ? "" : held.error());
    EXPECT_EQ((*held)->frames.size(), 40u);

    // A frame costs its handling however few its pixels: 3000 frames of one pixel are refused
    // where 1000 are not.
    for (const int count : {1000, 3000}) {
        SCOPED_TRACE(count);
        write_gif(file, 1, 1, moving_pixel(count, {5}, 1));
        const auto result = decode_animation(file, false, 0, viewer_animation_budget, 2'000'000);
        if (count == 1000) {
            ASSERT_TRUE(result && *result);
            EXPECT_EQ((*result)->frames.size(), 1000u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "Animation exceeds the decoding work budget");
        }
    }
}

namespace {

// The requests the decode workers make of an animation: a grid cell's tier, the viewer's screen
// image and its 100 % view.
struct Request {
    const char* name;
    bool resize;
    std::uint32_t size;
    std::uint64_t budget;
};
constexpr Request requests[] = {{"grid 320", true, 320, grid_animation_budget},
                                {"screen 1920", true, 1920, viewer_animation_budget},
                                {"full size", false, 0, viewer_animation_budget}};

struct GifRow {
    const char* name;
    int width, height, frames;
    // Written by hand: every frame claims 65535 x 65535 pixels and holds none.
    bool claims_only;
    std::string error;  // empty: animates with every frame at every request
};

void PrintTo(const GifRow& row, std::ostream* out) { *out << row.name; }

void write_row(const fs::path& file, const GifRow& row) {
    if (!row.claims_only) {
        // Frame i is one colour, 1 + i % 15, so that every frame shows where it belongs.
        std::vector<GifFrame> frames(static_cast<std::size_t>(row.frames));
        for (int i = 0; i < row.frames; ++i) {
            frames[i] = {.width = row.width, .height = row.height,
                         .indices = std::vector<std::uint8_t>(std::size_t(row.width) * row.height,
                                                              static_cast<std::uint8_t>(1 + i % 15))};
        }
        write_gif(file, row.width, row.height, frames);
        return;
    }
    const auto u16 = [](int v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    // A two-colour screen; each image's data is a clear code and the end code.
    std::string bytes = "GIF89a" + u16(row.width) + u16(row.height) + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9);
    for (int i = 0; i < row.frames; ++i) {
        bytes += "\x2c" + u16(0) + u16(0) + u16(65535) + u16(65535) + std::string("\0\x02\x01\x2c\0", 5);
    }
    bytes += "\x3b";
    tolvanex::testing::write_file(file, bytes);
}

class GifTable : public ::testing::TestWithParam<GifRow> {};

}  // namespace

// GIFs as phones and screen recorders make them, far longer than a few seconds, beside GIFs made
// to cost time: the ordinary ones animate with every frame at the grid's, the screen's and the
// full size; a crafted one is refused before a frame is decoded. (Crafted GIFs that animate
// within their bounds have tests of their own above.)
TEST_P(GifTable, OrdinaryAnimationsPlayEveryFrameAndCraftedOnesAreRefused) {
    const GifRow& row = GetParam();
    TempDir dir;
    const fs::path file = dir / "row.gif";
    write_row(file, row);
    for (const Request& request : requests) {
        SCOPED_TRACE(request.name);
        std::expected<std::optional<Animation>, std::string> result;
        const std::uint64_t growth = tolvanex::testing::peak_growth(
            [&] { result = decode_animation(file, request.resize, request.size, request.budget); });
        EXPECT_LT(growth, 100'000'000u);
        if (!row.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), row.error);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        ASSERT_TRUE(*result);
        const Animation& animation = **result;
        ASSERT_EQ(animation.frames.size(), static_cast<std::size_t>(row.frames));
        EXPECT_LE(animation.bytes(), request.budget);
        const std::uint32_t side = std::max(animation.frame_width, animation.frame_height);
        EXPECT_LE(side, request.resize ? request.size : std::uint32_t(std::max(row.width, row.height)));
        EXPECT_GE(side, 64u);
        const std::uint32_t w = animation.frame_width, h = animation.frame_height;
        for (int i = 0; i < row.frames; ++i) {
            ASSERT_EQ(tolvanex::testing::pixel_at(animation.frames[i], w, w / 2, h / 2), rgba({1 + i % 15}))
                << "frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GifTable,
    ::testing::Values(
        // Some seconds long: about 35 million pixels each, all decoded and all reduced.
        GifRow{"1000 x 1000, 36 frames", 1000, 1000, 36, false, ""},
        GifRow{"1920 x 1080, 17 frames", 1920, 1080, 17, false, ""},
        GifRow{"320 x 240, 450 frames", 320, 240, 450, false, ""},
        // 170 bytes that claim 43 billion pixels.
        GifRow{"10 frames of 65535 x 65535 on a 2 x 2 screen", 2, 2, 10, true,
               "Animation exceeds the decoding work budget"}),
    [](const ::testing::TestParamInfo<GifRow>& info) { return "row" + std::to_string(info.index); });

TEST(Animation, InterlacedRowsComeOutInOrder) {
    TempDir dir;
    const fs::path file = dir / "interlaced.gif";
    GifFrame frame{.width = 1, .height = 10, .indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, .interlace = true};
    write_gif(file, 1, 10, {frame, frame});
    const auto result = decode_animation(file, false, 0, viewer_animation_budget);
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->frames[1], rgba({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Animation, OnlyGifsOfSeveralFramesAnimate) {
    TempDir dir;
    write_gif(dir / "two.GIF", 2, 2, moving_pixel(2, {5}, 2));
    write_gif(dir / "two.jpg", 2, 2, moving_pixel(2, {5}, 2));
    write_gif(dir / "one.gif", 2, 2, moving_pixel(1, {5}, 2));
    write_gif(dir / ".gif", 2, 2, moving_pixel(2, {5}, 2));
    auto animates = [&](const char* name) {
        const auto result = decode_animation(dir / name, true, 320, grid_animation_budget);
        EXPECT_TRUE(result) << name;
        return result && result->has_value();
    };
    EXPECT_TRUE(animates("two.GIF"));
    EXPECT_FALSE(animates("two.jpg"));
    EXPECT_FALSE(animates("one.gif"));
    EXPECT_FALSE(animates(".gif"));  // a name whose only dot comes first has no extension

    // What does not animate is decoded as a still, by its content.
    ThumbnailCache cache(dir / "cache");
    for (const char* name : {"two.jpg", "one.gif"}) {
        const auto still = cached_thumbnail(cache, dir / name, 320);
        ASSERT_TRUE(still) << name << ": " << still.error();
        EXPECT_EQ(still->width, 320u) << name;
    }
}

TEST(Animation, BrokenFilesGiveErrorTexts) {
    TempDir dir;
    // Logical screens written by hand: 0 x 10, and 65535 x 65535 (16 GiB of RGBA per frame) with
    // no image at all.
    auto bytes = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
    const std::string empty = bytes("GIF89a\x00\x00\x0a\x00\x00\x00\x00\x3b");
    const std::string huge = bytes("GIF89a\xff\xff\xff\xff\x00\x00\x00\x3b");
    // A two-colour screen whose first image descriptor breaks off.
    const std::string truncated = bytes("GIF89a\x04\x00\x04\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c\x00\x00\x00\x00\x04");
    const fs::path folder = dir.path() / "folder.gif";
    fs::create_directory(folder);
    const struct {
        fs::path file;
        std::string error;  // empty: any non-empty text
    } cases[] = {
        {dir.write("empty.gif", empty), "Empty GIF canvas"},
        {dir.write("zero.gif", ""), "The file is empty"},
        {dir.write("truncated.gif", truncated), ""},
        {dir.write("text.gif", "not a gif"), ""},
        {dir / "missing.gif", "No such file or directory (os error 2)"},
        {folder, "Is a directory (os error 21)"},
    };
    const auto nothing = decode_animation(dir.write("huge.gif", huge), false, 0, viewer_animation_budget);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_FALSE(*nothing);
    for (const auto& c : cases) {
        const auto result = decode_animation(c.file, false, 0, viewer_animation_budget);
        ASSERT_FALSE(result) << c.file;
        if (c.error.empty()) {
            EXPECT_FALSE(result.error().empty()) << c.file;
        } else {
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

TEST(Animation, EndTimesAreRunningSums) {
    EXPECT_EQ(frame_end_times(std::vector<std::uint32_t>{}), std::vector<std::uint64_t>{});
    EXPECT_EQ(frame_end_times(std::vector<std::uint32_t>{0, 4294967295u, 20}),
              (std::vector<std::uint64_t>{1, 4294967296ull, 4294967316ull}));
}

// Each frame becomes a texture of its own, all made at once: ten thousand tiny frames pass the
// count, one more is refused from the file's outline, before any frame is decoded. Nothing is
// decoded at all: a display budget of 4 bytes less than ten thousand one-pixel frames refuses
// them next, after the count and still before the first frame (decoding them costs minutes under
// the sanitizers).
TEST(Animation, MoreFramesThanCanGoUpAtOnceAreRefused) {
    TempDir dir;
    const fs::path file = dir / "many.gif";
    constexpr std::uint64_t budget = max_animation_frames * 4 - 1;
    write_gif(file, 1, 1, moving_pixel(10'000, {5}, 1));
    const auto counted = decode_animation(file, false, 0, budget);
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error(), "Animation exceeds the display memory budget");

    write_gif(file, 1, 1, moving_pixel(10'001, {5}, 1));
    const auto refused = decode_animation(file, false, 0, budget);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Animation has more than 10000 frames");
}
