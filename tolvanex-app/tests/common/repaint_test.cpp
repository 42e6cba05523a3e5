/*
 * Checks that a RepaintCallback and its copies call one shared callable from two threads, two
 * calls in all, and that an empty one does nothing.
 */
#include "common/repaint.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tolvanex;

TEST(RepaintCallback, CopiesShareOneCallableUsableFromAnyThread) {
    std::atomic<int> calls = 0;
    const RepaintCallback callback([&] { ++calls; });
    const RepaintCallback copy = callback;
    std::thread other([copy] { copy(); });
    callback();
    other.join();
    EXPECT_EQ(calls, 2);
    RepaintCallback{std::function<void()>{}}();  // an empty callable is a no-op
}
