#include "textures/decode_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/queue_probe.hpp"

using namespace tolvanex;
using tolvanex::testing::job_soon;

namespace {

ImageKey key(const char* path, std::uint32_t size = thumbnail_size) { return ImageKey(path, size); }

// Pops `count` jobs (which must be live, or this waits) and names them "path@priority".
std::vector<std::string> pop(DecodeQueue& queue, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const auto job = next_decode_job(queue);
        if (!job) {
            names.push_back("(end)");
            break;
        }
        names.push_back(job->key.path().string() + "@" + std::to_string(job->priority));
    }
    return names;
}

// Proves that nothing live is left: a fresh request must be the very next job.
void expect_nothing_else_live(DecodeQueue& queue, std::uint64_t generation) {
    queue_decode_job(queue, key("/sentinel"), 0, generation);
    EXPECT_EQ(pop(queue, 1), std::vector<std::string>{"/sentinel@0"});
}

}  // namespace

TEST(DecodeQueue, ServesHigherPriorityFirstThenOlderRequests) {
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/old-prefetch"), priority_prefetch, 0);
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);
    queue_decode_job(queue, key("/p/tier", 800), priority_tier_early, 0);
    queue_decode_job(queue, key("/p/b"), priority_visible, 0);
    queue_decode_job(queue, key("/p/viewer", native_size), priority_viewer, 0);
    EXPECT_EQ(pop(queue, 5),
              (std::vector<std::string>{"/p/viewer@3", "/p/a@2", "/p/b@2", "/p/old-prefetch@1", "/p/tier@0"}));
    expect_nothing_else_live(queue, 0);
}

TEST(DecodeQueue, KeepsOneLiveJobPerKey) {
    DecodeQueue queue;
    // Twice at the same priority, and again lower: one job.
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);
    queue_decode_job(queue, key("/p/a"), priority_prefetch, 0);
    // Raised from 1 to 2: the first heap entry goes stale, only the second is decoded.
    queue_decode_job(queue, key("/p/b"), priority_prefetch, 0);
    queue_decode_job(queue, key("/p/b"), priority_visible, 0);
    // Other sizes and other spellings of one path.
    queue_decode_job(queue, key("/p//a/", thumbnail_size), priority_visible, 0);
    queue_decode_job(queue, key("/p/a", 800), priority_tier_early, 0);
    EXPECT_EQ(pop(queue, 3), (std::vector<std::string>{"/p/a@2", "/p/b@2", "/p/a@0"}));
    expect_nothing_else_live(queue, 0);
}

TEST(DecodeQueue, ALaterFrameIsServedFirstAndAFrameInItsOrder) {
    // A fast scroll: each frame's withdrawal ends the frame; the rows that came in last stay on
    // screen longest, so they go first, while within a frame the order of the requests holds.
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);
    queue_decode_job(queue, key("/p/b"), priority_visible, 0);
    queue_decode_job(queue, key("/p/c"), priority_visible, 0);
    withdraw_decode_jobs(queue, 0, {key("/p/b"), key("/p//c")});
    queue_decode_job(queue, key("/p/d"), priority_visible, 0);
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);  // withdrawn and back: a new request
    queue_decode_job(queue, key("/p/prefetch"), priority_prefetch, 0);
    withdraw_decode_jobs(queue, 0, {key("/p/a"), key("/p/b"), key("/p/c"), key("/p/d"), key("/p/prefetch")});
    queue_decode_job(queue, key("/p/e"), priority_visible, 0);
    EXPECT_EQ(pop(queue, 6), (std::vector<std::string>{"/p/e@2", "/p/d@2", "/p/a@2", "/p/b@2", "/p/c@2",
                                                        "/p/prefetch@1"}));
    expect_nothing_else_live(queue, 0);
}

TEST(DecodeQueue, WithdrawalDropsJobsOfAnotherGeneration) {
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/a"), priority_visible, 1);
    withdraw_decode_jobs(queue, 2, {key("/p/a")});
    expect_nothing_else_live(queue, 1);
}

TEST(DecodeQueue, IgnoresOlderGenerationsAndAdoptsNewerOnes) {
    DecodeQueue queue;
    reset_decode_queue(queue, 4);
    queue_decode_job(queue, key("/p/old"), priority_viewer, 3);
    queue_decode_job(queue, key("/p/current"), priority_visible, 4);
    queue_decode_job(queue, key("/p/newer"), priority_prefetch, 5);  // drops everything older
    queue_decode_job(queue, key("/p/late"), priority_viewer, 4);     // now older than the queue
    const auto job = next_decode_job(queue);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->key.path(), "/p/newer");
    EXPECT_EQ(job->generation, 5u);
    expect_nothing_else_live(queue, 5);
}

TEST(DecodeQueue, ResetDropsEveryJobButSequencesKeepRising) {
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/a"), priority_visible, 0);
    const auto first = next_decode_job(queue);
    queue_decode_job(queue, key("/p/b"), priority_visible, 0);
    reset_decode_queue(queue, 1);
    queue_decode_job(queue, key("/p/c"), priority_visible, 1);
    const auto second = next_decode_job(queue);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->key.path(), "/p/c");
    EXPECT_GT(second->sequence, first->sequence + 1);  // b's number is never reused
}

TEST(DecodeQueue, AWaitingWorkerSkipsStaleJobsAndTakesTheNextLiveOne) {
    DecodeQueue queue;
    for (const char* path : {"/p/a", "/p/b", "/p/c"}) queue_decode_job(queue, key(path), priority_visible, 0);
    withdraw_decode_jobs(queue, 0, {});  // the heap now holds only stale jobs
    std::optional<DecodeJob> taken;
    std::thread worker([&] { taken = next_decode_job(queue); });
    queue_decode_job(queue, key("/p/fresh"), priority_prefetch, 0);
    worker.join();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->key.path(), "/p/fresh");
}

TEST(DecodeQueue, CloseEndsEveryWorkerAndRefusesFurtherRequests) {
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/queued"), priority_visible, 0);
    std::vector<std::thread> workers;
    std::vector<std::optional<DecodeJob>> taken(4);
    std::atomic<int> ended = 0;
    for (auto& slot : taken) {
        workers.emplace_back([&] {
            // A worker may first get the one queued job; the next call must end it.
            slot = next_decode_job(queue);
            if (slot) slot = next_decode_job(queue);
            ++ended;
        });
    }
    close_decode_queue(queue);
    queue_decode_job(queue, key("/p/after"), priority_viewer, 0);
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(ended, 4);
    for (const auto& slot : taken) EXPECT_FALSE(slot.has_value());
}

namespace {

std::string ahead_name(const std::optional<DecodeJob>& job) {
    if (!job) return "(waits)";
    return job->key.path().string() + (job->ahead ? " ahead" : " asked");
}

}  // namespace

TEST(DecodeQueue, TheLookAheadIsTakenInItsOrderOnlyWhileNothingIsAskedFor) {
    DecodeQueue queue;
    queue_decode_job(queue, key("/p/visible"), priority_visible, 0);
    look_ahead(queue, 0, {key("/p/a"), key("/p/b"), key("/p/asked"), key("/p/c")});
    queue_decode_job(queue, key("/p/asked"), priority_prefetch, 0);
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/visible asked");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/asked asked");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/a ahead");
    // A request goes before the rest of the look-ahead, also a tier at the lowest priority.
    queue_decode_job(queue, key("/p/tier", 800), priority_tier_early, 0);
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/tier asked");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/b ahead");
    // Its worker will find it in the disk cache, which its request filled.
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/asked ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/c ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "(waits)");
}

TEST(DecodeQueue, TheLookAheadRunsOnAtMostItsShareOfTheWorkers) {
    DecodeQueue queue;
    limit_look_ahead(queue, 2);
    look_ahead(queue, 0, {key("/p/a"), key("/p/b"), key("/p/c")});
    const auto first = job_soon(queue, 0);
    const auto second = job_soon(queue, 0);
    EXPECT_EQ(ahead_name(first), "/p/a ahead");
    EXPECT_EQ(ahead_name(second), "/p/b ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "(waits)");  // two run; requests still go
    std::optional<DecodeJob> third;
    std::thread worker([&] { third = next_decode_job(queue); });
    look_ahead_done(queue, *first);  // wakes the waiting worker for the third
    worker.join();
    EXPECT_EQ(ahead_name(third), "/p/c ahead");

    limit_look_ahead(queue, 0);  // at least one
    look_ahead_done(queue, *second);
    look_ahead_done(queue, *third);
    look_ahead(queue, 0, {key("/p/d"), key("/p/e")});
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "/p/d ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 0)), "(waits)");
}

TEST(DecodeQueue, TheLookAheadOutlivesWithdrawalsAndGoesWithAResetANewerFolderOrTheClose) {
    const auto fresh = [](DecodeQueue& queue, std::uint64_t generation) {
        look_ahead(queue, generation, {key("/p/a"), key("/p/b")});
    };
    {
        DecodeQueue queue;
        fresh(queue, 1);
        withdraw_decode_jobs(queue, 1, {});
        const auto job = job_soon(queue, 1);
        EXPECT_EQ(ahead_name(job), "/p/a ahead");
        EXPECT_EQ(job->generation, 1u);
        look_ahead(queue, 1, {});  // an empty look-ahead ends it
        EXPECT_EQ(ahead_name(job_soon(queue, 1)), "(waits)");
    }
    {
        // A moved view gives keys again: each is taken once a folder.
        DecodeQueue queue;
        fresh(queue, 1);
        EXPECT_EQ(ahead_name(job_soon(queue, 1)), "/p/a ahead");
        look_ahead(queue, 1, {key("/p/a"), key("/p/c"), key("/p/b")});
        EXPECT_EQ(ahead_name(job_soon(queue, 1)), "/p/c ahead");
        EXPECT_EQ(ahead_name(job_soon(queue, 1)), "/p/b ahead");
        EXPECT_EQ(ahead_name(job_soon(queue, 1)), "(waits)");
        reset_decode_queue(queue, 2);
        look_ahead(queue, 2, {key("/p/a")});
        EXPECT_EQ(ahead_name(job_soon(queue, 2)), "/p/a ahead") << "a new folder";
    }
    {
        DecodeQueue queue;
        fresh(queue, 1);
        reset_decode_queue(queue, 2);
        EXPECT_EQ(ahead_name(job_soon(queue, 2)), "(waits)");
        look_ahead(queue, 1, {key("/p/old")});  // of an older folder: ignored
        EXPECT_EQ(ahead_name(job_soon(queue, 2)), "(waits)");
    }
    {
        DecodeQueue queue;
        fresh(queue, 1);
        queue_decode_job(queue, key("/p/newer"), priority_visible, 2);  // a newer folder's request
        EXPECT_EQ(ahead_name(job_soon(queue, 2)), "/p/newer asked");
        EXPECT_EQ(ahead_name(job_soon(queue, 2)), "(waits)");
        look_ahead(queue, 3, {key("/p/newest")});  // a newer folder's look-ahead drops the requests
        queue_decode_job(queue, key("/p/late"), priority_visible, 2);
        EXPECT_EQ(ahead_name(job_soon(queue, 3)), "/p/newest ahead");
    }
    {
        DecodeQueue queue;
        fresh(queue, 1);
        close_decode_queue(queue);
        EXPECT_FALSE(next_decode_job(queue).has_value());
        look_ahead(queue, 1, {key("/p/after")});
        EXPECT_FALSE(next_decode_job(queue).has_value());
    }
}

// The start folder's first screen is made from the listing in path order while the capture
// times are read: the final order's first screen takes over what is made or being made, and the
// rest follows in the final order. Until the window asks for anything, the first-screen workers
// take look-ahead keys beside the workers' share of them; then they help with the requests alone
// and end when none is left. A request whose key is still being made waits for that job.
TEST(DecodeQueue, TheFirstScreenIsMadeFromTheProvisionalListingAndKeptForTheFinalOne) {
    DecodeQueue queue;
    limit_look_ahead(queue, 1);
    std::optional<DecodeJob> img1;
    std::thread waiting([&] { img1 = next_first_screen_job(queue); });  // waits for the first work
    look_ahead(queue, 1, {key("/p/IMG_1"), key("/p/IMG_2"), key("/p/IMG_3"), key("/p/IMG_4"), key("/p/IMG_5")});
    waiting.join();
    EXPECT_EQ(ahead_name(img1), "/p/IMG_1 ahead");
    const auto img2 = next_decode_job(queue);
    EXPECT_EQ(ahead_name(img2), "/p/IMG_2 ahead");
    EXPECT_FALSE(img2->first_screen);
    const auto img3 = next_first_screen_job(queue);  // beyond the share of one
    EXPECT_EQ(ahead_name(img3), "/p/IMG_3 ahead");

    // The capture times put IMG_5 first and IMG_2 last.
    look_ahead(queue, 1, {key("/p/IMG_5"), key("/p/IMG_1"), key("/p/IMG_3"), key("/p/IMG_4"), key("/p/IMG_2")});
    const auto img5 = next_first_screen_job(queue);
    EXPECT_EQ(ahead_name(img5), "/p/IMG_5 ahead");
    for (const auto& made : {img1, img3, img5}) look_ahead_done(queue, *made);
    // The window asks for the first screen while IMG_2 is still being made.
    for (const char* path : {"/p/IMG_5", "/p/IMG_1", "/p/IMG_3", "/p/IMG_4", "/p/IMG_2"}) {
        queue_decode_job(queue, key(path), priority_visible, 1);
    }
    for (const char* path : {"/p/IMG_5", "/p/IMG_1", "/p/IMG_3", "/p/IMG_4"}) {
        EXPECT_EQ(ahead_name(next_first_screen_job(queue)), std::string(path) + " asked");
    }
    EXPECT_EQ(ahead_name(next_first_screen_job(queue)), "(waits)") << "nothing else asked: the worker ends";
    look_ahead_done(queue, *img2);
    EXPECT_EQ(ahead_name(next_first_screen_job(queue)), "/p/IMG_2 asked");
    // The workers' share goes on with the look-ahead: IMG_4 was asked for before it was taken.
    EXPECT_EQ(ahead_name(next_decode_job(queue)), "/p/IMG_4 ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 1)), "(waits)");
}

// The start folder's first screen, handed to the UI as it is made: its look-ahead is what the
// window asks for first, so it is not held to the look-ahead's share of the workers, and an image
// it handed over answers the requests of its key that came meanwhile. A grid's own look-ahead is
// held to its share again and hands nothing over.
TEST(DecodeQueue, AFirstScreenForTheUiTakesEveryWorkerAndAnswersTheRequestsOfWhatItDelivered) {
    DecodeQueue queue;
    limit_look_ahead(queue, 1);
    look_ahead(queue, 1, {key("/p/a"), key("/p/b"), key("/p/c"), key("/p/d")}, true);
    const auto a = job_soon(queue, 1);
    const auto b = job_soon(queue, 1);
    EXPECT_EQ(ahead_name(a), "/p/a ahead");
    EXPECT_EQ(ahead_name(b), "/p/b ahead") << "beyond the share of one";
    EXPECT_TRUE(a->deliver && b->deliver);
    // The window asks for a and b while they are made, and for c.
    for (const char* path : {"/p/a", "/p/b", "/p/c"}) queue_decode_job(queue, key(path), priority_visible, 1);
    const auto c = job_soon(queue, 1);
    EXPECT_EQ(ahead_name(c), "/p/c asked");
    EXPECT_FALSE(c->deliver);
    look_ahead_done(queue, *a, true);   // in the UI's hands: a's request is answered
    look_ahead_done(queue, *b, false);  // the channel had no room: b's request reads the disk cache
    EXPECT_EQ(ahead_name(job_soon(queue, 1)), "/p/b asked");
    const auto c_again = job_soon(queue, 1);  // its worker finds it in the disk cache
    EXPECT_EQ(ahead_name(c_again), "/p/c ahead");
    const auto d = job_soon(queue, 1);
    EXPECT_EQ(ahead_name(d), "/p/d ahead");
    EXPECT_EQ(ahead_name(job_soon(queue, 1)), "(waits)");

    look_ahead_done(queue, *c_again, true);
    look_ahead_done(queue, *d, true);
    look_ahead(queue, 1, {key("/p/e"), key("/p/f")});
    const auto e = job_soon(queue, 1);
    EXPECT_EQ(ahead_name(e), "/p/e ahead");
    EXPECT_FALSE(e->deliver);
    EXPECT_EQ(ahead_name(job_soon(queue, 1)), "(waits)") << "the share of one is back";
}
