/*
 * Tests what each harness record's constructor removes from a probe directory left by an earlier
 * run. It also checks what the session probe copies from loaded settings and how elapsed_ms
 * converts an interval.
 */
#include "harness/records.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using namespace std::chrono_literals;

TEST(HarnessRecords, RunsRemoveOnlyTheirOwnVerdictFilesOfAnEarlierRun) {
    testing::TempDir probe;
    // Refills the same seven files before each constructor, so every check starts from an
    // identical directory.
    const auto plant = [&] {
        for (const char* name : {"PASS.txt", "FAIL.txt", "performance.txt", "session-store.PASS.txt",
                                 "session-other.PASS.txt", "screen-1.png", "settings.json"}) {
            probe.write(name, "old");
        }
    };
    const auto present = [&](const char* name) { return std::filesystem::exists(probe / name); };

    plant();
    new_benchmark_state(probe.path(), HarnessInstant{});
    EXPECT_FALSE(present("PASS.txt") || present("FAIL.txt") || present("performance.txt"));
    // Session pass files, screenshots and settings survive the benchmark's clean-up.
    EXPECT_TRUE(present("session-store.PASS.txt") && present("screen-1.png") && present("settings.json"));

    plant();
    Settings loaded;
    loaded.window = Window{{80, 80}, {1000, 700}, false};
    // "--session-store" removes only session-store.PASS.txt and FAIL.txt. The stored window is
    // copied from the loaded settings, and there is no stored resume because none was loaded.
    const SessionProbe probe_record = new_session_probe("--session-store", probe.path(), loaded, HarnessInstant{});
    EXPECT_FALSE(present("session-store.PASS.txt") || present("FAIL.txt"));
    EXPECT_TRUE(present("PASS.txt") && present("session-other.PASS.txt") && present("settings.json"));
    EXPECT_EQ(probe_record.stored_window, loaded.window);
    EXPECT_FALSE(probe_record.stored_resume);

    // The diagnostic record may still be replaced by a session probe: it removes nothing itself.
    plant();
    new_diagnostic_state(probe.path(), HarnessInstant{});
    EXPECT_TRUE(present("PASS.txt") && present("FAIL.txt"));
}

TEST(HarnessRecords, ElapsedIsMillisecondsWithFractionAndNeverNegative) {
    const HarnessInstant t0{};
    // 1500 µs gives 1.5 ms, fraction kept. A pair given in reverse order gives 0 rather than a
    // negative value.
    EXPECT_DOUBLE_EQ(elapsed_ms(t0, t0 + 1500us), 1.5);
    EXPECT_EQ(elapsed_ms(t0 + 1s, t0), 0.0);
}

}  // namespace
}  // namespace tolvanex
