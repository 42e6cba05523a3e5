/*
 * Tests TextureManager's request bookkeeping through the test Harness. A test runs frames that
 * request or look up keys, reads the decode jobs queued in between with drain_jobs, hands results
 * back with deliver, and lets a later frame or upload turn them into textures. Across these steps
 * the manager keeps a set of requested keys, a set of wanted keys, errors per key and a generation
 * that begin_folder bumps. The tests fix how each of these decides what is queued, kept, evicted
 * or dropped.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/texture_harness.hpp"

using namespace tolvanex;
using namespace tolvanex::testing;
using Jobs = std::vector<std::string>;

namespace {

// A grid thumbnail key that most tests reuse.
const ImageKey thumb("/photos/a.jpg", thumbnail_size);

}  // namespace

TEST(ImageRequests, OneJobPerPendingKeyUntilItsResultIsTaken) {
    Harness h;
    // Returns false while the image is not there yet; this first request queues the job.
    EXPECT_FALSE(h.manager.request_image(thumb, priority_prefetch));
    EXPECT_FALSE(h.manager.request_image(thumb, priority_viewer));  // pending: the first priority holds
    // A path written differently names the same key, so the pending job absorbs this request as
    // well.
    EXPECT_FALSE(h.manager.request_image(ImageKey("/photos//a.jpg/", thumbnail_size), priority_visible));
    // A job reads as path, size and, after the slash, its priority; /1 is the prefetch priority of
    // the first request.
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/a.jpg@256/1"});
    EXPECT_TRUE(h.manager.requested().contains(thumb));

    // Later frames renew the request without queueing it again.
    h.frame([&] { EXPECT_FALSE(h.manager.request_image(thumb, priority_visible)); });
    EXPECT_EQ(h.drain_jobs(), Jobs{});

    // The result is taken only in the next frame, where it is uploaded; the request then returns
    // true and the key leaves the requested set.
    h.deliver(thumb, still_of(64));
    h.frame([&] { EXPECT_TRUE(h.manager.request_image(thumb, priority_visible)); });
    EXPECT_FALSE(h.manager.requested().contains(thumb));
    EXPECT_EQ(h.manager.uploads(), 1u);
    EXPECT_EQ(h.sink.names, Jobs{"/photos/a.jpg"});  // textures are named by their file
}

TEST(ImageRequests, AWithdrawnKeysLateResultIsKeptOnlyWhenItIsAGridSizeWithRoom) {
    // Cells scrolled past, a photo stepped away from: every key is only looked up in the second
    // frame, so it is withdrawn; then the workers that had already started finish.
    Harness h(TextureBudgets{1000, 1000});
    const ImageKey tier("/photos/a.jpg", 800), native("/photos/a.jpg", native_size);
    const ImageKey screen = screen_key("/photos/a.jpg", 1792), other("/photos/b.jpg", thumbnail_size);
    const ImageKey shown("/photos/shown.jpg", thumbnail_size);
    // Six keys are requested in one frame, and only shown is requested again in the next, so the
    // other five are withdrawn when that frame ends.
    h.frame([&] {
        for (const ImageKey& key : {thumb, tier, native, screen, other, shown}) h.manager.request_image(key, priority_visible);
    });
    h.frame([&] {
        EXPECT_FALSE(h.manager.lookup_image(thumb));  // not a request: not wanted
        h.manager.request_image(shown, priority_visible);
    });
    EXPECT_FALSE(h.manager.wanted().contains(thumb));
    EXPECT_EQ(h.manager.requested(), std::set<ImageKey>{shown});
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/shown.jpg@256/2"});  // the others withdrawn from the queue

    // Against the budget of 1000, shown's 600, thumb's 64 and tier's 256 add up to 920, so other's
    // 500 would go over.
    h.deliver(shown, still_of(600));
    h.deliver(thumb, still_of(64));
    h.deliver(tier, still_of(256));
    h.deliver(native, still_of(64));
    h.deliver(screen, still_of(64, true));
    h.deliver(other, still_of(500));  // no room beside the wanted one, and nothing evicted for it
    h.frame([&] { h.manager.request_image(shown, priority_visible); });
    const struct {
        const ImageKey& key;
        bool kept;
    } cases[] = {{shown, true}, {thumb, true}, {tier, true}, {native, false}, {screen, false}, {other, false}};
    for (const auto& c : cases) EXPECT_EQ(h.ready(c.key), c.kept) << c.key.path() << "@" << c.key.size();
    // Three textures: shown, thumb and tier.
    EXPECT_EQ(h.sink.live_textures(), 3);

    // Asked for once more, a dropped one is queued again; a kept one is simply there.
    h.frame([&] {
        h.manager.request_image(native, priority_visible);
        EXPECT_TRUE(h.manager.request_image(thumb, priority_visible));
    });
    // Only native is queued again, at visible priority; thumb is already loaded.
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/a.jpg@0/2"});
}

TEST(ImageRequests, ATilePannedPastIsKeptWhenItComesLate) {
    // A fast pan withdraws the tiles it left before their decodes end; a pan back finds them.
    Harness h;
    // Two tiles of one panorama at 1024; requesting only right in the second frame withdraws left.
    const ImageKey left = tile_key("/photos/pano.jpg", 1024, {3, 2}), right = tile_key("/photos/pano.jpg", 1024, {6, 2});
    h.frame([&] { h.manager.request_image(left, priority_viewer); });
    h.frame([&] { h.manager.request_image(right, priority_viewer); });
    // left's result arrives after it was withdrawn and is still kept in the third frame.
    h.deliver(left, still_of(1024 * 1024 * 4));
    h.frame([&] { h.manager.request_image(right, priority_viewer); });
    EXPECT_TRUE(h.ready(left));
    // Drains the right tile's job so the check below sees only new jobs.
    h.drain_jobs();
    h.frame([&] { EXPECT_TRUE(h.manager.request_image(left, priority_viewer)); });
    EXPECT_EQ(h.drain_jobs(), Jobs{}) << "not decoded again";
}

TEST(ImageRequests, AMarkedTierStaysWantedWithoutARequest) {
    Harness h;
    const ImageKey tier("/photos/a.jpg", 800);
    h.frame([&] { h.manager.request_image(tier, priority_visible); });
    h.frame([&] {
        EXPECT_FALSE(h.manager.lookup_image(tier));
        // mark_wanted keeps the key requested without a request_image call, so its queued job
        // survives the frame.
        h.manager.mark_wanted(tier);
    });
    EXPECT_TRUE(h.manager.requested().contains(tier));
    // This is still the job from the first frame, at visible priority.
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/a.jpg@800/2"});
}

TEST(ImageRequests, AFailedKeyIsNotRetriedUntilTheNextFolder) {
    Harness h;
    const ImageKey native("/photos/a.jpg", native_size);
    h.frame([&] {
        h.manager.request_image(thumb, priority_visible);
        h.manager.request_image(native, priority_viewer);
    });
    h.drain_jobs();
    // Failures are stored per key; the native failure also becomes the path's native error.
    h.deliver(thumb, DecodeFailure{"Cannot decode a.jpg"});
    h.deliver(native, DecodeFailure{"Cannot decode a.jpg: truncated"});
    // Over several frames, failed keys are neither queued again nor ready.
    for (int frame = 0; frame < 3; ++frame) {
        h.frame([&] {
            EXPECT_FALSE(h.manager.request_image(thumb, priority_visible));
            EXPECT_FALSE(h.manager.request_image(native, priority_viewer));
        });
    }
    EXPECT_EQ(h.drain_jobs(), Jobs{});
    EXPECT_EQ(h.manager.errors().at(thumb), "Cannot decode a.jpg");
    // native_error matches paths the same way keys do, so the doubled slash still finds a.jpg.
    EXPECT_EQ(h.manager.native_error("/photos//a.jpg"), "Cannot decode a.jpg: truncated");
    EXPECT_EQ(h.manager.native_error("/photos/b.jpg"), std::nullopt);

    // begin_folder clears the errors, so the same key is queued once more.
    h.manager.begin_folder();
    EXPECT_TRUE(h.manager.errors().empty());
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/a.jpg@256/2"});
}

TEST(ImageRequests, ANativeOnlyErrorIsGivenForSizeZero) {
    Harness h;
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    h.deliver(thumb, DecodeFailure{"broken"});
    h.upload();
    // Only the failure of a size 0 key counts as a native error; a thumbnail failure leaves it
    // empty.
    EXPECT_EQ(h.manager.native_error("/photos/a.jpg"), std::nullopt);
}

TEST(ImageRequests, ResultsOfAnOlderFolderAreDropped) {
    Harness h;
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    h.deliver(thumb, still_of(64));
    h.upload();
    ASSERT_TRUE(h.ready(thumb));
    // Kept so that a result of the old generation can be fed to the new folder.
    const std::uint64_t old_generation = h.manager.generation();

    // A new folder bumps the generation, releases every texture and resets the upload count.
    h.manager.begin_folder();
    EXPECT_EQ(h.manager.generation(), old_generation + 1);
    EXPECT_FALSE(h.ready(thumb));
    EXPECT_EQ(h.manager.uploads(), 0u);
    EXPECT_EQ(h.sink.live_textures(), 0);

    // Requested again in the new folder, a late result of the old one is still dropped.
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    // Delivered with the old generation, the result is discarded and the key stays requested.
    h.deliver(thumb, still_of(64), old_generation);
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    EXPECT_FALSE(h.ready(thumb));
    EXPECT_TRUE(h.manager.requested().contains(thumb));

    // Delivered without a generation, the result carries the current one and is uploaded.
    h.deliver(thumb, still_of(64));
    h.upload();
    EXPECT_TRUE(h.ready(thumb));
}

TEST(ImageRequests, BeginFolderDropsTheQueuedJobs) {
    Harness h;
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    h.manager.begin_folder();
    // begin_folder forgets pending requests and withdraws their jobs.
    EXPECT_TRUE(h.manager.requested().empty());
    EXPECT_EQ(h.drain_jobs(), Jobs{});
}

TEST(ImageRequests, TheViewerAsksForTheThumbnailFirstAndSharpensLater) {
    Harness h;
    const ImageKey native("/photos/a.jpg", native_size);
    // One call queues both the thumbnail and the native image at viewer priority, and returns
    // nothing while neither is loaded.
    h.frame([&] { EXPECT_FALSE(h.manager.request_native_image("/photos/a.jpg")); });
    EXPECT_EQ(h.drain_jobs(), (Jobs{"/photos/a.jpg@256/3", "/photos/a.jpg@0/3"}));

    h.deliver(thumb, still_of(64));
    h.frame([&] {
        const auto shown = h.manager.request_native_image("/photos/a.jpg");
        ASSERT_TRUE(shown);
        // still_of gives a width of a quarter of its argument here: 64 gives 16 and 400 gives 100.
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 16u);  // the thumbnail
    });

    h.deliver(native, still_of(400));
    h.frame([&] {
        const auto shown = h.manager.request_native_image("/photos/a.jpg");
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 100u);
    });
    // With the native image ready only it is wanted.
    EXPECT_EQ(h.manager.wanted(), std::set<ImageKey>{native});
}

TEST(ImageRequests, TheFittedViewerAsksForTheScreenImageWithTheThumbnailStandingIn) {
    Harness h;
    const std::uint32_t size = 1792;
    const ImageKey screen = screen_key("/photos/a.jpg", size);
    // Queues the thumbnail and a job for the screen size of 1792.
    h.frame([&] { EXPECT_FALSE(h.manager.request_screen_image("/photos/a.jpg", size)); });
    EXPECT_EQ(h.drain_jobs(), (Jobs{"/photos/a.jpg@256/3", "/photos/a.jpg@" + std::to_string(size) + "/3"}));

    h.deliver(thumb, still_of(64));
    h.frame([&] {
        const auto shown = h.manager.request_screen_image("/photos/a.jpg", size);
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 16u);  // the thumbnail
    });

    // A reduced image is what was asked for: no error.
    h.deliver(screen, still_of(400, true));
    h.frame([&] {
        const auto shown = h.manager.request_screen_image("/photos/a.jpg", size);
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 100u);
    });
    // Once the screen image is shown, the thumbnail is no longer wanted.
    EXPECT_EQ(h.manager.wanted(), std::set<ImageKey>{screen});
    EXPECT_TRUE(h.manager.errors().empty());
}

TEST(ImageRequests, AtFullSizeTheLoadedScreenImageStandsInForTheThumbnail) {
    Harness h;
    const std::uint32_t size = 1792;
    const ImageKey screen = screen_key("/photos/a.jpg", size), native("/photos/a.jpg", native_size);
    h.frame([&] { h.manager.request_screen_image("/photos/a.jpg", size); });
    h.deliver(thumb, still_of(64));
    h.deliver(screen, still_of(400, true));
    h.frame([&] { h.manager.request_screen_image("/photos/a.jpg", size); });
    h.drain_jobs();

    h.frame([&] {
        // The second argument names a loaded image to show while the native one loads; the
        // thumbnail and screen images are already loaded, so only the native job is queued.
        const auto shown = h.manager.request_native_image("/photos/a.jpg", screen);
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 100u);  // the screen image
    });
    EXPECT_EQ(h.drain_jobs(), Jobs{"/photos/a.jpg@0/3"});
    // All three stay wanted while the native image is pending.
    EXPECT_EQ(h.manager.wanted(), (std::set<ImageKey>{thumb, screen, native}));

    h.deliver(native, still_of(800));
    h.frame([&] {
        const auto shown = h.manager.request_native_image("/photos/a.jpg", screen);
        ASSERT_TRUE(shown);
        EXPECT_EQ(std::get<TextureHandle>(*shown)->width(), 200u);
    });
    // The screen image stays wanted, so no upload evicts it while the full image is shown.
    EXPECT_EQ(h.manager.wanted(), (std::set<ImageKey>{screen, native}));

    // A stand-in that is not loaded is not asked for.
    const ImageKey other_screen = screen_key("/photos/b.jpg", size);
    // b's screen key is ignored, so b gets the same thumbnail and native jobs as a plain native
    // request.
    h.frame([&] { h.manager.request_native_image("/photos/b.jpg", other_screen); });
    EXPECT_EQ(h.drain_jobs(), (Jobs{"/photos/b.jpg@256/3", "/photos/b.jpg@0/3"}));
    EXPECT_FALSE(h.manager.wanted().contains(other_screen));
}

TEST(ImageRequests, AReducedNativeImageIsAnError) {
    Harness h;
    const ImageKey native("/photos/a.jpg", native_size);
    h.frame([&] { h.manager.request_image(native, priority_viewer); });
    // true marks the result as reduced, which a native key does not accept.
    h.deliver(native, still_of(64, true));
    h.upload();
    // The result is not uploaded; its failure becomes the path's native error and no texture is
    // created.
    EXPECT_FALSE(h.ready(native));
    EXPECT_EQ(h.manager.native_error("/photos/a.jpg"), "Native resolution unavailable");
    EXPECT_EQ(h.sink.live_textures(), 0);
    EXPECT_EQ(h.manager.uploads(), 0u);
}

TEST(ImageRequests, AFailedTextureCreationIsRecordedAsTheKeysError) {
    Harness h;
    // The sink fails texture creation with this text.
    h.sink.failure = "Cannot create a texture: out of memory";
    h.frame([&] { h.manager.request_image(thumb, priority_visible); });
    h.deliver(thumb, still_of(64));
    h.upload();
    // The sink's message becomes the key's error and nothing counts as uploaded.
    EXPECT_EQ(h.manager.errors().at(thumb), "Cannot create a texture: out of memory");
    EXPECT_EQ(h.manager.uploads(), 0u);
}

TEST(ImageRequests, UseClocksAdvanceOnEveryLookupFoundOrNot) {
    // Three stills fill the budget; lookups decide which one is evicted by a fourth.
    Harness h(TextureBudgets{300, 1000});
    const ImageKey a("/p/a", 256), b("/p/b", 256), c("/p/c", 256), d("/p/d", 256);
    for (const ImageKey& key : {a, b, c}) {
        h.frame([&] { h.manager.request_image(key, priority_visible); });
        h.deliver(key, still_of(100));
    }
    h.upload();
    h.manager.lookup_image(a);  // b is now the least recently used
    // A miss also advances the use clock, without touching a, b or c.
    h.manager.lookup_image(ImageKey("/p/missing", 256));
    h.frame([&] { h.manager.request_image(d, priority_visible); });
    h.deliver(d, still_of(100));
    // An empty frame takes d's result; uploading its 100 evicts b, the least recently used, to
    // stay within 300.
    h.frame([] {});
    EXPECT_TRUE(h.ready(a));
    EXPECT_FALSE(h.ready(b));
    EXPECT_TRUE(h.ready(c));
    EXPECT_TRUE(h.ready(d));
}

TEST(ImageRequests, ReleasingTheManagerClosesTheQueueAndFailsABlockedWorker) {
    auto queue = std::make_shared<DecodeQueue>();
    std::optional<Sender<DecodeResult>> worker_sender;
    // The manager is on the heap so it can be destroyed while the other threads are blocked.
    std::unique_ptr<TextureManager> manager;
    {
        auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
        worker_sender.emplace(ends.sender);  // the user interface keeps no sender of its own
        manager = std::make_unique<TextureManager>(std::move(ends.receiver), queue);
    }
    // Fills the channel so that the next send blocks.
    for (std::size_t i = 0; i < decode_result_capacity; ++i) {
        ASSERT_TRUE(worker_sender->try_send(DecodeResult{thumb, still_of(4), 0}).has_value());
    }
    bool send_failed = false;
    // The send blocks on the full channel until the receiver goes away; a failed send yields no
    // value.
    std::thread blocked([&] { send_failed = !worker_sender->send(DecodeResult{thumb, still_of(4), 0}).has_value(); });
    // Starts with a value, so becoming empty proves that next_decode_job returned for a closed
    // queue.
    std::optional<DecodeJob> idle_job = DecodeJob{thumb};
    // Blocks in next_decode_job on the empty queue.
    std::thread idle([&] { idle_job = next_decode_job(*queue); });
    // Destroying the manager drops the receiver and closes the queue, which wakes both threads.
    manager.reset();
    blocked.join();
    idle.join();
    EXPECT_TRUE(send_failed);
    EXPECT_FALSE(idle_job.has_value());
}
