#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/texture_harness.hpp"

using namespace tolvanex;
using namespace tolvanex::testing;
using namespace std::chrono_literals;

namespace {

ImageKey key(int i, std::uint32_t size = thumbnail_size) { return ImageKey("/p/" + std::to_string(i) + ".jpg", size); }

// Requests keys 0..n-1 in one frame and delivers `make(i)` for each; nothing is uploaded yet.
template <class Make>
void request_and_deliver(Harness& h, int n, Make make) {
    h.frame([&] {
        for (int i = 0; i < n; ++i) h.manager.request_image(key(i), priority_visible);
    });
    for (int i = 0; i < n; ++i) h.deliver(key(i), make(i));
}

int ready_count(Harness& h, int n) {
    int ready = 0;
    for (int i = 0; i < n; ++i) ready += h.ready(key(i)) ? 1 : 0;
    return ready;
}

}  // namespace

TEST(TextureUpload, StopsBeforeTheNextResultOnceTheSliceHasPassed) {
    struct Case {
        std::chrono::nanoseconds cost_per_upload;
        int uploads_in_first_call;
    };
    const Case cases[] = {
        {1ms, 3},          // 3,000,000 ns after three uploads: more than the slice
        {999'999ns, 4},    // 2,999,997 ns after three: one more
        {0ns, 10},         // the slice never ends the call
        {10ms, 1},         // at least one upload per call, however slow
    };
    for (const Case& c : cases) {
        Harness h;
        h.sink.cost = c.cost_per_upload;
        request_and_deliver(h, 10, [](int) { return still_of(64); });
        h.frame([&] {
            for (int i = 0; i < 10; ++i) h.manager.request_image(key(i), priority_visible);
        });
        EXPECT_EQ(h.manager.uploads(), static_cast<std::uint64_t>(c.uploads_in_first_call))
            << c.cost_per_upload.count() << " ns";
    }
}

TEST(TextureUpload, AClockThatGoesBackCountsAsNoTimePassed) {
    Harness h;
    h.sink.cost = -1s;
    request_and_deliver(h, 5, [](int) { return still_of(64); });
    h.upload();
    EXPECT_EQ(h.manager.uploads(), 5u);
}

TEST(TextureUpload, FailuresAndDropsNeverEndTheCall) {
    Harness h;
    h.sink.cost = 1s;  // any upload would be over the slice at once
    request_and_deliver(h, 6, [](int i) -> DecodeOutcome { return DecodeFailure{"bad " + std::to_string(i)}; });
    h.deliver(ImageKey("/p/not-requested.jpg", 256), still_of(64));
    h.deliver(key(0), still_of(64), h.manager.generation() + 7);
    h.upload();
    EXPECT_EQ(h.manager.errors().size(), 6u);
    EXPECT_EQ(h.manager.errors().at(key(5)), "bad 5");
}

TEST(TextureUpload, OneImageOfMoreThanEightMebibytesEndsTheCall) {
    struct Case {
        std::size_t first_bytes;
        int uploads_in_first_call;
    };
    const Case cases[] = {{8'388'608, 3}, {8'388'612, 1}};  // one pixel more
    for (const Case& c : cases) {
        Harness h;
        request_and_deliver(h, 3, [&](int i) { return still_of(i == 0 ? c.first_bytes : 64); });
        h.upload();
        EXPECT_EQ(h.manager.uploads(), static_cast<std::uint64_t>(c.uploads_in_first_call)) << c.first_bytes;
    }
}

TEST(TextureUpload, StillsAtTheBudgetBoundary) {
    // Four small stills; then one of exactly the budget evicts all of them, one byte more is refused.
    struct Case {
        std::size_t bytes;
        bool stored;
    };
    for (const Case& c : {Case{1000, true}, Case{1001, false}}) {
        Harness h(TextureBudgets{1000, 1000});
        request_and_deliver(h, 4, [](int) { return still_of(100); });
        h.frame([&] { h.manager.request_image(key(9), priority_visible); });
        ASSERT_EQ(ready_count(h, 4), 4);
        h.deliver(key(9), still_of(c.bytes));
        h.frame([&] {});
        EXPECT_EQ(h.ready(key(9)), c.stored) << c.bytes;
        EXPECT_EQ(ready_count(h, 4), c.stored ? 0 : 4) << c.bytes;
        if (!c.stored) {
            EXPECT_EQ(h.manager.errors().at(key(9)), "Image exceeds the display memory budget");
        }
        EXPECT_LE(h.manager.stills_used(), 1000u);
        EXPECT_EQ(h.sink.live_textures(), c.stored ? 1 : 4);
    }
}

TEST(TextureUpload, WantedStillsMayPassTheBudgetInsteadOfEvictingEachOther) {
    // The viewer wants its photo and both neighbours, together more than the budget: all stay,
    // so none is requested and decoded again in the next frame.
    Harness h(TextureBudgets{1000, 1000});
    const auto viewer_frame = [&](int first) {
        for (int i = first; i < first + 3; ++i) h.manager.request_image(key(i, native_size), priority_viewer);
    };
    h.frame([&] { viewer_frame(0); });
    for (int i = 0; i < 3; ++i) h.deliver(key(i, native_size), still_of(400));
    h.frame([&] { viewer_frame(0); });
    h.frame([&] { viewer_frame(0); });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.ready(key(i, native_size)));
    EXPECT_EQ(h.manager.stills_used(), 1200u);
    EXPECT_EQ(h.manager.uploads(), 3u);

    // One photo on: the photo no longer wanted goes first, the wanted ones stay.
    h.frame([&] { viewer_frame(1); });
    h.deliver(key(3, native_size), still_of(400));
    h.frame([&] { viewer_frame(1); });
    EXPECT_FALSE(h.ready(key(0, native_size)));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(h.ready(key(i, native_size)));
    EXPECT_EQ(h.manager.stills_used(), 1200u);
}

TEST(TextureUpload, AnEvictedTextureLivesWhileItIsDrawn) {
    Harness h(TextureBudgets{100, 1000});
    request_and_deliver(h, 1, [](int) { return still_of(100); });
    h.upload();
    const auto drawn = h.manager.lookup_image(key(0));
    h.frame([&] { h.manager.request_image(key(1), priority_visible); });
    h.deliver(key(1), still_of(100));
    h.frame([&] {});
    EXPECT_FALSE(h.ready(key(0)));
    EXPECT_EQ(h.sink.live_textures(), 2);
}

TEST(TextureUpload, AWantedAnimationIsNeverEvictedForAnother) {
    // Budget 1000: the first animation (2 frames of 100 bytes) is wanted; the second (4 x 240)
    // cannot fit beside it and is refused before any of its textures is made.
    Harness h(TextureBudgets{1000, 1000});
    const ImageKey first = key(1, 800), second = key(2, 800);
    h.frame([&] { h.manager.request_image(first, priority_visible); });
    h.deliver(first, animation_of(2, 5, 5));
    h.frame([&] {
        h.manager.request_image(first, priority_visible);
        h.manager.request_image(second, priority_visible);
    });
    ASSERT_TRUE(h.ready(first));
    EXPECT_EQ(h.manager.animations_loaded(), 1u);
    const int textures_before = h.sink.live_textures();

    h.deliver(second, animation_of(4, 10, 6));  // 960 bytes
    h.frame([&] {
        h.manager.request_image(first, priority_visible);
        EXPECT_FALSE(h.manager.request_image(second, priority_visible));
    });
    EXPECT_TRUE(h.ready(first));
    EXPECT_FALSE(h.ready(second));
    EXPECT_EQ(h.sink.live_textures(), textures_before);
    EXPECT_EQ(h.sink.bytes_created, 200u);
    EXPECT_EQ(h.manager.animations_loaded(), 1u);
    EXPECT_FALSE(h.manager.errors().contains(second));  // refused is not an error

    // Refused stays refused while it is asked for in every frame...
    h.frame([&] { EXPECT_FALSE(h.manager.request_image(second, priority_visible)); });
    EXPECT_FALSE(h.manager.requested().contains(second));

    // ...and once it has left the view it is tried again: here beside nothing, so it fits.
    h.frame([] {});
    h.frame([&] { EXPECT_FALSE(h.manager.request_image(second, priority_visible)); });
    EXPECT_EQ(h.drain_jobs(), std::vector<std::string>{"/p/2.jpg@800/2"});
    h.deliver(second, animation_of(4, 10, 6));
    h.frame([&] { h.manager.request_image(second, priority_visible); });
    EXPECT_TRUE(h.ready(second));
    EXPECT_FALSE(h.ready(first));

    h.manager.begin_folder();
    h.frame([&] { h.manager.request_image(second, priority_visible); });
    EXPECT_EQ(h.drain_jobs(), std::vector<std::string>{"/p/2.jpg@800/2"});
}

TEST(TextureUpload, AnAnimationEvictsOnlyAnimationsNotWanted) {
    Harness h(TextureBudgets{1000, 1000});
    const ImageKey old_one = key(1, 800), kept = key(2, 800), fresh = key(3, 800);
    h.frame([&] {
        h.manager.request_image(old_one, priority_visible);
        h.manager.request_image(kept, priority_visible);
    });
    h.deliver(old_one, animation_of(2, 10, 10));  // 800 bytes
    h.deliver(kept, animation_of(2, 5, 5));       // 200 bytes
    h.frame([&] {
        h.manager.request_image(kept, priority_visible);
        h.manager.request_image(fresh, priority_visible);
    });
    ASSERT_EQ(h.manager.animations_used(), 1000u);
    h.deliver(fresh, animation_of(2, 10, 10));
    h.frame([&] {});
    EXPECT_FALSE(h.ready(old_one));
    EXPECT_TRUE(h.ready(kept));
    EXPECT_TRUE(h.ready(fresh));
    EXPECT_EQ(h.manager.animations_used(), 1000u);
    EXPECT_EQ(h.manager.animations_loaded(), 3u);
    EXPECT_EQ(h.manager.uploads(), 3u);
}

TEST(TextureUpload, AnAnimationLargerThanItsBudgetIsRefusedAndMayEndTheCall) {
    Harness h(TextureBudgets{100'000'000, 9'000'000});
    const ImageKey big = key(1, 800);
    h.frame([&] {
        h.manager.request_image(big, priority_visible);
        h.manager.request_image(key(2), priority_visible);
    });
    h.deliver(big, animation_of(3, 1024, 1024));  // 12 MiB: refused, and large
    h.deliver(key(2), still_of(64));
    h.upload();
    EXPECT_FALSE(h.ready(big));
    EXPECT_FALSE(h.ready(key(2)));  // waits for the next frame
    EXPECT_EQ(h.sink.live_textures(), 0);
    h.upload();
    EXPECT_TRUE(h.ready(key(2)));
    EXPECT_EQ(h.manager.uploads(), 1u);
}

TEST(TextureUpload, AnAnimationKeepsItsTimingAndCanvas) {
    Harness h;
    const ImageKey gif("/p/a.gif", native_size);
    h.frame([&] { h.manager.request_image(gif, priority_viewer); });
    Animation animation = animation_of(3, 4, 3);
    animation.finite = true;
    animation.plays = 3;
    h.deliver(gif, std::move(animation));
    h.upload();
    const auto image = h.manager.lookup_image(gif);
    ASSERT_TRUE(image);
    const auto& uploaded = *std::get<std::shared_ptr<const AnimatedTexture>>(*image);
    EXPECT_EQ(uploaded.frames.size(), 3u);
    EXPECT_EQ(uploaded.frames[0]->width(), 4u);
    EXPECT_EQ(uploaded.end_times, (std::vector<std::uint64_t>{100, 200, 300}));
    EXPECT_TRUE(uploaded.finite);
    EXPECT_EQ(uploaded.plays, 3u);
    EXPECT_EQ(uploaded.display_size.width, 8.0f);
    EXPECT_EQ(uploaded.display_size.height, 6.0f);
    EXPECT_EQ(uploaded.started, 12.5);
}

namespace {

std::uint64_t texture_id(const TextureHandle& texture) { return texture->tiles().front().id; }

const AnimatedTexture& animated(const ImageRef& image) { return *std::get<std::shared_ptr<const AnimatedTexture>>(image); }

}  // namespace

// Ten thousand tiny frames, each a tenth of a millisecond of the GPU's time: they go up over many
// frames, none of which passes the moving slice, even while the view rests; the first frame is
// drawn, held still, from the first frame on, the stills that come meanwhile are not held up, and
// the animation plays once all are in.
TEST(TextureUpload, AnAnimationGoesUpAcrossFramesWithinTheSliceItsFirstFrameFirst) {
    Harness h;
    h.sink.cost = 100us;
    const ImageKey gif("/p/many.gif", 320);
    const auto draw = [&] {
        h.manager.request_image(key(1), priority_visible);
        return h.manager.request_image(gif, priority_visible);
    };
    h.frame(draw);
    h.deliver(gif, animation_of(10'000, 4, 4));
    h.deliver(key(1), still_of(64));

    std::optional<ImageRef> shown;
    int frames = 0;
    for (; frames < 5000 && h.manager.animations_loaded() == 0; ++frames) {
        const auto before = h.clock.now;
        h.manager.upload_decoded_images(h.sink, 12.5, frames % 2 == 0 ? TextureManager::moving_slice
                                                                       : TextureManager::resting_slice);
        h.manager.clear_wanted();
        shown = draw();
        h.manager.withdraw_unwanted_requests();
        ASSERT_LE(h.clock.now - before, TextureManager::moving_slice) << "frame " << frames;
        ASSERT_TRUE(shown) << "frame " << frames;
        EXPECT_TRUE(h.ready(key(1)));
        const AnimatedTexture& drawn = animated(*shown);
        ASSERT_FALSE(drawn.frames.empty());
        EXPECT_EQ(texture_id(drawn.frames.front()), 1u) << "the first frame first";
        if (h.manager.animations_loaded() == 0) {
            EXPECT_EQ(frame_at(drawn, 20.0).frame, 0u) << "held on its first frame";
            EXPECT_TRUE(h.manager.uploads_pending());
        }
    }
    EXPECT_GT(frames, 100);
    h.frame([&] { shown = draw(); });
    ASSERT_TRUE(shown);
    const AnimatedTexture& whole = animated(*shown);
    ASSERT_EQ(whole.frames.size(), 10'000u);
    EXPECT_EQ(texture_id(whole.frames.front()), 1u);
    for (std::size_t i = 1; i < whole.frames.size(); ++i) {
        ASSERT_GT(texture_id(whole.frames[i]), texture_id(whole.frames[i - 1])) << "play order";
    }
    EXPECT_EQ(frame_at(whole, whole.started + 0.15).frame, 1u);
    EXPECT_FALSE(h.manager.uploads_pending());
    EXPECT_FALSE(h.manager.requested().contains(gif));
    EXPECT_EQ(h.manager.animations_used(), 10'000u * 4 * 4 * 4);
    EXPECT_EQ(h.manager.uploads(), 2u);
}

// An animation whose next frame waits for time holds back no large still's stripes, which are
// bounded by their bytes.
TEST(TextureUpload, AnAnimationWaitingForTimeLetsALargeStillGoUpBesideIt) {
    Harness h;
    h.sink.cost = 1ms;
    const ImageKey gif("/p/many.gif", native_size), photo = key(1, native_size);
    h.frame([&] {
        h.manager.request_image(gif, priority_viewer);
        h.manager.request_image(photo, priority_viewer);
    });
    h.deliver(gif, animation_of(100, 4, 4));
    // 16,000,000 bytes: stripes of two calls.
    h.deliver(photo, DecodedImage{4000, 1000, std::vector<std::uint8_t>(16'000'000, 0x7f), false});
    const auto both = [&] {
        h.manager.request_image(gif, priority_viewer);
        h.manager.request_image(photo, priority_viewer);
    };
    h.frame(both);
    h.frame(both);
    h.frame(both);
    EXPECT_TRUE(h.ready(photo));
    EXPECT_EQ(h.manager.animations_loaded(), 0u);
    EXPECT_TRUE(h.manager.uploads_pending());
}

// Frames of more than 8 MiB go one a call, the first one with the call that takes the animation.
TEST(TextureUpload, AnAnimationsFramesOfMoreThanEightMebibytesGoOneACall) {
    Harness h;
    const ImageKey gif("/p/wide.gif", native_size);
    h.frame([&] { h.manager.request_image(gif, priority_viewer); });
    h.deliver(gif, animation_of(3, 1500, 1500));  // 9,000,000 bytes a frame
    std::vector<int> made;
    for (int call = 0; call < 5 && h.manager.animations_loaded() == 0; ++call) {
        h.frame([&] { h.manager.request_image(gif, priority_viewer); });
        made.push_back(h.sink.live_textures());
    }
    EXPECT_EQ(made, (std::vector<int>{1, 2, 3}));
}

// Scrolled away while its frames go up, an animation is dropped, its first frame with it, and
// asked for afresh when it is back.
TEST(TextureUpload, AnAnimationWithdrawnWhileItGoesUpIsDropped) {
    Harness h;
    h.sink.cost = 1ms;
    const ImageKey gif("/p/many.gif", 320);
    h.frame([&] { h.manager.request_image(gif, priority_visible); });
    h.drain_jobs();
    h.deliver(gif, animation_of(100, 4, 4));
    h.frame([&] { h.manager.request_image(gif, priority_visible); });
    ASSERT_TRUE(h.ready(gif));
    ASSERT_TRUE(h.manager.uploads_pending());
    h.frame([] {});
    h.upload();
    EXPECT_FALSE(h.ready(gif));
    EXPECT_FALSE(h.manager.uploads_pending());
    EXPECT_EQ(h.sink.live_textures(), 0);
    EXPECT_EQ(h.manager.animations_used(), 0u);
    h.frame([&] { h.manager.request_image(gif, priority_visible); });
    EXPECT_EQ(h.drain_jobs(), std::vector<std::string>{"/p/many.gif@320/" + std::to_string(priority_visible)});
}

// Why a GIF's still does not play is kept with the still while it is loaded, and never for a
// still that had nothing to say.
TEST(TextureUpload, AStillInPlaceOfAnAnimationKeepsItsReason) {
    Harness h(TextureBudgets{1000, 1 << 20});
    const ImageKey gif("/p/a.gif", 320), other("/p/b.gif", 320), plain("/p/c.jpg", 320);
    h.frame([&] {
        for (const ImageKey& k : {gif, plain}) h.manager.request_image(k, priority_visible);
    });
    DecodedImage refused = still_of(400);
    refused.animation_error = "Animation exceeds the decoding work budget";
    h.deliver(gif, refused);
    h.deliver(plain, still_of(400));
    h.upload();
    EXPECT_EQ(h.manager.animation_error(gif), "Animation exceeds the decoding work budget");
    EXPECT_EQ(h.manager.animation_error(plain), std::nullopt);

    // Evicted for another still, it has nothing left to explain.
    h.frame([&] { h.manager.request_image(other, priority_visible); });
    h.deliver(other, still_of(400));
    h.upload();
    ASSERT_FALSE(h.ready(gif));
    EXPECT_EQ(h.manager.animation_error(gif), std::nullopt);

    // Asked for again, it comes as the animation this time.
    h.frame([&] { h.manager.request_image(gif, priority_visible); });
    h.deliver(gif, animation_of(2, 4, 4));
    h.upload();
    ASSERT_TRUE(h.ready(gif));
    EXPECT_EQ(h.manager.animation_error(gif), std::nullopt);
}

namespace {

// A still of `width` x `height` whose every row is filled with its row number (mod 256).
DecodedImage rows_of(std::uint32_t width, std::uint32_t height) {
    DecodedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4), false};
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill_n(image.pixels.begin() + std::size_t{y} * width * 4, std::size_t{width} * 4,
                    static_cast<std::uint8_t>(y));
    }
    return image;
}

constexpr std::uint64_t stripe_limit = 8'388'608;

}  // namespace

TEST(TextureUpload, ALargeStillGoesUpInStripesAndIsReadyOnlyWithItsLastOne) {
    // 4000 x 1000: 16,000,000 bytes, rows of 16,000 bytes, so 524 rows fit in 8 MiB.
    Harness h;
    const ImageKey photo = key(1, native_size);
    const auto viewer = [&] { return h.manager.request_native_image(photo.path()); };
    h.frame([&] { viewer(); });
    h.drain_jobs();
    h.deliver(ImageKey(photo.path(), thumbnail_size), rows_of(256, 64));
    h.deliver(photo, rows_of(4000, 1000));
    const auto shown_width = [&] {
        const auto shown = viewer();
        return shown ? std::get<TextureHandle>(*shown)->width() : 0u;
    };

    h.frame([&] { EXPECT_EQ(shown_width(), 256u) << "the thumbnail meanwhile"; });
    EXPECT_FALSE(h.ready(photo));
    EXPECT_TRUE(h.manager.uploads_pending()) << "the next frame must come soon";
    EXPECT_TRUE(h.manager.requested().contains(photo));
    EXPECT_EQ(h.drain_jobs(), std::vector<std::string>{}) << "a striped image must not be asked for again";
    EXPECT_EQ(h.manager.uploads(), 1u);  // the thumbnail
    ASSERT_EQ(h.sink.writes.size(), 1u);
    EXPECT_EQ(h.sink.writes[0].first_row, 0u);
    EXPECT_EQ(h.sink.writes[0].bytes, 524u * 16'000);
    EXPECT_EQ(h.sink.bytes_created, 256u * 64 * 4) << "the large texture is made empty and filled by rows";

    h.frame([&] { EXPECT_EQ(shown_width(), 4000u); });
    EXPECT_TRUE(h.ready(photo));
    EXPECT_FALSE(h.manager.uploads_pending());
    EXPECT_FALSE(h.manager.requested().contains(photo));
    EXPECT_EQ(h.manager.uploads(), 2u);
    EXPECT_EQ(h.manager.stills_used(), 16'000'000u + 256 * 64 * 4);
    ASSERT_EQ(h.sink.writes.size(), 2u);
    EXPECT_EQ(h.sink.writes[1].first_row, 524u);
    EXPECT_EQ(h.sink.writes[1].first_byte, 524 % 256);
    EXPECT_EQ(h.sink.writes[1].bytes, 476u * 16'000);
    EXPECT_EQ(h.sink.writes[0].texture, h.sink.writes[1].texture);
    EXPECT_EQ(h.sink.live_textures(), 2);
}

TEST(TextureUpload, NoCallWritesMoreThanEightMebibytesOfStripes) {
    // Three large stills and small thumbnails behind them: every call copies at most 8 MiB of
    // stripes (at least one row), the thumbnails still come through, and all end up ready.
    Harness h;
    const std::vector<ImageKey> large = {key(1, native_size), key(2, native_size), key(3, native_size)};
    const auto draw = [&] {
        for (const ImageKey& k : large) h.manager.request_image(k, priority_viewer);
        for (int i = 10; i < 14; ++i) h.manager.request_image(key(i), priority_visible);
    };
    h.frame(draw);
    for (const ImageKey& k : large) h.deliver(k, rows_of(3000, 1000));  // 12 MB each
    for (int i = 10; i < 14; ++i) h.deliver(key(i), still_of(64));
    int calls = 0;
    while (h.manager.uploads() < 7 && calls < 20) {
        const std::uint64_t before = h.sink.bytes_written;
        h.frame(draw);
        ++calls;
        EXPECT_LE(h.sink.bytes_written - before, stripe_limit) << "call " << calls;
    }
    for (const ImageKey& k : large) EXPECT_TRUE(h.ready(k));
    EXPECT_EQ(h.sink.bytes_written, 3u * 12'000'000);
    EXPECT_EQ(calls, 5);  // 36 MB at 8 MiB a call
    for (int i = 10; i < 14; ++i) EXPECT_TRUE(h.ready(key(i)));
}

TEST(TextureUpload, AStripedStillThatIsNoLongerWantedIsDropped) {
    struct Case {
        const char* what;
        bool new_folder;
    };
    for (const Case c : {Case{"withdrawn", false}, Case{"another folder", true}}) {
        SCOPED_TRACE(c.what);
        Harness h;
        const ImageKey photo = key(1, native_size);
        h.frame([&] { h.manager.request_native_image(photo.path()); });
        h.deliver(photo, rows_of(4000, 3000));  // six stripes
        h.frame([&] { h.manager.request_native_image(photo.path()); });
        ASSERT_EQ(h.sink.writes.size(), 1u);
        if (c.new_folder) h.manager.begin_folder();
        h.frame([] {});  // the viewer moved on
        const std::size_t written = h.sink.writes.size();
        EXPECT_EQ(written, c.new_folder ? 1u : 2u);
        h.frame([] {});
        h.frame([] {});
        EXPECT_EQ(h.sink.writes.size(), written) << "no more stripes for it";
        EXPECT_EQ(h.sink.live_textures(), 0);
        EXPECT_FALSE(h.ready(photo));
        EXPECT_TRUE(h.manager.requested().empty());
        // Asked for again, it is decoded again.
        h.drain_jobs();
        h.frame([&] { h.manager.request_image(photo, priority_viewer); });
        EXPECT_EQ(h.drain_jobs(), std::vector<std::string>{"/p/1.jpg@0/3"});
    }
}

TEST(TextureUpload, AStripedStillThatCannotBeMadeOrWrittenIsAnError) {
    struct Case {
        const char* what;
        std::function<void(Harness&)> arrange;
        DecodedImage image;
        std::string error;
    };
    Case cases[] = {
        {"no texture", [](Harness& h) { h.sink.failure = "no room"; }, rows_of(4000, 1000), "no room"},
        {"a failed stripe", [](Harness& h) { h.sink.write_failure = "lost"; }, rows_of(4000, 1000), "lost"},
        {"rows missing", [](Harness&) {}, DecodedImage{4000, 1001, rows_of(4000, 1000).pixels, false},
         "Cannot show an image of 4000x1001 pixels from 16000000 bytes"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        const ImageKey photo = key(1, native_size);
        h.frame([&] { h.manager.request_image(photo, priority_viewer); });
        c.arrange(h);
        h.deliver(photo, std::move(c.image));
        h.frame([&] { h.manager.request_image(photo, priority_viewer); });
        h.frame([&] { h.manager.request_image(photo, priority_viewer); });
        EXPECT_FALSE(h.ready(photo));
        EXPECT_EQ(h.manager.errors().at(photo), c.error);
        EXPECT_EQ(h.sink.live_textures(), 0);
        EXPECT_EQ(h.manager.uploads(), 0u);
    }
}

TEST(TextureUpload, TheViewersImagesGoUpInStripesTooTheMiddleBandFirst) {
    // A 4K screen's centre square: 3840 x 3840, 58,982,400 bytes, bands of 546 rows (8 MiB),
    // eight of them. The screen image and the full image go the same way.
    Harness h;
    const ImageKey centre("/p/1.jpg", 3840, ImageUse::centre);
    const auto viewer = [&] { h.manager.request_centre_image(centre.path(), centre.size()); };
    h.frame(viewer);
    DecodedImage square = rows_of(3840, 3840);
    square.reduced = true;
    square.full_width = 6000;
    square.full_height = 4000;
    square.left = 1080;
    square.top = 80;
    h.deliver(centre, std::move(square));

    const std::vector<std::uint32_t> bands = {3, 4, 2, 5, 1, 6, 0, 7};
    std::vector<RowSpan> in;
    for (std::size_t call = 0; call < bands.size(); ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        EXPECT_FALSE(h.ready(centre));
        const std::uint64_t before = h.sink.bytes_written;
        h.frame(viewer);
        EXPECT_LE(h.sink.bytes_written - before, stripe_limit);
        ASSERT_EQ(h.sink.writes.size(), call + 1);
        EXPECT_EQ(h.sink.writes[call].first_row, bands[call] * 546);
        EXPECT_EQ(h.sink.writes[call].first_byte, bands[call] * 546 % 256);
        // Laid out from the first stripe on, and drawn where its rows are in.
        const auto place = h.manager.placement(centre);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->full_width, 6000u);
        EXPECT_EQ(place->left, 1080u);
        in.push_back(RowSpan{bands[call] * 546, std::min(bands[call] * 546 + 546, 3840u)});
        if (call + 1 < bands.size()) {
            const auto partial = h.manager.partial_image(centre);
            ASSERT_TRUE(partial);
            EXPECT_EQ(partial->rows, in);
            EXPECT_EQ(partial->texture->height(), 3840u);
        }
    }
    EXPECT_TRUE(h.ready(centre));
    EXPECT_FALSE(h.manager.partial_image(centre));
    EXPECT_EQ(h.sink.bytes_written, 3840u * 3840 * 4);
    EXPECT_EQ(h.sink.bytes_created, 0u) << "made empty and filled by rows";

    // A screen image of 2560 x 1600 (16,384,000 bytes) goes up over two calls.
    const ImageKey screen = screen_key(key(2).path(), 2560);
    h.frame([&] { h.manager.request_screen_image(screen.path(), screen.size()); });
    h.deliver(screen, rows_of(2560, 1600));
    h.frame([&] { h.manager.request_screen_image(screen.path(), screen.size()); });
    EXPECT_FALSE(h.ready(screen));
    h.frame([&] { h.manager.request_screen_image(screen.path(), screen.size()); });
    EXPECT_TRUE(h.ready(screen));
}

namespace {

constexpr std::size_t four_mib = 4 << 20;

// Stills 0..n-1 of 4 MiB, each asked for in a frame of its own and uploaded the frame after, so
// that the later ones were used last.
void show_one_after_another(Harness& h, int n) {
    for (int i = 0; i < n; ++i) {
        h.frame([&] { h.manager.request_image(key(i), priority_visible); });
        h.deliver(key(i), still_of(four_mib));
        h.frame([&] { h.manager.request_image(key(i), priority_visible); });
    }
}

std::string ready_keys(Harness& h, int n) {
    std::string names;
    for (int i = 0; i < n; ++i) {
        if (h.ready(key(i))) names += std::to_string(i) + " ";
    }
    return names;
}

}  // namespace

TEST(TextureUpload, GridStillsNoFrameAsksForAreKeptUpTo64MiBTheLeastRecentlyUsedGoFirst) {
    Harness h;
    // The viewer's images of the photos stepped past are kept as before, within the budget.
    std::vector<ImageKey> viewed;
    for (int i = 0; i < 20; ++i) viewed.push_back(screen_key("/p/viewed-" + std::to_string(i) + ".jpg", 1024));
    for (const ImageKey& screen : viewed) {
        h.frame([&] { h.manager.request_image(screen, priority_viewer); });
        h.deliver(screen, still_of(four_mib));
        h.frame([&] { h.manager.request_image(screen, priority_viewer); });
    }
    show_one_after_another(h, 20);
    h.frame([&] { h.manager.request_image(key(19), priority_visible); });
    // 0..18 are not asked for: the 16 used last, 64 MiB, stay.
    EXPECT_EQ(ready_keys(h, 20), "3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ");
    h.frame([] {});
    h.frame([] {});
    EXPECT_EQ(ready_keys(h, 20), "4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 ");
    EXPECT_TRUE(std::ranges::all_of(viewed, [&](const ImageKey& screen) { return h.ready(screen); }));
    EXPECT_EQ(h.manager.stills_used(), 144u << 20);
    EXPECT_EQ(h.sink.spare_releases, 0) << "the view has not rested";
}

TEST(TextureUpload, AfterTwoSecondsOfTheSameRequestsWhatNoFrameAsksForGoes) {
    Harness h;
    show_one_after_another(h, 12);
    const ImageKey viewed = screen_key("/p/viewed.jpg", 1024);
    h.frame([&] { h.manager.request_image(viewed, priority_viewer); });
    h.deliver(viewed, still_of(64));
    h.frame([&] { h.manager.request_image(viewed, priority_viewer); });
    const ImageKey moving("/p/moving.gif", 320);
    h.frame([&] { h.manager.request_image(moving, priority_visible); });
    h.deliver(moving, animation_of(2, 8, 8));
    h.frame([&] { h.manager.request_image(moving, priority_visible); });
    ASSERT_EQ(h.manager.animations_loaded(), 1u);

    const auto rest_frame = [&] { h.frame([&] { h.manager.request_image(key(0), priority_visible); }); };
    rest_frame();  // what the frames ask for changes here, and then stays
    h.rest_clock.now += 1999ms;
    rest_frame();
    EXPECT_EQ(ready_keys(h, 12), "0 1 2 3 4 5 6 7 8 9 10 11 ");
    EXPECT_EQ(h.sink.spare_releases, 0);
    h.rest_clock.now += 1ms;
    rest_frame();
    // The wanted one, and of the grid's others the 32 MiB used last; no image of the viewer, no
    // animation; the sink's spares.
    EXPECT_EQ(ready_keys(h, 12), "0 4 5 6 7 8 9 10 11 ");
    EXPECT_FALSE(h.ready(viewed));
    EXPECT_FALSE(h.ready(moving));
    EXPECT_EQ(h.sink.spare_releases, 1);
    h.rest_clock.now += 10s;
    rest_frame();
    EXPECT_EQ(h.sink.spare_releases, 1) << "once a rest";

    // A new request is a new beginning: the next rest comes 2 s after it.
    h.frame([&] {
        h.manager.request_image(key(0), priority_visible);
        h.manager.request_image(key(4), priority_visible);
    });
    h.rest_clock.now += 1s;
    rest_frame();
    h.rest_clock.now += 1s;
    rest_frame();
    EXPECT_EQ(h.sink.spare_releases, 1) << "a change of what is asked for starts the wait again";
    h.rest_clock.now += 1s;
    rest_frame();
    EXPECT_EQ(h.sink.spare_releases, 2);
}
