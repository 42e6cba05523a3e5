/*
 * Tests the channel's ends under plain, cost-weighted and unbounded capacity, and what happens
 * when either end goes away. Each test makes its own channel and drives sender and receiver
 * directly, some from a helper thread. A refused send hands its value back, inside a TrySendError
 * with its kind for try_send or as the error itself for send. Blocking tests sleep briefly on the
 * helper thread, so the main thread is already waiting when an end is dropped.
 */
#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace tolvanex;
using namespace std::chrono_literals;

// All 32 slots are filled, so the 33rd value is refused as full; one receive frees a slot for the
// next send.
TEST(Channel, BoundedRefusesBeyondCapacityAndHandsTheValueBack) {
    auto [tx, rx] = bounded_channel<int>(32);
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
    auto refused = tx.try_send(32);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TrySendError<int>::Kind::full);
    EXPECT_EQ(refused.error().value, 32);
    EXPECT_EQ(rx.try_recv().value(), 0);  // first in, first out
    EXPECT_TRUE(tx.try_send(33).has_value());
}

// Values that take more of the capacity fill it sooner; one still passes a channel that has room
// for less than all of it, and every value taken gives back what it took.
TEST(Channel, BoundedByCostHoldsManyCheapValuesOrFewCostlyOnes) {
    // Each value costs its own size: seven 1s take 7 of the 8, and the 4 still goes in because
    // room was left, bringing the cost to 11.
    auto [tx, rx] = bounded_channel<int>(8, +[](const int& value) { return static_cast<std::size_t>(value); });
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(tx.try_send(1).has_value());
    ASSERT_TRUE(tx.try_send(4).has_value()) << "room was left";
    EXPECT_EQ(tx.try_send(1).error().kind, TrySendError<int>::Kind::full);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rx.try_recv().value(), 1);
    // Three receives leave a cost of 8, so one more 1 would exceed the capacity.
    EXPECT_EQ(tx.try_send(1).error().kind, TrySendError<int>::Kind::full) << "the 4 still takes its room";
    EXPECT_EQ(rx.try_recv().value(), 1);
    // One more receive leaves 7, so a cost of 1 fits again.
    EXPECT_TRUE(tx.try_send(1).has_value());
    while (rx.try_recv()) {
    }
    EXPECT_TRUE(tx.try_send(16).has_value()) << "more than the whole capacity, into an empty channel";
    // The 16 alone holds the channel over capacity, so even a cost of 1 is refused.
    EXPECT_EQ(tx.try_send(1).error().kind, TrySendError<int>::Kind::full);
}

TEST(Channel, UnboundedNeverFills) {
    auto [tx, rx] = unbounded_channel<int>();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.try_send(i).has_value());
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(rx.try_recv().value(), i);
    EXPECT_EQ(rx.try_recv().error(), RecvError::empty);
}

TEST(Channel, DroppingTheLastSenderEndsABlockedRecv) {
    auto ends = bounded_channel<int>(1);
    auto rx = std::move(ends.receiver);
    auto tx = std::make_unique<Sender<int>>(std::move(ends.sender));
    // The copied sender keeps the channel connected, so recv reports disconnection only once both
    // senders are gone.
    auto copy = std::make_unique<Sender<int>>(*tx);
    ASSERT_TRUE(tx->send(7).has_value());
    std::thread dropper([&] {
        std::this_thread::sleep_for(20ms);
        tx.reset();
        std::this_thread::sleep_for(20ms);
        copy.reset();
    });
    EXPECT_EQ(rx.recv().value(), 7);  // a queued value is still delivered
    EXPECT_EQ(rx.recv().error(), RecvError::disconnected);
    dropper.join();
}

TEST(Channel, DroppingTheReceiverFailsABlockedSend) {
    auto ends = bounded_channel<std::string>(1);
    auto tx = std::move(ends.sender);
    auto rx = std::make_unique<Receiver<std::string>>(std::move(ends.receiver));
    ASSERT_TRUE(tx.send("first").has_value());
    std::thread dropper([&] {
        std::this_thread::sleep_for(20ms);
        rx.reset();
    });
    auto result = tx.send("second");  // blocks: the channel is full
    ASSERT_FALSE(result.has_value());
    // The failed blocking send hands back the string it could not deliver.
    EXPECT_EQ(result.error(), "second");
    dropper.join();
    // With the receiver gone, try_send reports disconnected rather than full.
    auto later = tx.try_send("third");
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().kind, TrySendError<std::string>::Kind::disconnected);
}

TEST(Channel, RecvUntilTimesOutWhenSendersAreAlive) {
    auto [tx, rx] = unbounded_channel<int>();
    const auto start = std::chrono::steady_clock::now();
    // With no value and a living sender, recv_until waits out its deadline and then reports empty.
    EXPECT_EQ(rx.recv_until(start + 15ms).error(), RecvError::empty);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
    ASSERT_TRUE(tx.send(1).has_value());
    EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now() + 1s).value(), 1);
}

TEST(Channel, ManySendersDeliverEverything) {
    auto ends = bounded_channel<int>(8);
    auto rx = std::move(ends.receiver);
    std::vector<std::thread> threads;
    {
        auto tx = std::move(ends.sender);
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([sender = tx]() mutable {
                for (int i = 0; i < 1000; ++i) ASSERT_TRUE(sender.send(1).has_value());
            });
        }
    }
    long total = 0;
    while (auto value = rx.recv()) total += *value;
    EXPECT_EQ(total, 4000);
    for (auto& t : threads) t.join();
}
