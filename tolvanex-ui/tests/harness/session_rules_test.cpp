/*
 * Tests the pure rules behind the session probe modes. These are the window tolerance, the pass or
 * fail verdict of each mode and the text of the result line. They also cover pass-file naming and
 * how result files are written and removed.
 */
#include "harness/session_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "harness/result_files.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

// Every resume made here has index 18 and fraction 0, so cases differ only in folder and photo.
Resume resume_in(const char* folder, const char* photo) { return Resume{folder, photo, 18, 0.0f}; }
// Windows made here are never maximized.
Window window_at(float x, float y, float w, float h) { return Window{{x, y}, {w, h}, false}; }

TEST(SessionProbe, WindowDiffersFromThreeOnAndForNaN) {
    // Offsets of 2 and 2.9 px count as the same window; 3 px in either direction counts as
    // different.
    EXPECT_FALSE(window_differs({80, 80}, {82, 78}));
    EXPECT_FALSE(window_differs({80, 80}, {82.9f, 80}));
    EXPECT_TRUE(window_differs({80, 80}, {83, 80}));
    EXPECT_TRUE(window_differs({80, 80}, {80, 77}));
    // NaN differs even from itself, because every comparison with NaN is false.
    EXPECT_TRUE(window_differs({NAN, 80}, {NAN, 80}));
}

TEST(SessionProbe, VerdictsPerMode) {
    const SessionStored stored{resume_in("/a", "/a/p18.jpg"), window_at(80, 80, 1000, 700)};
    struct Case {
        const char* what;
        const char* mode;
        SessionView now;
        SessionStored stored;
        bool verdict;
    };
    // Store mode passes when the view is scrolled (250 passes, 100 does not) and a window is
    // known, with nothing stored. Restore passes when the photo matches as a path and the window
    // is within 3 px, or when the window is maximized. Other mode passes only with offset 0 and no
    // resume in the stored folder.
    const Case cases[] = {
        {"store scrolled, both kept", "--session-store", {250, resume_in("/a", "/a/x.jpg"), window_at(0, 0, 9, 9)}, {}, true},
        {"store not scrolled", "--session-store", {100, resume_in("/a", "/a/x.jpg"), window_at(0, 0, 9, 9)}, {}, false},
        {"store without window", "--session-store", {250, resume_in("/a", "/a/x.jpg"), std::nullopt}, {}, false},
        {"restore as saved", "--session-restore", {250, resume_in("/a", "/a/p18.jpg"), window_at(82, 78, 1002, 698)}, stored, true},
        {"restore 3 px away", "--session-restore", {250, resume_in("/a", "/a/p18.jpg"), window_at(83, 80, 1000, 700)}, stored, false},
        {"restore size 3 px away", "--session-restore", {250, resume_in("/a", "/a/p18.jpg"), window_at(80, 80, 1000, 703)}, stored, false},
        {"restore maximized is not compared", "--session-restore", {250, resume_in("/a", "/a/p18.jpg"), Window{{80, 80}, {1000, 700}, true}}, stored, true},
        {"restore other photo", "--session-restore", {250, resume_in("/a", "/a/p2.jpg"), window_at(80, 80, 1000, 700)}, stored, false},
        {"restore without a saved window", "--session-restore", {250, resume_in("/a", "/a/p18.jpg"), window_at(80, 80, 1000, 700)}, {stored.resume, std::nullopt}, false},
        {"restore, no resume either side", "--session-restore", {250, std::nullopt, window_at(80, 80, 1000, 700)}, {std::nullopt, stored.window}, true},
        {"restore photo equal as paths", "--session-restore", {250, resume_in("/a/", "/a//p18.jpg"), window_at(80, 80, 1000, 700)}, stored, true},
        {"other folder, its own resume", "--session-other", {0, resume_in("/b", "/b/x.jpg"), std::nullopt}, stored, true},
        {"other folder, none yet", "--session-other", {0, std::nullopt, std::nullopt}, stored, true},
        {"other given the same folder", "--session-other", {0, resume_in("/a", "/a/x.jpg"), std::nullopt}, stored, false},
        {"other scrolled", "--session-other", {1, resume_in("/b", "/b/x.jpg"), std::nullopt}, stored, false},
    };
    for (const Case& c : cases) EXPECT_EQ(session_verdict(c.mode, c.now, c.stored), c.verdict) << c.what;
}

TEST(SessionProbe, ResultLineAndDebugForms) {
    const SessionView now{1.5f, Resume{"/photos/a \"b\"", "/photos/a \\b.jpg", 5, 0.25f},
                          window_at(80, 80, 1000, 700)};
    // Strings are quoted with quotes and backslashes escaped. Window floats print with ".0", while
    // the offset uses the shortest form "1.5".
    EXPECT_EQ(session_result_line("--session-store", true, now),
              "--session-store: result=true, offset=1.5, resume=Some(Resume { folder: \"/photos/a \\\"b\\\"\", "
              "photo: \"/photos/a \\\\b.jpg\", index: 5, fraction: 0.25 }), window=Some(Window { position_pixels: "
              "[80.0, 80.0], size: [1000.0, 700.0], maximized: false })");
    // An empty view prints offset 0 and None for a missing resume or window.
    EXPECT_EQ(session_result_line("--session-other", false, SessionView{}),
              "--session-other: result=false, offset=0, resume=None, window=None");
    EXPECT_EQ(shortest_float_text(2250.0f), "2250");
    EXPECT_EQ(shortest_float_text(0.1f), "0.1");
    // 1e-7 is written out in full decimal, and 2250 has no trailing ".0".
    EXPECT_EQ(shortest_float_text(1e-7f), "0.0000001");
}

TEST(SessionProbe, PassFileNamesDropTheDashes) {
    // The pass-file name is the mode without its two leading dashes, plus ".PASS.txt".
    EXPECT_EQ(session_pass_file("--session-store"), "session-store.PASS.txt");
    EXPECT_EQ(session_pass_file("--session-restore"), "session-restore.PASS.txt");
    EXPECT_EQ(session_pass_file("--session-other"), "session-other.PASS.txt");
}

TEST(ResultFiles, WrittenWholeAndStaleOnesRemoved) {
    testing::TempDir probe;
    probe.write("FAIL.txt", "an older and much longer failure text");
    // The earlier, longer text is truncated, leaving exactly "short".
    write_result_file(probe.path(), "FAIL.txt", "short");
    std::ifstream in(probe / "FAIL.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "short");

    probe.write("PASS.txt", "old");
    // Each listed name is removed if present; performance.txt was never there, and that is not an
    // error.
    remove_stale_results(probe.path(), {"PASS.txt", "FAIL.txt", "performance.txt"});
    EXPECT_FALSE(std::filesystem::exists(probe / "PASS.txt"));
    EXPECT_FALSE(std::filesystem::exists(probe / "FAIL.txt"));

    // A missing probe directory is no error of the writer: the run goes on.
    write_result_file(probe / "missing", "PASS.txt", "x");
    // The writer does not create a missing probe directory.
    EXPECT_FALSE(std::filesystem::exists(probe / "missing"));
}

}  // namespace
}  // namespace tolvanex
