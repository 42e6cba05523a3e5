// The window's way back from full screen: nothing of it counts until it has held still.
#include "window/state_settling.hpp"

#include <gtest/gtest.h>

using namespace tolvanex;
using namespace std::chrono_literals;

TEST(StateSettling, TheWayBackFromFullScreenCountsOnceItHasHeldStill) {
    const Rect normal{100, 100, 1340, 920}, screen{0, 0, 1920, 1080}, work{0, 30, 1920, 1080};
    const auto at = [](int ms) { return StateSettling::Clock::time_point{} + std::chrono::milliseconds(1000 + ms); };
    // Openbox's steps: full screen, the full screen's size as a normal window, maximized again.
    const struct {
        int ms;
        ViewportInfo info;
        bool settling;
    } steps[] = {
        {0, {normal, normal, false, false, false}, false},
        {50, {normal, normal, false, true, false}, false},
        {100, {screen, screen, false, false, true}, true},
        {2000, {screen, screen, false, false, true}, true},
        {2050, {screen, screen, false, false, false}, true},
        {2400, {work, work, false, true, false}, true},
        {2400 + 590, {work, work, false, true, false}, true},
        {2400 + 600, {work, work, false, true, false}, false},
        {5000, {normal, normal, false, false, false}, false},
    };
    StateSettling settling;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ms);
        EXPECT_EQ(settling.settling(step.info, at(step.ms)), step.settling);
    }
    // Back from full screen, the wait is what is left of the quiet time.
    StateSettling back;
    back.settling({screen, screen, false, false, true}, at(0));
    EXPECT_FALSE(back.left(at(0)));
    back.settling({screen, screen, false, false, false}, at(100));
    EXPECT_EQ(back.left(at(300)), StateSettling::quiet - 200ms);
}
