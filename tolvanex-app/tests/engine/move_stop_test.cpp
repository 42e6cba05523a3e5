/*
 * Checks MoveStop, which lets an exit wait for the photo being moved and then refuses any new one,
 * and PhotoMoveScope, which pairs begin_photo with photo_done over a scope and allows every move
 * when given no stop.
 */
#include "engine/move_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tolvanex;
using namespace std::chrono_literals;

TEST(MoveStop, TheExitWaitsForThePhotoBeingMovedAndNoneBeginsAfterIt) {
    MoveStop stop;
    ASSERT_TRUE(stop.begin_photo());
    std::atomic<bool> done = false;
    std::thread engine([&] {
        std::this_thread::sleep_for(100ms);  // the photo's last move
        done = true;
        stop.photo_done();
    });
    // stop waits for photo_done or the timeout; the thread's 100 ms finishes well inside 10 s, so
    // done is already set when it returns.
    EXPECT_TRUE(stop.stop(10s));
    EXPECT_TRUE(done);
    engine.join();
    EXPECT_FALSE(stop.begin_photo());
    EXPECT_TRUE(stop.stop(0ms));
}

TEST(MoveStop, AMoveThatHangsIsLeftAsItIs) {
    MoveStop stop;
    ASSERT_TRUE(stop.begin_photo());
    // The photo is never finished within 20 ms, so stop reports false.
    EXPECT_FALSE(stop.stop(20ms));
    stop.photo_done();
    // Even after a stop that timed out, no later photo may begin.
    EXPECT_FALSE(stop.begin_photo());
}

TEST(MoveStop, WithoutAStopEveryPhotoMoves) {
    const PhotoMoveScope unstoppable(nullptr);
    EXPECT_TRUE(unstoppable.allowed());
    MoveStop stop;
    {
        const PhotoMoveScope scope(&stop);
        EXPECT_TRUE(scope.allowed());
    }
    EXPECT_TRUE(stop.stop(0ms));  // the scope's end counted as the photo done
    const PhotoMoveScope after(&stop);
    // Once stopped, a scope opened on the stop is not allowed.
    EXPECT_FALSE(after.allowed());
}
