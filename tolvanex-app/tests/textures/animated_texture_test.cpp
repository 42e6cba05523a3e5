#include "textures/animated_texture.hpp"

#include <gtest/gtest.h>

using namespace tolvanex;

TEST(AnimatedTexture, PicksTheFrameDueAndWhenTheNextIs) {
    AnimatedTexture animation;
    animation.frames.resize(3);
    animation.end_times = {100, 150, 250};
    animation.started = 0.0;  // times below are exact in binary
    struct Case {
        double now;
        bool finite;
        std::size_t frame;
        std::optional<std::uint64_t> repaint;
    };
    const Case cases[] = {
        {0.0, false, 0, 100},     {-1.0, false, 0, 100},   // before the start counts as the start
        {0.0625, false, 0, 38},   {0.125, false, 1, 25},   {0.1875, false, 2, 63},
        {0.25, false, 0, 100},    {0.375, false, 1, 25},   // the second play
        {0.74609375, true, 2, 4}, {0.75, true, 2, std::nullopt},  // three plays of 250 ms, then the last frame
        {0.75, false, 0, 100},    // repeating for ever
        {1e30, false, 1, 35},     // a saturated elapsed time (2^64 - 1 ms) still picks a frame
    };
    for (const Case& c : cases) {
        animation.finite = c.finite;
        animation.plays = 3;
        const FrameChoice choice = frame_at(animation, c.now);
        EXPECT_EQ(choice.frame, c.frame) << c.now;
        EXPECT_EQ(choice.repaint_after_ms, c.repaint) << c.now;
    }
    animation.end_times = {0, 0, 0};
    EXPECT_EQ(frame_at(animation, 11.0).frame, 2u);
    EXPECT_EQ(frame_at(animation, 11.0).repaint_after_ms, std::nullopt);
}
