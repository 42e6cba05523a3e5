/*
 * Checks that engine_reply turns an EngineState into a reply, passing through the message,
 * checking and final-order flags given as arguments, and that file_fingerprint reads a file's size
 * and write time or reports the OS error.
 */
#include "engine/engine_state.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvanex;

TEST(EngineReply, BeforeTheFirstOpenIsEmptyAndFinal) {
    EngineState state;
    const EngineReply reply = engine_reply(state, std::nullopt, false, true);
    EXPECT_TRUE(reply.photos.empty());
    EXPECT_TRUE(reply.rotations.empty());
    EXPECT_FALSE(reply.folder.has_value());
    EXPECT_FALSE(reply.message.has_value());
    EXPECT_EQ(reply.undo_depth, 0u);
    EXPECT_TRUE(reply.final_order);
}

TEST(EngineReply, HasOneRotationPerPhotoAndHoldsCopies) {
    EngineState state;
    state.folder = "/photos";
    state.photos = {{{"/photos/a.jpg"}, 4, 1.5f}, {{"/photos/b.CR2", "/photos/b.jpg"}, 9, 0.75f}};
    state.catalogue.states[4] = PhotoState{4, 3, Decision::unsorted};  // id 9 has no record
    state.history = {{true, true}, {false, true}};

    const EngineReply reply = engine_reply(state, "problem", true, false);
    // Rotations follow the photo order: id 4 takes 3 from its catalogue record, and id 9 falls
    // back to 0.
    EXPECT_EQ(reply.rotations, (std::vector<std::uint8_t>{3, 0}));
    // The undo depth is the number of history entries, here two.
    EXPECT_EQ(reply.undo_depth, 2u);
    EXPECT_EQ(reply.message, "problem");
    EXPECT_EQ(reply.folder, fs::path("/photos"));
    EXPECT_TRUE(reply.checking_copies);
    EXPECT_FALSE(reply.final_order);

    // The reply keeps its own photos, so changing the state afterwards leaves its two groups and
    // file lists as they were.
    state.photos[1].files.push_back("/photos/b.dng");
    state.photos.erase(state.photos.begin());
    ASSERT_EQ(reply.photos.size(), 2u);
    EXPECT_EQ(reply.photos[1].files.size(), 2u);
    EXPECT_EQ(reply.photos[1].aspect, 0.75f);
}

TEST(FileFingerprint, ReadsSizeAndLastWriteTime) {
    tolvanex::testing::TempDir dir;
    const fs::path file = dir.write("a.jpg", "12345");
    const auto print = file_fingerprint(file);
    ASSERT_TRUE(print.has_value());
    EXPECT_EQ(print->size, 5u);
    // The fingerprint's time is in the platform's filetime ticks, so the current time is converted
    // from Unix nanoseconds before comparing.
    const auto now_ticks = platform::filetime_from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    EXPECT_LE(print->modified, now_ticks);
    EXPECT_GT(print->modified, now_ticks - 600'000'000ull);  // within the last minute
    // A missing file gives an error text carrying the OS message and code instead of a
    // fingerprint.
    EXPECT_EQ(file_fingerprint(dir / "missing").error(), "No such file or directory (os error 2)");
}
