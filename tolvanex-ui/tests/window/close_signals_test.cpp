// The real program ended the ways a desktop ends programs (a logout or shutdown, `kill`, Ctrl+C
// in a terminal, a closed terminal) while it keeps a folder of raw+JPEG pairs on a slow disk: it
// closes as its window would, finishing the photo in hand, saving its settings, and then ends by
// the signal it was sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"
#include "support/fake_programs.hpp"
#include "support/fixture_files.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::run;
using tolvanex::testing::wait_until;
using tolvanex::testing::XDisplay;

namespace {

constexpr int pair_count = 240;

std::string stem(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "IMG_%04d", n);
    return text;
}

class CloseSignals : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        if (!run({"xdotool", "getmouselocation"})) GTEST_SKIP() << "xdotool missing";
        ASSERT_TRUE(screen_.open());
        // As a camera writes them: a raw file and a JPEG of each shot, the raw file holding the
        // JPEG as its preview; capture times in another order than the names; some portrait.
        fs::create_directories(photos_);
        for (int n = 1; n <= pair_count; ++n) {
            const int minute = (n * 37) % pair_count;
            char time[32];
            std::snprintf(time, sizeof time, "2024:07:%02d %02d:%02d:00", 1 + minute / 120, 8 + minute / 60 % 2,
                          minute % 60);
            const std::uint16_t orientation = n % 7 == 3 ? 6 : 1;
            const std::string jpeg = tolvanex::testing::flat_jpeg_bytes(
                96, 64, tolvanex::testing::exif_block({orientation, std::string(time), std::nullopt}));
            tolvanex::testing::write_file(photos_ / (stem(n) + ".JPG"), jpeg);
            tolvanex::testing::write_dng_with_preview(photos_ / (stem(n) + ".DNG"), jpeg, orientation);
        }
        // The user gave "Keep all remaining" and "Open photo folder" keys of their own.
        fs::create_directories(settings_file_.parent_path());
        tolvanex::testing::write_file(settings_file_,
                                      R"({"shortcuts": {"keep_all": {"key": "A"}, "open": {"key": "O"}}})");
    }

    // The program on the photo folder, every move of a file taking 8 ms and every fsync
    // `fsync_ms`, the signals in `ignored` ignored from its start.
    void start(const std::string& fsync_ms, const std::vector<int>& ignored = {}) {
        std::string sanitizer = "verify_asan_link_order=0";  // the slow disk is loaded before it
        if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer = std::string(options) + ":" + sanitizer;
        program_.emplace(std::vector<std::string>{photos_.string()}, data_, log_, true,
                         std::vector<std::string>{"LD_PRELOAD=" TOLVANEX_SLOW_DISK, "TOLVANEX_SLOW_MOVE_MS=8",
                                                  "TOLVANEX_SLOW_FSYNC_MS=" + fsync_ms, "ASAN_OPTIONS=" + sanitizer},
                         ignored);
        ASSERT_GT(program_->pid(), 0);
        const auto window = screen_.find_window("Tolvanex", program_->pid(), 60s);
        ASSERT_TRUE(window) << read_file(log_);
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", std::to_string(*window)}));
    }

    // Presses `key` until `done` holds, for up to a minute (scaled): keys go unheard while the folder is
    // still being read.
    template <class Done>
    bool press_until(const std::string& key, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + tolvanex::testing::scaled(60s);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!run({"xdotool", "key", "--clearmodifiers", key})) return false;
            for (int i = 0; i < 20; ++i) {
                if (done()) return true;
                std::this_thread::sleep_for(20ms);
            }
        }
        return false;
    }

    bool keep_all_begun() {
        return press_until("a", [&] {
            std::error_code error;
            return !fs::is_empty(photos_ / "keep", error) && !error;
        });
    }

    // The kept files of the last run go back into the folder.
    void put_back_kept() {
        std::error_code error;
        if (!fs::is_directory(photos_ / "keep", error)) return;
        for (const auto& entry : fs::directory_iterator(photos_ / "keep")) {
            fs::rename(entry.path(), photos_ / entry.path().filename());
        }
    }

    // Each pair whole, in `keep` or in the folder, and no file lost or added: the kept pairs.
    int kept_pairs() {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(photos_)) files += entry.is_regular_file();
        EXPECT_EQ(files, 2u * pair_count);
        int kept = 0;
        for (int n = 1; n <= pair_count; ++n) {
            const bool raw = fs::exists(photos_ / "keep" / (stem(n) + ".DNG"));
            const bool jpeg = fs::exists(photos_ / "keep" / (stem(n) + ".JPG"));
            EXPECT_EQ(raw, jpeg) << stem(n) << " was split";
            EXPECT_NE(raw, fs::exists(photos_ / (stem(n) + ".DNG"))) << stem(n);
            EXPECT_NE(jpeg, fs::exists(photos_ / (stem(n) + ".JPG"))) << stem(n);
            kept += raw && jpeg;
        }
        return kept;
    }

    // The temporary files of saves left in the data folder.
    std::vector<std::string> temporaries() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(settings_file_.parent_path())) {
            if (entry.path().extension() == ".tmp") names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // After a close in the middle of a keep-all: the program ended by one of `first_signals`, no
    // pair was split, the batch was stopped, the settings were saved as at a close (the folder of
    // this session, the user's key kept), and no temporary file is left.
    void expect_closed_as_the_window_would(const std::vector<int>& first_signals) {
        ASSERT_TRUE(program_->wait_exit(60s)) << read_file(log_);
        ASSERT_TRUE(program_->end_signal()) << read_file(log_);
        EXPECT_NE(std::find(first_signals.begin(), first_signals.end(), *program_->end_signal()), first_signals.end())
            << "ended by " << *program_->end_signal() << "\n" << read_file(log_);

        const int kept = kept_pairs();
        EXPECT_GT(kept, 0);
        // Eight milliseconds a move: the batch would take four seconds more; the close stopped it.
        EXPECT_LT(kept, pair_count);
        const tolvanex::Settings saved = tolvanex::load_settings(settings_file_);
        ASSERT_TRUE(saved.last_folder) << "not saved: " << read_file(settings_file_);
        EXPECT_TRUE(fs::equivalent(*saved.last_folder, photos_));
        EXPECT_EQ(saved.shortcuts.at("keep_all"), tolvanex::Shortcut{"A"});
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }

    tolvanex::testing::PrivateDisplay display_;  // before the connection to it
    XDisplay screen_;
    tolvanex::testing::TempDir dir_;
    fs::path photos_ = dir_ / "photos";
    fs::path data_ = dir_ / "data";
    fs::path settings_file_ = data_ / "Tolvanex" / "settings.json";
    fs::path log_ = dir_ / "program.log";
    std::optional<Program> program_;
};

TEST_F(CloseSignals, EachClosesLikeTheWindowMidBatchAndEndsByItself) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        put_back_kept();
        tolvanex::testing::write_file(settings_file_, R"({"shortcuts": {"keep_all": {"key": "A"}}})");
        start("300");
        ASSERT_TRUE(keep_all_begun()) << read_file(log_);
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(kill(program_->pid(), signal_number), 0);
        expect_closed_as_the_window_would({signal_number});
        program_.reset();
    }
}

// A session's stop sends SIGHUP right after SIGTERM, a closed terminal SIGHUP and then SIGTERM:
// they are one close, which saves the settings and ends by the first of them. Two signals that are
// both pending before the program runs carry no order it could read; SIGTERM is then taken first,
// so a logout's pair always ends by it, while a pair that begins with SIGHUP may end by either.
TEST_F(CloseSignals, SignalsThatComeTogetherAreOneClose) {
    const struct {
        const char* name;
        std::vector<int> signals;
        std::chrono::milliseconds gap;
        std::vector<int> ends_by;
        int times;
    } rows[] = {
        {"TERM and HUP at once", {SIGTERM, SIGHUP}, 0ms, {SIGTERM}, 20},
        {"TERM, HUP 10 ms later", {SIGTERM, SIGHUP}, 10ms, {SIGTERM}, 1},
        {"HUP and TERM at once", {SIGHUP, SIGTERM}, 0ms, {SIGHUP, SIGTERM}, 1},
        {"HUP, TERM 10 ms later", {SIGHUP, SIGTERM}, 10ms, {SIGHUP, SIGTERM}, 1},
        {"INT and HUP at once", {SIGINT, SIGHUP}, 0ms, {SIGINT}, 3},
        {"1,000 TERMs", std::vector<int>(1000, SIGTERM), 0ms, {SIGTERM}, 1},
    };
    for (const auto& row : rows) {
        for (int time = 1; time <= row.times; ++time) {
            SCOPED_TRACE(std::string(row.name) + ", run " + std::to_string(time));
            put_back_kept();
            tolvanex::testing::write_file(settings_file_, R"({"shortcuts": {"keep_all": {"key": "A"}}})");
            start("300");
            ASSERT_TRUE(keep_all_begun()) << read_file(log_);
            for (std::size_t i = 0; i < row.signals.size(); ++i) {
                if (i > 0 && row.gap > 0ms) std::this_thread::sleep_for(row.gap);
                ASSERT_EQ(kill(program_->pid(), row.signals[i]), 0);
            }
            expect_closed_as_the_window_would(row.ends_by);
            program_.reset();
        }
    }
}

TEST_F(CloseSignals, AnIgnoredSignalStaysIgnored) {
    // A folder dialog that tells how it was started and is cancelled.
    tolvanex::testing::FakePrograms fake;
    const fs::path status = fake / "status";
    fake.add("zenity", "cat /proc/$$/status > '" + status.string() + ".tmp'\nmv '" + status.string() + ".tmp' '" +
                           status.string() + "'\nexit 1");
    start("0", {SIGHUP});  // as under nohup
    // The dialog is not ended by the terminal's hangup either.
    ASSERT_TRUE(press_until("o", [&] { return fs::exists(status); })) << read_file(log_);
    const std::string dialog = read_file(status);
    const std::size_t ignored_at = dialog.find("SigIgn:\t");
    ASSERT_NE(ignored_at, std::string::npos) << dialog;
    const unsigned long long ignored = std::stoull(dialog.substr(ignored_at + 8), nullptr, 16);
    EXPECT_EQ((ignored >> (SIGHUP - 1)) & 1, 1u) << dialog;
    EXPECT_EQ((ignored >> (SIGTERM - 1)) & 1, 0u) << dialog;

    ASSERT_EQ(kill(program_->pid(), SIGHUP), 0);
    EXPECT_FALSE(program_->wait_exit(1500ms)) << "SIGHUP ended the program";
    ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
    ASSERT_TRUE(program_->wait_exit(60s)) << read_file(log_);
    EXPECT_EQ(program_->end_signal(), SIGTERM);
}

// A close that takes too long is ended by a later signal, at once and with the dialog, and the
// program ends by the first signal, whichever came later: its sender waits for that one.
TEST_F(CloseSignals, ASecondSignalEndsAStuckCloseAtOnceAndTheDialogWithIt) {
    const struct {
        const char* name;
        std::vector<int> first;
        int later;
    } rows[] = {
        {"TERM, TERM 3 s later", {SIGTERM}, SIGTERM},
        {"1,000 TERMs, HUP 3 s later", std::vector<int>(1000, SIGTERM), SIGHUP},
        {"HUP, INT 3 s later", {SIGHUP}, SIGINT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A scripted folder dialog that starts a child of its own and waits.
        tolvanex::testing::FakePrograms fake;
        const fs::path pids = fake / "pids";
        fake.add("zenity", "sleep 60 &\necho $$ $! > '" + pids.string() + ".tmp'\nmv '" + pids.string() + ".tmp' '" +
                               pids.string() + "'\nwait");
        const std::string before = read_file(settings_file_);
        start("30000");  // every save waits half a minute in fsync
        ASSERT_TRUE(press_until("o", [&] { return fs::exists(pids); })) << read_file(log_);
        pid_t dialog = -1, child = -1;
        std::istringstream(read_file(pids)) >> dialog >> child;
        ASSERT_GT(dialog, 0);
        ASSERT_GT(child, 0);

        for (const int signal_number : row.first) ASSERT_EQ(kill(program_->pid(), signal_number), 0);
        const auto first_signal_at = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] { return temporaries().size() == 1; })) << "the save did not begin";
        // Past the moment up to which further signals count as the same close.
        std::this_thread::sleep_until(first_signal_at + 3s);
        EXPECT_FALSE(program_->wait_exit(100ms)) << "the close did not wait for its save";
        ASSERT_EQ(temporaries().size(), 1u) << "the save is not in its fsync";
        ASSERT_EQ(kill(program_->pid(), row.later), 0);
        ASSERT_TRUE(program_->wait_exit(60s)) << read_file(log_);
        EXPECT_EQ(program_->end_signal(), row.first.front());
        EXPECT_TRUE(wait_until([&] { return tolvanex::testing::process_gone(dialog); }));
        EXPECT_TRUE(wait_until([&] { return tolvanex::testing::process_gone(child); }));
        EXPECT_EQ(read_file(settings_file_), before);  // the save never reached its replace
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        program_.reset();
    }
}

}  // namespace
