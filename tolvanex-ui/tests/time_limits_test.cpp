// The waits of the window tests: a wait that runs out says what it waited for and how long.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/program.hpp"

namespace {

using namespace std::chrono_literals;
using tolvanex::testing::wait_until;

TEST(TimeLimits, AWaitThatRunsOutNamesItsConditionAndTheTimeItWaited) {
    const int line = __LINE__ + 1;
    const ::testing::AssertionResult unnamed = wait_until(20ms, [] { return false; });
    EXPECT_FALSE(unnamed);
    EXPECT_NE(std::string(unnamed.message()).find("time_limits_test.cpp:" + std::to_string(line)), std::string::npos)
        << unnamed.message();
    EXPECT_NE(std::string(unnamed.message()).find("(0.0 s at time scale"), std::string::npos) << unnamed.message();

    const ::testing::AssertionResult named = wait_until(20ms, "the window is maximized", [] { return false; });
    EXPECT_FALSE(named);
    EXPECT_NE(std::string(named.message()).find("for the window is maximized"), std::string::npos) << named.message();
}

TEST(TimeLimits, AWaitEndsOnceItsConditionHolds) {
    int polls = 0;
    EXPECT_TRUE(wait_until(60s, [&] { return ++polls == 3; }));
    EXPECT_EQ(polls, 3);
    // Looked at once more when the time is up, however briefly it was given.
    EXPECT_TRUE(wait_until(0s, [] { return true; }));
}

}  // namespace
