/*
 * Tests the three harness modes (diagnostic, benchmark and session probe) against a headless UI.
 * HarnessRun builds a temporary folder with two undecodable photos, plants verdict files as if
 * from an earlier run, and creates the app in one mode. Each test first lets the folder settle
 * through real frames. It then calls that mode's step function directly, often after moving the
 * recorded start time back to fake elapsed seconds. Checks look at the exact FAIL.txt text, which
 * files remain in the probe directory, and whether a CloseCommand was queued.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app.hpp"
#include "engine_link.hpp"
#include "harness/benchmark.hpp"
#include "harness/diagnostic.hpp"
#include "harness/result_files.hpp"
#include "harness/session_probe.hpp"
#include "support/headless_ui.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tolvanex {
namespace {

using namespace std::chrono_literals;
using testing::HeadlessUi;
using testing::TempDir;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// stream yields no characters.
std::string file_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks through the commands taken from the context and returns at the first CloseCommand; other
// commands are passed over.
bool closes(WindowContext& context) {
    for (const ViewportCommand& command : context.take_commands()) {
        if (std::holds_alternative<CloseCommand>(command)) return true;
    }
    return false;
}

// A harness run on a folder of two listed files, with the old verdicts of an earlier run planted
// in its probe directory.
struct HarnessRun {
    // Members are destroyed in reverse order, so the temporary folder outlives everything below
    // it; the environment override keeps LOCALAPPDATA pointing inside it for the fixture's whole
    // life.
    TempDir dir;
    testing::ScopedEnv data{"LOCALAPPDATA", (dir / "data").string()};
    std::filesystem::path probe = dir / "probe";
    HeadlessUi ui;
    std::unique_ptr<App> app;

    // The settings file is written before new_app so that it is loaded at start, as the
    // thumbnail-size test checks. The four planted verdicts let each mode's start-up removal be
    // checked. `benchmark` picks benchmark mode and a session argument picks the session probe;
    // with neither, the tests expect a diagnostic state.
    HarnessRun(bool benchmark, std::optional<std::string> session = std::nullopt, std::string_view settings = {}) {
        if (!settings.empty()) dir.write("probe/settings.json", settings);
        dir.write("photos/a.jpg", "not really a photo");
        dir.write("photos/b.jpg", "nor this one");
        for (const char* name : {"PASS.txt", "FAIL.txt", "performance.txt", "session-restore.PASS.txt"}) {
            dir.write(std::string("probe/") + name, "an earlier run");
        }
        app = new_app(ui.context, dir / "photos", probe, benchmark);
        with_probe(*app, session, probe);
    }
    // Lets the probe worker finish its folder, then waits for the threads holding the repaint
    // hub to end, so that no thread outlives the test's folder or the process's static objects.
    ~HarnessRun() {
        // The destructor body hands `app` to drop_app before the members are destroyed, so the
        // member destructors see an empty pointer.
        frames_until_listed();
        drop_app(std::move(app));
        // Polls every 5 ms for at most 10 s; if holders remain at the deadline the destructor
        // returns anyway.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ui.hub_holders() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    }

    // Frames until the folder is listed in its final order and nothing is in flight.
    void frames_until_listed() {
        // Renders one frame through update_frame every 2 ms while the app is busy, has no final
        // order or lists fewer than two photos. It gives up silently after 10 s, and settle's
        // assertions report that case.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((app->busy || !app->final_order || app->photos.size() < 2) && std::chrono::steady_clock::now() < deadline) {
            ui.frame([&] { update_frame(*app, ui.context); });
            std::this_thread::sleep_for(2ms);
        }
    }
    // ASSERT_ in a helper returns only from settle: the test carries on but is marked failed.
    void settle() {
        frames_until_listed();
        ASSERT_EQ(app->photos.size(), 2u);
        ASSERT_FALSE(app->busy);
    }
    bool present(const char* name) const { return std::filesystem::exists(probe / name); }
};

// Settling drives the diagnostic's first step through update_frame, and that step removes the old
// PASS.txt and FAIL.txt; the diagnostic record itself removes nothing.
TEST(DiagnosticRun, OldVerdictsGoAtTheFirstStepAndTheCloseNoteIsWrittenOnce) {
    HarnessRun run(false);
    ASSERT_TRUE(run.app->diagnostic_state);
    run.settle();
    EXPECT_FALSE(run.present("PASS.txt"));
    EXPECT_FALSE(run.present("FAIL.txt"));
    // Another mode's verdicts are not the diagnostic's to remove.
    EXPECT_TRUE(run.present("session-restore.PASS.txt"));

    save_on_exit(*run.app);
    // The note is "photos <listed>/<baseline>": two photos listed, baseline 0 because no stage set
    // one.
    EXPECT_EQ(file_text(run.probe / "FAIL.txt"), "Diagnostic closed at stage 0: photos 2/0, undo 0, viewer false");
    // A second close (or a late frame) never writes over the run's own verdict.
    std::filesystem::remove(run.probe / "FAIL.txt");
    // The first close note is written at most once, even after the file is gone.
    save_on_exit(*run.app);
    EXPECT_FALSE(run.present("FAIL.txt"));
}

TEST(DiagnosticRun, TimesOutAfter45SecondsWithTheStageReached) {
    HarnessRun run(false);
    run.settle();
    DiagnosticState& state = *run.app->diagnostic_state;
    // Moving the start back 46 s puts it past the 45-second limit. Step 12 and baseline 2 are set
    // so the note shows them: "stage 12", "photos 2/2".
    state.start_time -= 46s;
    state.step = 12;
    state.baseline_count = 2;
    run_diagnostic_step(*run.app, run.ui.context);
    // A timeout both closes the window and leaves the FAIL.txt verdict.
    EXPECT_TRUE(closes(run.ui.context));
    EXPECT_EQ(file_text(run.probe / "FAIL.txt"), "Diagnostic closed at stage 12: photos 2/2, undo 0, viewer false");
}

TEST(DiagnosticRun, NoStageRunsBeforeAnyImageWasShown) {
    HarnessRun run(false);
    run.settle();
    DiagnosticState& state = *run.app->diagnostic_state;
    // Idle with no image: two listed files that cannot be decoded give no upload, so nothing runs.
    state.last_step -= 1s;
    run_diagnostic_step(*run.app, run.ui.context);
    EXPECT_EQ(state.step, 0u);
}

TEST(DiagnosticRun, AScreenshotThatCannotBeWrittenSafelyFailsItsStage) {
    // Screenshot pixels for a 2×2 image: 16 bytes, all 200.
    const std::vector<std::uint8_t> rgba(2 * 2 * 4, 200);
    int reader = -1;
    const struct {
        const char* name;
        std::function<void(const HarnessRun&)> plant;
        // Each case plants something at screen-1.png, the stage-1 screenshot name, before the step
        // runs. `reason` is the OS message expected after "Cannot write <path>: ".
        std::string reason;  // the end of FAIL.txt; empty: the screenshot is written
    } cases[] = {
        {"nothing planted", [](const HarnessRun&) {}, ""},
        {"a FIFO", [](const HarnessRun& r) { ASSERT_EQ(mkfifo((r.probe / "screen-1.png").c_str(), 0600), 0); },
         "No such device or address (os error 6)"},
        {"a FIFO with a reader",
         [&reader](const HarnessRun& r) {
             // Mode 0600 makes a FIFO readable and writable by the owner only.
             ASSERT_EQ(mkfifo((r.probe / "screen-1.png").c_str(), 0600), 0);
             // Held open for reading by the test itself, so that the open for writing succeeds.
             reader = ::open((r.probe / "screen-1.png").c_str(), O_RDONLY | O_NONBLOCK);
             // The descriptor lives outside the lambda so it can be closed after all cases have
             // run.
             ASSERT_GE(reader, 0);
         },
         "Invalid argument (os error 22)"},
        {"a link to a file outside",
         [](const HarnessRun& r) { std::filesystem::create_symlink(r.dir / "outside.png", r.probe / "screen-1.png"); },
         "Too many levels of symbolic links (os error 40)"},
        {"a dangling link",
         [](const HarnessRun& r) { std::filesystem::create_symlink(r.dir / "created.png", r.probe / "screen-1.png"); },
         "Too many levels of symbolic links (os error 40)"},
        {"a hard link to a file outside",
         [](const HarnessRun& r) { std::filesystem::create_hard_link(r.dir / "outside.png", r.probe / "screen-1.png"); },
         "Too many links (os error 31)"},
    };
    // Each case gets a fresh run. outside.png is written before planting because the hard-link
    // case needs an existing target.
    for (const auto& c : cases) {
        HarnessRun run(false);
        run.dir.write("outside.png", "not ours");
        c.plant(run);
        run.settle();
        // Setting step 1 makes the screenshot belong to stage 1, so it goes to screen-1.png.
        run.app->diagnostic_state->step = 1;
        // A single 2×2 screenshot event is fed for this one step. The events are cleared
        // afterwards so that frames run by the destructor do not see it again.
        run.ui.context.set_events({ScreenshotEvent{2, 2, rgba}});
        run_diagnostic_step(*run.app, run.ui.context);
        run.ui.context.set_events({});
        // Whatever was planted, the file outside the probe directory keeps its text and no file
        // appears at the dangling link's target.
        EXPECT_EQ(file_text(run.dir / "outside.png"), "not ours") << c.name;
        EXPECT_FALSE(std::filesystem::exists(run.dir / "created.png")) << c.name;
        if (c.reason.empty()) {
            EXPECT_FALSE(run.present("FAIL.txt")) << c.name;
            // More than 8 bytes means more than the bare PNG signature was written.
            EXPECT_GT(std::filesystem::file_size(run.probe / "screen-1.png"), 8u) << c.name;
            continue;
        }
        EXPECT_TRUE(closes(run.ui.context)) << c.name;
        EXPECT_EQ(file_text(run.probe / "FAIL.txt"), "Screenshot of stage 1 failed: Cannot write " +
                                                         (run.probe / "screen-1.png").string() + ": " + c.reason)
            << c.name;
    }
    if (reader >= 0) ::close(reader);
}

TEST(DiagnosticRun, RunsOnTheDefaultThumbnailSizeAndMouseButtons) {
    // Non-default values are planted in settings.json to see which ones one diagnostic step
    // resets.
    HarnessRun run(false, std::nullopt, R"({"thumbnail_size": 2400, "inverted": true, "newest_first": true})");
    EXPECT_EQ(run.app->settings.thumbnail_size, 2400.0f);
    run.settle();
    run_diagnostic_step(*run.app, run.ui.context);
    // The thumbnail size loaded as 2400 returns to the default and inversion is cleared, while
    // newest_first stays as loaded.
    EXPECT_EQ(run.app->settings.thumbnail_size, default_thumbnail_size);
    EXPECT_FALSE(run.app->settings.inverted);
    EXPECT_TRUE(run.app->settings.newest_first);
}

TEST(ResultFiles, AResultThatCannotBeWrittenIsReportedAndRemembered) {
    TempDir dir;
    // "probe" is a regular file, so writing inside it fails with ENOTDIR (os error 20).
    const auto probe = dir.write("probe", "a file, not a folder");
    const auto written = write_result_file(probe, "PASS.txt", "passed");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Cannot write " + (probe / "PASS.txt").string() + ": Not a directory (os error 20)");
    // The failure is also remembered and can be read back later through unwritten_result.
    ASSERT_TRUE(unwritten_result());
    EXPECT_TRUE(unwritten_result()->starts_with("Cannot write "));

    // A regular file is emptied and written; a link in its place is left alone.
    const auto kept = dir.write("kept/FAIL.txt", "an older and much longer text");
    // The longer earlier text is cut away, leaving exactly "new".
    ASSERT_TRUE(write_result_file(dir / "kept", "FAIL.txt", "new"));
    EXPECT_EQ(file_text(kept), "new");
    std::filesystem::create_symlink(kept, dir / "kept/PASS.txt");
    // A symbolic link in the result's place makes the write fail, and its target keeps its text.
    EXPECT_FALSE(write_result_file(dir / "kept", "PASS.txt", "passed"));
    EXPECT_EQ(file_text(kept), "new");
}

TEST(BenchmarkRun, NeverSortsOrRotatesAndRecordsTheReplyMarks) {
    HarnessRun run(true);
    ASSERT_TRUE(run.app->benchmark_state);
    // The benchmark removes all three of its verdict files when it is created, before any frame
    // runs.
    EXPECT_FALSE(run.present("PASS.txt") || run.present("FAIL.txt") || run.present("performance.txt"));
    run.settle();
    const BenchmarkState& state = *run.app->benchmark_state;
    ASSERT_TRUE(state.provisional_catalog_ms && state.final_metadata_ms);
    // Both timing marks are recorded, and the provisional catalog comes no later than the final
    // metadata.
    EXPECT_LE(*state.provisional_catalog_ms, *state.final_metadata_ms);

    const PhotoId id = run.app->photos[0].id;
    // While benchmarking, sort and rotate are refused and leave the app idle; undo is still
    // accepted.
    EXPECT_FALSE(send_engine_command(*run.app, SortCommand{false, {id}}));
    EXPECT_FALSE(send_engine_command(*run.app, RotateCommand{true, id}));
    EXPECT_FALSE(run.app->busy);
    EXPECT_TRUE(send_engine_command(*run.app, UndoCommand{}));
}

TEST(BenchmarkRun, TimesOutAt51Seconds) {
    HarnessRun run(true);
    BenchmarkState& state = *run.app->benchmark_state;
    // At 50 s the benchmark is still running; one more second makes it time out.
    state.start_time -= 50s;
    run_benchmark_step(*run.app, run.ui.context);
    EXPECT_FALSE(state.finished);
    // Commands from the first step are dropped so that `closes` sees only those of the second
    // step.
    static_cast<void>(run.ui.context.take_commands());
    state.start_time -= 1s;
    run_benchmark_step(*run.app, run.ui.context);
    EXPECT_TRUE(state.finished);
    EXPECT_TRUE(closes(run.ui.context));
    EXPECT_EQ(file_text(run.probe / "FAIL.txt"), "Benchmark timed out");
    // A timed-out benchmark writes no performance file.
    EXPECT_FALSE(run.present("performance.txt"));
}

TEST(SessionProbeRun, OldVerdictsGoAtStartAndATimeOutIsTheOnlyVerdict) {
    HarnessRun run(false, "--session-restore");
    ASSERT_TRUE(run.app->session_probe);
    EXPECT_FALSE(run.app->diagnostic_state);
    // The probe removes its own pass file and FAIL.txt at start but leaves the diagnostic's
    // PASS.txt.
    EXPECT_FALSE(run.present("session-restore.PASS.txt") || run.present("FAIL.txt"));
    EXPECT_TRUE(run.present("PASS.txt"));  // the diagnostic's, not this mode's

    // Moving the start back 16 s puts it past the probe's time limit.
    run.app->session_probe->start_time -= 16s;
    run_session_probe_step(*run.app, run.ui.context);
    EXPECT_TRUE(closes(run.ui.context));
    EXPECT_EQ(file_text(run.probe / "FAIL.txt"), "Session probe timeout");
    // Frames that still run before the window closes write nothing more.
    std::filesystem::remove(run.probe / "FAIL.txt");
    // After the timeout verdict, further steps write nothing, even though the file was deleted.
    run_session_probe_step(*run.app, run.ui.context);
    EXPECT_FALSE(run.present("FAIL.txt"));
}

}  // namespace
}  // namespace tolvanex
