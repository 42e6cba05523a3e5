// The real program killed outright (kill -9: a crash, a power cut, a session ended by force) at
// random moments of a keep of every photo of a folder of 3,000 raw+JPEG pairs, and of its Undo:
// the next start on the folder finds every pair whole, and every file once with its bytes.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::file_contents_below;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::run;
using tolvanex::testing::wait_until;
using tolvanex::testing::XDisplay;

namespace {

constexpr int pair_count = 3000;
constexpr int runs = 10;

std::string stem(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "IMG_%04d", n);
    return text;
}

class KilledMidBatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        if (!run({"xdotool", "getmouselocation"})) GTEST_SKIP() << "xdotool missing";
        ASSERT_TRUE(screen_.open());
        // As a camera writes them: a raw file holding its JPEG as preview, and the JPEG; capture
        // times in another order than the names.
        fs::create_directories(photos_);
        for (int n = 1; n <= pair_count; ++n) {
            const int minute = (n * 37) % pair_count;
            char time[32];
            std::snprintf(time, sizeof time, "2024:07:%02d %02d:%02d:00", 1 + minute / 1440, minute / 60 % 24,
                          minute % 60);
            const std::string jpeg = tolvanex::testing::flat_jpeg_bytes(
                32, 24, tolvanex::testing::exif_block({1, std::string(time), std::nullopt}));
            tolvanex::testing::write_file(photos_ / (stem(n) + ".JPG"), jpeg);
            tolvanex::testing::write_dng_with_preview(photos_ / (stem(n) + ".DNG"), jpeg, 1);
        }
        before_ = file_contents_below(photos_);
        fs::create_directories(data_ / "Tolvanex");
        tolvanex::testing::write_file(data_ / "Tolvanex" / "settings.json",
                                      R"({"shortcuts": {"keep_all": {"key": "A"}}})");
    }

    // The program on the folder, every move of a file taking a millisecond longer, as on a slow
    // or busy disk: a batch then lasts long enough to be killed in the middle.
    void start() {
        std::string sanitizer = "verify_asan_link_order=0";  // the slow disk is loaded before it
        if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer = std::string(options) + ":" + sanitizer;
        program_.emplace(std::vector<std::string>{photos_.string()}, data_, log_, true,
                         std::vector<std::string>{"LD_PRELOAD=" TOLVANEX_SLOW_DISK, "TOLVANEX_SLOW_MOVE_MS=1",
                                                  "ASAN_OPTIONS=" + sanitizer});
        ASSERT_GT(program_->pid(), 0);
        const auto window = screen_.find_window("Tolvanex", program_->pid(), 120s);
        ASSERT_TRUE(window) << read_file(log_);
        window_ = *window;
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", std::to_string(window_)}));
    }

    // Presses `key` until `done` holds, for up to two minutes: keys go unheard while the folder is
    // still being read, and while the program is busy.
    template <class Done>
    bool press_until(const std::string& key, Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!run({"xdotool", "key", "--window", std::to_string(window_), "--clearmodifiers", key})) return false;
            for (int i = 0; i < 25; ++i) {
                if (done()) return true;
                std::this_thread::sleep_for(20ms);
            }
        }
        return false;
    }

    std::size_t files_in(const fs::path& folder) const {
        std::error_code error;
        std::size_t count = 0;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            count += it->is_regular_file();
        }
        return count;
    }

    // The pairs with one file in keep and the other in the folder.
    int split_pairs() const {
        int split = 0;
        for (int n = 1; n <= pair_count; ++n) {
            split += fs::exists(photos_ / "keep" / (stem(n) + ".DNG")) != fs::exists(photos_ / "keep" / (stem(n) + ".JPG"));
        }
        return split;
    }

    // What a kill -9 leaves: no close, no clean-up; counted when it left a pair split.
    void kill_now() {
        ASSERT_EQ(kill(program_->pid(), SIGKILL), 0);
        ASSERT_TRUE(program_->wait_exit(60s));
        program_.reset();
        kills_splitting_ += split_pairs() > 0;
    }

    // Some kills must have come in the middle of a pair, or the runs showed nothing.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_GT(kills_splitting_, 0) << "no kill left a pair split";
        }
    }

    // The next start on the folder brings together what the kill left apart, as soon as it opens
    // the folder; then every pair is whole, in keep or in the folder, with all its bytes. The
    // program stays open.
    void restart_and_expect_whole() {
        start();
        const fs::path moves = data_ / "Tolvanex" / "moves";
        EXPECT_TRUE(wait_until(120s, [&] { return files_in(moves) == 0; })) << "the note of the moves stays";
        EXPECT_EQ(split_pairs(), 0);
        for (int n = 1; n <= pair_count; ++n) {
            EXPECT_NE(fs::exists(photos_ / "keep" / (stem(n) + ".DNG")), fs::exists(photos_ / (stem(n) + ".DNG")))
                << stem(n);
            EXPECT_NE(fs::exists(photos_ / "keep" / (stem(n) + ".JPG")), fs::exists(photos_ / (stem(n) + ".JPG")))
                << stem(n);
        }
        EXPECT_EQ(file_contents_below(photos_), before_) << "a file was lost, doubled or changed";
    }

    // The program closed, and everything back in the folder.
    void close_and_put_back() {
        ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
        ASSERT_TRUE(program_->wait_exit(60s)) << read_file(log_);
        program_.reset();
        std::error_code error;
        if (fs::is_directory(photos_ / "keep", error)) {
            for (const auto& entry : fs::directory_iterator(photos_ / "keep")) {
                fs::rename(entry.path(), photos_ / entry.path().filename());
            }
            fs::remove(photos_ / "keep");
        }
    }

    tolvanex::testing::PrivateDisplay display_;  // before the connection to it
    XDisplay screen_;
    tolvanex::testing::TempDir dir_;
    fs::path photos_ = dir_ / "photos";
    fs::path data_ = dir_ / "data";
    fs::path log_ = dir_ / "program.log";
    std::vector<std::string> before_;
    std::optional<Program> program_;
    unsigned long window_ = 0;
    std::mt19937 random_{20261217};
    int kills_splitting_ = 0;
};

TEST_F(KilledMidBatch, AKeepOfEveryPhotoKilledAtRandomLeavesNoPairSplit) {
    for (int time = 1; time <= runs; ++time) {
        const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 4000)(random_));
        SCOPED_TRACE("run " + std::to_string(time) + ", killed " + std::to_string(wait.count()) + " ms in");
        start();
        ASSERT_TRUE(press_until("a", [&] { return files_in(photos_ / "keep") > 0; })) << read_file(log_);
        std::this_thread::sleep_for(wait);
        kill_now();
        restart_and_expect_whole();
        close_and_put_back();
        if (HasFailure()) return;  // each later run would wait as long for the same fault
    }
}

// Each run undoes a keep of every photo listed: all 3,000 pairs in the first run, then those that
// the killed Undo before it had brought back, in the program that found them whole again.
TEST_F(KilledMidBatch, TheUndoOfAKeepOfEveryPhotoKilledAtRandomLeavesNoPairSplit) {
    start();
    for (int time = 1; time <= runs; ++time) {
        const auto wait = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 4000)(random_));
        SCOPED_TRACE("run " + std::to_string(time) + ", killed " + std::to_string(wait.count()) + " ms in");
        if (files_in(photos_) == 0) {  // the killed Undo had brought nothing back: nothing to keep
            close_and_put_back();
            start();
        }
        ASSERT_TRUE(press_until("a", [&] { return files_in(photos_) == 0; })) << read_file(log_);
        ASSERT_TRUE(press_until("ctrl+z", [&] { return files_in(photos_) > 0; })) << read_file(log_);
        std::this_thread::sleep_for(wait);
        kill_now();
        restart_and_expect_whole();
        if (HasFailure()) return;  // each later run would wait as long for the same fault
    }
    close_and_put_back();
}

}  // namespace
