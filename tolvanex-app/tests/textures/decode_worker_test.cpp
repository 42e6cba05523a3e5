/*
 * Drives run_decode_worker directly: each test fills a DecodeQueue with queue_decode_job or
 * look_ahead, starts worker threads with a channel sender, a repaint callback and a decode
 * function, and waits on a Counter until enough work has happened. It then calls
 * close_decode_queue so the workers return and can be joined, and reads the results back from the
 * receiver to check their order, key, generation and outcome. The tests also fix how priorities
 * order jobs and decode budget claims, how exceptions become failures, how many workers to start,
 * and how the result channel weighs what it holds.
 */
#include "textures/decode_worker.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/memory.hpp"
#include "textures/texture_manager.hpp"

using namespace tolvanex;

namespace {

// Counts events from several threads and lets the test wait for a number of them.
class Counter {
public:
    // Notifies after the lock is released, so a woken waiter does not at once block on a mutex
    // still held here.
    void add() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    void wait_for(int count) {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked on each wakeup, so spurious wakeups and counts that jump past
        // the target are both handled; it blocks for good if the count is never reached.
        changed_.wait(lock, [&] { return count_ >= count; });
    }
    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Uses the key's size as the width so a test can read back which size was decoded; with height 1
// and four bytes per pixel, a size of 256 gives 1024 zero bytes.
DecodeOutcome small_still(const DecodeJob& job) {
    DecodedImage image;
    image.width = job.key.size();
    image.height = 1;
    image.pixels.assign(std::size_t{image.width} * 4, 0);
    return image;
}

}  // namespace

TEST(DecodeWorker, SendsEachResultWithItsKeyAndGenerationThenAsksForARepaint) {
    // Both jobs are queued before the worker starts, so it chooses between them by priority: b's
    // viewer job comes out first although it was queued second.
    auto queue = std::make_shared<DecodeQueue>();
    auto [sender, receiver] = unbounded_channel<DecodeResult>();
    Counter repaints;
    queue_decode_job(*queue, ImageKey("/p/a.jpg", 256), priority_visible, 3);
    queue_decode_job(*queue, ImageKey("/p/b.jpg", 160), priority_viewer, 3);
    std::thread worker(run_decode_worker, std::ref(*queue), sender, RepaintCallback([&] { repaints.add(); }),
                       DecodeFunction(small_still));
    // Each sent result is followed by one repaint, so two repaints mean both results are in the
    // channel before the queue is closed.
    repaints.wait_for(2);
    close_decode_queue(*queue);
    worker.join();

    std::vector<std::pair<std::string, std::uint64_t>> got;
    // try_recv does not block; after the join the worker sends nothing more, so this loop empties
    // exactly what it sent.
    while (auto result = receiver.try_recv()) {
        got.emplace_back(result->key.path().string() + "@" + std::to_string(std::get<DecodedImage>(result->outcome).width),
                         result->generation);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"/p/b.jpg@160", 3}, {"/p/a.jpg@256", 3}}));
}

// A damaged large progressive file's decodes came first and wait for the decode budget; the
// viewer's 100 % work, which came after them, is served first once the budget has room.
TEST(DecodeWorker, TheDecodeBudgetServesTheViewersClaimsFirst) {
    auto queue = std::make_shared<DecodeQueue>();
    auto [sender, receiver] = unbounded_channel<DecodeResult>();
    // The held claim takes the whole budget of 100, so every decode's claim of 80 blocks. Because
    // 80 + 80 exceeds 100, only one decode runs at a time once the budget is freed, so the
    // recorded order is the order in which claims were granted.
    MemoryBudget budget(100);
    std::optional<MemoryBudget::Claim> held = budget.claim(100);
    std::mutex order_mutex;
    std::vector<std::string> order;
    // The Claim lives until the lambda returns, so each decode gives back its 80 only after
    // recording its name and building the image.
    const DecodeFunction decode = [&](const DecodeJob& job) -> DecodeOutcome {
        const MemoryBudget::Claim claim = budget.claim(80);
        {
            std::lock_guard lock(order_mutex);
            order.push_back(job.key.path().filename().string());
        }
        return small_still(job);
    };
    // Spins until the given number of decodes are blocked in the budget, so each job is known to
    // be waiting before the next one is queued.
    const auto wait_for_waiting = [&](std::uint64_t count) {
        while (budget.waiting() < count) std::this_thread::yield();
    };
    const RepaintCallback repaint([] {});
    queue_decode_job(*queue, ImageKey("/p/damaged.jpg", 256), priority_visible, 1);
    // Each thread starts only after its job is queued, and the next job waits until this decode
    // blocks, so each of the three threads holds exactly one job.
    std::thread first(run_decode_worker, std::ref(*queue), sender, repaint, decode);
    wait_for_waiting(1);
    queue_decode_job(*queue, ImageKey("/p/damaged.jpg", 1024), priority_prefetch, 1);
    std::thread second(run_decode_worker, std::ref(*queue), sender, repaint, decode);
    wait_for_waiting(2);
    queue_decode_job(*queue, tile_key("/p/viewed.jpg", 1024, {1, 1}), priority_viewer, 1);
    std::thread third(run_decode_worker, std::ref(*queue), sender, repaint, decode);
    wait_for_waiting(3);

    // Freeing the held claim lets the budget grant its waiting claims; the viewer tile, which
    // arrived last, must be granted first.
    held.reset();
    // recv blocks until a result arrives; three results mean every decode has finished and
    // released its claim.
    for (std::size_t received = 0; received < 3;) received += receiver.recv().has_value() ? 1 : 0;
    close_decode_queue(*queue);
    for (std::thread* worker : {&first, &second, &third}) worker->join();
    EXPECT_EQ(order, (std::vector<std::string>{"viewed.jpg", "damaged.jpg", "damaged.jpg"}));
    // Zero held shows that every claim was given back, including the one held at the start.
    EXPECT_EQ(budget.held(), 0u);
}

TEST(DecodeWorker, AJobThatThrowsBecomesItsKeysErrorAndTheWorkerGoesOn) {
    auto queue = std::make_shared<DecodeQueue>();
    auto [sender, receiver] = unbounded_channel<DecodeResult>();
    Counter repaints;
    // Size 0 keys at viewer, visible and prefetch priority, so the three results also come out in
    // that order.
    queue_decode_job(*queue, ImageKey("/p/huge.png", 0), priority_viewer, 1);
    queue_decode_job(*queue, ImageKey("/p/odd.png", 0), priority_visible, 1);
    queue_decode_job(*queue, ImageKey("/p/fine.png", 0), priority_prefetch, 1);
    std::thread worker(run_decode_worker, std::ref(*queue), sender, RepaintCallback([&] { repaints.add(); }),
                       DecodeFunction([](const DecodeJob& job) -> DecodeOutcome {
                           // Stands in for a decoder whose pixel allocation fails.
                           if (job.key.path() == "/p/huge.png") throw std::bad_alloc();
                           if (job.key.path() == "/p/odd.png") throw std::runtime_error("broken decoder state");
                           DecodedImage image;
                           image.width = image.height = 1;
                           image.pixels.assign(4, 0);
                           return image;
                       }));
    // Three repaints: a job whose decode throws still sends a result and asks for a repaint.
    repaints.wait_for(3);
    close_decode_queue(*queue);
    worker.join();

    std::vector<std::string> got;
    while (auto result = receiver.try_recv()) {
        const auto* failure = std::get_if<DecodeFailure>(&result->outcome);
        got.push_back(result->key.path().string() + ": " + (failure != nullptr ? failure->error : "image"));
    }
    // A std::bad_alloc is reported with the key's path and "out of memory"; any other exception's
    // what() text is used as it is.
    EXPECT_EQ(got, (std::vector<std::string>{"/p/huge.png: Cannot decode /p/huge.png: out of memory",
                                             "/p/odd.png: broken decoder state", "/p/fine.png: image"}));
}

TEST(DecodeWorker, AsManyWorkersAsTheProcessesCoresAllowLessTwoFromFourToEight) {
    // Pairs of usable cores and expected workers: the core count less two, kept between 4 and 8,
    // so 7 gives 5, 10 gives 8, and 0 or 2 give 4.
    const std::pair<int, int> cases[] = {{0, 4}, {1, 4}, {2, 4}, {6, 4}, {7, 5}, {8, 6}, {10, 8}, {64, 8}};
    for (const auto& [cores, workers] : cases) EXPECT_EQ(decode_worker_count_for(cores), workers) << cores << " cores";

    // The cores this thread may use count, not the machine's: here one of them.
    cpu_set_t saved;
    // Keeps the thread's current mask so it can be restored after the one-core probe.
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the lowest CPU in the current mask, so the new mask holds only a CPU the thread may
    // already use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int on_one_core = decode_worker_count();
    // Restored before the expectation, so a failing check does not leave the thread pinned to one
    // core.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(on_one_core, 4);
    // With the mask back, the count follows the number of CPUs in that mask, not the machine's
    // total.
    EXPECT_EQ(decode_worker_count(), decode_worker_count_for(CPU_COUNT(&saved)));
}

TEST(DecodeWorker, ReleasingTheTextureManagerEndsEveryWorkerAlsoOnesBlockedOnAFullChannel) {
    auto queue = std::make_shared<DecodeQueue>();
    Counter decoded;
    std::vector<std::thread> workers;
    std::optional<TextureManager> manager;
    {
        // The channel ends live only in this block: the workers hold copies of the sender and the
        // manager takes the receiver, so nothing else keeps either side open.
        auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
        for (int i = 0; i < decode_worker_count(); ++i) {
            workers.emplace_back(run_decode_worker, std::ref(*queue), ends.sender, RepaintCallback([] {}),
                                 DecodeFunction([&](const DecodeJob& job) {
                                     decoded.add();
                                     return small_still(job);
                                 }));
        }
        manager.emplace(std::move(ends.receiver), queue);
    }
    // Thirty jobs are more than the channel plus one per worker can take, so workers are certain
    // to block on send.
    for (int i = 0; i < 30; ++i) manager->request_image(ImageKey("/p/" + std::to_string(i), 256), priority_visible);
    // Eight results fill the channel; one more is in each worker's hands, about to block.
    decoded.wait_for(static_cast<int>(decode_result_capacity) + decode_worker_count());
    // Destroying the manager must close the queue and the receiving end; without that, the joins
    // below would hang on workers blocked in send.
    manager.reset();
    for (auto& worker : workers) worker.join();
}

TEST(DecodeWorker, ALookAheadJobSendsNothingAndAsksForNoRepaint) {
    auto queue = std::make_shared<DecodeQueue>();
    auto [sender, receiver] = unbounded_channel<DecodeResult>();
    Counter decoded;
    Counter repaints;
    // The look-ahead keys are queued with generation 2 before the asked job; the decode function
    // reads job.ahead to tell them apart.
    look_ahead(*queue, 2, {ImageKey("/p/ahead-1.jpg", 256), ImageKey("/p/ahead-2.jpg", 256)});
    queue_decode_job(*queue, ImageKey("/p/asked.jpg", 256), priority_visible, 2);
    std::thread worker(run_decode_worker, std::ref(*queue), sender, RepaintCallback([&] { repaints.add(); }),
                       DecodeFunction([&](const DecodeJob& job) -> std::optional<DecodeOutcome> {
                           decoded.add();
                           // Not even a failure of one is sent.
                           if (job.key.path() == "/p/ahead-2.jpg") throw std::bad_alloc();
                           // Returning nullopt for a look-ahead job leaves nothing to send.
                           if (job.ahead) return std::nullopt;
                           return small_still(job);
                       }));
    // All three decodes have run before the queue is closed, including the one that threw.
    decoded.wait_for(3);
    close_decode_queue(*queue);
    worker.join();

    std::vector<std::string> sent;
    while (auto result = receiver.try_recv()) sent.push_back(result->key.path().string());
    EXPECT_EQ(sent, std::vector<std::string>{"/p/asked.jpg"});
    // One repaint for the one sent result; the two look-ahead jobs ask for none.
    EXPECT_EQ(repaints.count(), 1);
}

// The start folder's first screen goes to the UI as it is made, also before the window exists
// and drains the results: a worker never waits on the channel for it, and what does not fit
// stays in the disk cache for the request that comes. A failure is not handed over.
TEST(DecodeWorker, ALookAheadJobToDeliverSendsItsImageOnlyWhenTheChannelHasRoom) {
    auto queue = std::make_shared<DecodeQueue>();
    // Room for only two results, while four jobs are to be delivered.
    auto [sender, receiver] = bounded_channel<DecodeResult>(2);
    Counter decoded;
    Counter repaints;
    // The trailing true marks these look-ahead jobs as ones to deliver; they carry generation 4.
    look_ahead(*queue, 4, {ImageKey("/p/1.jpg", 256), ImageKey("/p/broken.jpg", 256), ImageKey("/p/2.jpg", 256),
                           ImageKey("/p/3.jpg", 256)}, true);
    std::thread worker(run_decode_worker, std::ref(*queue), sender, RepaintCallback([&] { repaints.add(); }),
                       DecodeFunction([&](const DecodeJob& job) -> std::optional<DecodeOutcome> {
                           decoded.add();
                           // This failure is returned rather than thrown, and it is still not
                           // sent.
                           if (job.key.path() == "/p/broken.jpg") return DecodeFailure{"broken"};
                           return small_still(job);
                       }));
    decoded.wait_for(4);
    close_decode_queue(*queue);
    worker.join();  // not blocked by the full channel

    std::vector<std::pair<std::string, std::uint64_t>> sent;
    while (auto result = receiver.try_recv()) sent.emplace_back(result->key.path().string(), result->generation);
    // 1 and 2 fill the two slots in queue order; broken was not sent, and 3 found the channel full
    // and was dropped without blocking the worker.
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::uint64_t>>{{"/p/1.jpg", 4}, {"/p/2.jpg", 4}}));
    // One repaint per result sent, so the dropped job and the failed one ask for none.
    EXPECT_EQ(repaints.count(), 2);
}

// The results channel holds a large window's first screen of grid thumbnails, which come before
// the window takes any, but only as many other images as before.
TEST(DecodeWorker, TheResultsChannelHoldsAFirstScreenOfThumbnailsButFewLargeImages) {
    // Builds a successful result with the given key size and pixel dimensions at four bytes per
    // pixel, with generation 1.
    const auto result = [](std::uint32_t size, std::uint32_t width, std::uint32_t height) {
        DecodedImage image;
        image.width = width;
        image.height = height;
        image.pixels.assign(std::size_t{width} * height * 4, 0);
        return DecodeResult{ImageKey("/p/a.jpg", size), std::move(image), 1};
    };
    {
        // try_send returns a value on success and an empty one when the channel refuses.
        auto [sender, receiver] = decode_result_channel();
        // 128 thumbnail results fit and the 129th is refused.
        for (int i = 0; i < 128; ++i) ASSERT_TRUE(sender.try_send(result(thumbnail_size, 256, 171)).has_value()) << i;
        EXPECT_FALSE(sender.try_send(result(thumbnail_size, 256, 171)).has_value());
    }
    {
        auto [sender, receiver] = decode_result_channel();
        for (std::size_t i = 0; i < decode_result_capacity; ++i) {
            // Pixel bytes do not decide here: a 6000 by 4 image is 96000 bytes, less than a 256 by
            // 171 thumbnail's 175104, yet decode_result_capacity of them fill the channel so that
            // even a thumbnail no longer fits.
            ASSERT_TRUE(sender.try_send(result(native_size, 6000, 4)).has_value()) << i;
        }
        EXPECT_FALSE(sender.try_send(result(thumbnail_size, 256, 171)).has_value());
    }
    {
        auto [sender, receiver] = decode_result_channel();
        for (std::size_t i = 0; i < decode_result_capacity; ++i) {
            // Failures, each with a thumbnail-sized key.
            ASSERT_TRUE(sender.try_send(DecodeResult{ImageKey("/p/a.jpg", thumbnail_size), DecodeFailure{"x"}, 1}).has_value());
        }
        EXPECT_FALSE(sender.try_send(result(thumbnail_size, 256, 171)).has_value()) << "a failure counts as a large result";
    }
}
