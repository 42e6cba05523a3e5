#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/engine.hpp"
#include "support/engine_harness.hpp"
#include "support/fixture_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::patience;
using tolvanex::testing::receive;
using tolvanex::testing::TempDir;

namespace {

// The number of threads of this process.
int thread_count() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// Waits, up to the deadline, until this process has no more than `count` threads.
bool threads_back_to(int count) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (thread_count() > count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::vector<std::string> names(const EngineReply& reply) {
    std::vector<std::string> result;
    for (const PhotoGroup& photo : reply.photos) result.push_back(photo.files.front().filename().string());
    return result;
}

void set_time(const fs::path& file, int seconds) {
    const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(time));
}

using Names = std::vector<std::string>;

}  // namespace

TEST(SpawnEngineThreads, ShowsAFolderMovesItsCopiesAsideUndoesAndEndsWithTheSender) {
    TempDir dir;
    set_time(dir.write("a.jpg", "same bytes"), 2000);
    set_time(dir.write("b.jpg", "same bytes"), 3000);
    set_time(dir.write("c.png", "other bytes"), 1000);
    const auto before = file_contents_below(dir.path());
    const int threads_before = thread_count();
    auto token = std::make_shared<int>(0);

    EngineLink engine = spawn_engine_threads(RepaintCallback([token] { ++*token; }));
    EXPECT_EQ(thread_count(), threads_before + 3);

    ASSERT_TRUE(engine.commands.try_send(OpenCommand{dir.path()}));
    const EngineReply opened = receive(engine.replies, "open");
    EXPECT_EQ(names(opened), (Names{"a.jpg", "b.jpg", "c.png"}));
    EXPECT_FALSE(opened.final_order);
    EXPECT_EQ(opened.folder, fs::canonical(dir.path()));
    const EngineReply ordered = receive(engine.replies, "capture-time order");
    EXPECT_EQ(names(ordered), (Names{"c.png", "a.jpg", "b.jpg"}));
    EXPECT_TRUE(ordered.final_order);

    ASSERT_TRUE(engine.commands.try_send(PreviewsShownCommand{}));
    EXPECT_TRUE(receive(engine.replies, "previews shown").checking_copies);
    const EngineReply moved = receive(engine.replies, "automatic move");
    EXPECT_EQ(names(moved), (Names{"c.png", "a.jpg"}));
    EXPECT_EQ(moved.message, std::nullopt);
    EXPECT_EQ(moved.undo_depth, 1u);
    EXPECT_FALSE(moved.checking_copies);
    EXPECT_TRUE(fs::exists(dir / "rejected" / "b.jpg"));

    ASSERT_TRUE(engine.commands.try_send(UndoCommand{}));
    const EngineReply undone = receive(engine.replies, "undo");
    EXPECT_EQ(names(undone), (Names{"c.png", "a.jpg", "b.jpg"}));
    EXPECT_EQ(undone.undo_depth, 0u);
    EXPECT_FALSE(fs::exists(dir / "rejected"));
    EXPECT_EQ(file_contents_below(dir.path()), before);

    // The engine ends at once, then both workers; nothing of the repaint callback stays.
    { auto gone = std::move(engine.commands); }
    EXPECT_EQ(engine.replies.recv_until(std::chrono::steady_clock::now() + patience).error(), RecvError::disconnected);
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*token, 5);  // one repaint per reply
    EXPECT_TRUE(threads_back_to(threads_before));
}

TEST(SpawnEngineThreads, ThirtyTwoCommandsCanWaitWhileTheEngineIsBusy) {
    // The first repaint holds the engine until the test has filled the command channel.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    bool first = true;
    const int threads_before = thread_count();
    EngineLink engine = spawn_engine_threads(RepaintCallback([&, released] {
        if (!std::exchange(first, false)) return;
        entered.set_value();
        released.wait();
    }));
    ASSERT_TRUE(engine.commands.try_send(UndoCommand{}));
    entered.get_future().wait();
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(engine.commands.try_send(PreviewsShownCommand{})) << i;
    const auto refused = engine.commands.try_send(PreviewsShownCommand{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, TrySendError<EngineCommand>::Kind::full);
    release.set_value();

    // A command before any folder is answered against the empty state.
    const EngineReply first_reply = receive(engine.replies, "undo");
    EXPECT_EQ(first_reply.message, "Nothing to undo");
    EXPECT_EQ(first_reply.folder, std::nullopt);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(receive(engine.replies, "previews shown").message, std::nullopt);
    { auto gone = std::move(engine.commands); }
    EXPECT_EQ(engine.replies.recv_until(std::chrono::steady_clock::now() + patience).error(), RecvError::disconnected);
    EXPECT_TRUE(threads_back_to(threads_before));
}

// The first Open's listing reaches the hook twice, each time before the reply that carries it: at
// once in path order, before any capture time is read, and then in its final order; the Opens
// after it do not.
TEST(SpawnEngineThreads, TheFirstOpensListingIsHandedOverInPathOrderAndInItsFinalOrderBeforeTheirReplies) {
    TempDir dir;
    set_time(dir.write("a.jpg", "first by name"), 3000);
    set_time(dir.write("b.jpg", "second by name"), 1000);
    // The hook runs on the engine thread; by the time a reply is read the engine may already have
    // handed over the next listing, so each reply is checked against what came before it at least.
    std::mutex lock;
    Names handed;
    const auto handed_so_far = [&] {
        std::lock_guard guard(lock);
        return handed;
    };
    EngineLink engine = spawn_engine_threads(RepaintCallback([] {}), [&](const std::vector<PhotoGroup>& photos) {
        std::lock_guard guard(lock);
        for (const PhotoGroup& photo : photos) handed.push_back(photo.files.front().filename().string());
    });

    ASSERT_TRUE(engine.commands.try_send(OpenCommand{dir.path()}));
    const EngineReply listed = receive(engine.replies, "open");
    EXPECT_FALSE(listed.final_order);
    const Names at_first_reply = handed_so_far();
    ASSERT_GE(at_first_reply.size(), 2u);
    EXPECT_EQ(Names(at_first_reply.begin(), at_first_reply.begin() + 2), (Names{"a.jpg", "b.jpg"}));
    EXPECT_EQ(names(listed), (Names{"a.jpg", "b.jpg"}));
    const EngineReply ordered = receive(engine.replies, "capture-time order");
    ASSERT_TRUE(ordered.final_order);
    EXPECT_EQ(handed_so_far(), (Names{"a.jpg", "b.jpg", "b.jpg", "a.jpg"}));
    EXPECT_EQ(names(ordered), (Names{"b.jpg", "a.jpg"}));

    ASSERT_TRUE(engine.commands.try_send(OpenCommand{dir.path()}));
    (void)receive(engine.replies, "open again");
    EXPECT_TRUE(receive(engine.replies, "its order").final_order);
    EXPECT_EQ(handed_so_far().size(), 4u);
}
