// The real program under a real window manager (Openbox and Metacity, started on the test's own
// X server), as a person uses it with a task bar: minimized and shown again any number of times it
// draws at once and takes keys; minimized it costs next to nothing; a maximized window keeps its
// normal size through the full-screen viewer; it closes by the window manager and by SIGTERM
// after a restore, its settings saved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/gif_fixtures.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::save_screenshot;
using tolvanex::testing::wait_until;
using tolvanex::testing::XDisplay;

namespace {

using Step = XDisplay::FakeStep;
using Kind = Step::Kind;

constexpr int key_k = 0x6b;
constexpr int key_return = 0xff0d;
constexpr int key_escape = 0xff1b;

// The processor time the process has used so far, all its threads, in seconds.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command's name may hold spaces: the fields are counted after its closing parenthesis.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int n = 3; n <= 15 && fields >> field; ++n) {
        if (n == 14) user = std::stoull(field);
        if (n == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

class UnderAWindowManager : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(screen.open());
        manager.emplace(std::vector<std::string>{GetParam()});
        ASSERT_TRUE(manager->started()) << GetParam() << " is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(wait_until(60s, [&] { return screen.window_manager_running(); })) << GetParam();
        namespace fixtures = tolvanex::testing;
        fs::create_directories(photos);
        // Taken a minute apart in reverse name order, each its own colour.
        for (int n = 1; n <= 14; ++n) {
            char name[32], when[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", n);
            std::snprintf(when, sizeof when, "2024:06:01 10:%02d:00", 59 - n);
            const auto c = [n](int factor, int offset) { return static_cast<std::uint8_t>((n * factor + offset) % 200 + 40); };
            fixtures::write_file(photos / name, fixtures::jpeg_bytes(fixtures::solid(640, 480, c(37, 0), c(91, 40), c(53, 90)),
                                                                    fixtures::exif_block({std::nullopt, when, std::nullopt}), 85));
        }
    }

    void TearDown() override {
        if (program) {
            if (window) screen.request_close(*window);
            program->wait_exit(30s);
        }
        // Nothing lost, nothing replaced: every photo is still there, in the folder or sorted.
        std::size_t found = 0;
        for (const auto& entry : fs::recursive_directory_iterator(photos)) {
            if (entry.is_regular_file() && entry.path().extension() == ".JPG") ++found;
        }
        EXPECT_EQ(found, 14u);
    }

    std::string log() const { return read_file(dir / "program.log"); }

    void start() {
        program.emplace(std::vector<std::string>{photos.string()}, data, dir / "program.log");
        ASSERT_GT(program->pid(), 0);
        window = screen.find_window("Tolvanex", program->pid(), 60s);
        ASSERT_TRUE(window) << log();
        ASSERT_TRUE(drawn("first")) << log();
    }

    // The window shows something other than black (what an undrawn window shows) within a
    // generous limit; the screenshot is kept under `name`.
    bool drawn(const std::string& name) {
        int width = 0, height = 0;
        std::vector<std::uint8_t> shot;
        const bool ok = wait_until(30s, [&] {
            shot = screen.pixels(*window, width, height);
            for (std::size_t i = 0; i + 3 < shot.size(); i += 4) {
                if (shot[i] != 0 || shot[i + 1] != 0 || shot[i + 2] != 0) return true;
            }
            return false;
        });
        if (!shot.empty()) save_screenshot(shot, width, height, dir / (std::string(GetParam()) + "-" + name + ".png"));
        return ok;
    }

    std::size_t kept() const {
        const fs::path keep = photos / "keep";
        if (!fs::is_directory(keep)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(keep), fs::directory_iterator()));
    }

    void press(int keysym) { ASSERT_TRUE(screen.fake({{Kind::key_down, keysym}, {Kind::key_up, keysym, 0, 0, 40}})); }

    // Minimized and shown again as a task bar does, each awaited.
    void minimize() {
        screen.minimize(*window);
        ASSERT_TRUE(wait_until(30s, [&] { return !screen.viewable(*window); })) << GetParam();
    }
    void restore() {
        screen.activate(*window);
        ASSERT_TRUE(wait_until(30s, [&] { return screen.viewable(*window); })) << GetParam();
    }

    std::string settings() const { return read_file(data / "Tolvanex" / "settings.json"); }

    tolvanex::testing::TempDir dir;
    fs::path photos = dir / "photos";
    fs::path data = dir / "data";
    tolvanex::testing::PrivateDisplay display;  // before every connection to it
    XDisplay screen;
    std::optional<tolvanex::testing::Daemon> manager;
    std::optional<Program> program;
    std::optional<XDisplay::Window> window;
};

TEST_P(UnderAWindowManager, TenMinimizeAndRestoreCyclesEachDrawAgainAndTakeAKey) {
    start();
    // Pauses as a person makes them; the seed is printed so that a failing order can be repeated.
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> pause_ms(200, 6000);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (std::size_t cycle = 1; cycle <= 10; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        minimize();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        restore();
        ASSERT_TRUE(drawn("restored-" + std::to_string(cycle))) << log();
        // K keeps the selected photo: the key acts once the loop runs again.
        press(key_k);
        ASSERT_TRUE(wait_until(30s, [&] { return kept() == cycle; })) << kept() << " kept\n" << log();
    }
}

TEST_P(UnderAWindowManager, MinimizedWithAnAnimationInViewItCostsAtMostOnePercentOfACore) {
    // An animation in the first cell, ten frames a second without end.
    std::vector<tolvanex::testing::GifFrame> frames;
    for (int i = 0; i < 4; ++i) {
        tolvanex::testing::GifFrame frame;
        frame.width = 96;
        frame.height = 64;
        frame.indices.assign(96 * 64, static_cast<std::uint8_t>(1 + i % 3));
        frame.delay_cs = 10;
        frames.push_back(frame);
    }
    tolvanex::testing::write_gif(photos / "A_ANIMATION.gif", 96, 64, frames, 0);
    start();
    // Shown, for the comparison in the log.
    const auto measure = [&](std::chrono::seconds span) {
        const double before = process_cpu_seconds(program->pid());
        std::this_thread::sleep_for(span);
        return (process_cpu_seconds(program->pid()) - before) / static_cast<double>(span.count());
    };
    std::this_thread::sleep_for(2s);
    const double shown = measure(10s);
    minimize();
    std::this_thread::sleep_for(1s);
    const double minimized = measure(10s);
    std::printf("%s: %.1f %% of a core shown, %.2f %% minimized\n", GetParam(), shown * 100, minimized * 100);
    EXPECT_LE(minimized, 0.01) << "shown: " << shown;
    restore();
    EXPECT_TRUE(drawn("after-the-animation")) << log();
    fs::remove(photos / "A_ANIMATION.gif");  // the teardown counts the camera files
}

// The viewer is full screen; back from it, the window manager maximizes the window again in its
// own time, and the record keeps the size the window had before it was maximized.
TEST_P(UnderAWindowManager, AMaximizedWindowKeepsItsNormalSizeThroughTheViewer) {
    start();
    const XDisplay::Geometry normal = screen.geometry(*window);
    screen.maximize(*window);
    const auto maximized = [&] {
        for (const std::string& state : screen.states(*window)) {
            if (state == "_NET_WM_STATE_MAXIMIZED_HORZ") return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until(30s, maximized)) << GetParam();
    ASSERT_TRUE(wait_until(30s, [&] { return screen.geometry(*window).width > normal.width; }));
    // A frame of the maximized window before the viewer opens.
    std::this_thread::sleep_for(500ms);
    press(key_return);
    ASSERT_TRUE(wait_until(30s, [&] { return screen.geometry(*window).height == 1024; })) << log();
    ASSERT_TRUE(drawn("viewer")) << log();
    press(key_escape);
    ASSERT_TRUE(wait_until(30s, [&] { return screen.geometry(*window).height < 1024; })) << log();
    // However the manager settles (maximized again, or not), a second passes before the close.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(drawn("back-in-the-grid")) << log();
    screen.request_close(*window);
    ASSERT_EQ(program->wait_exit(30s), 0) << log();
    program.reset();
    const std::string text = settings();
    const std::size_t at = text.find("\"size\"");
    ASSERT_NE(at, std::string::npos) << text;
    float width = 0, height = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "\"size\": [%f, %f]", &width, &height), 2) << text;
    EXPECT_NEAR(width, static_cast<float>(normal.width), 3.0f) << text;
    EXPECT_NEAR(height, static_cast<float>(normal.height), 3.0f) << text;
}

TEST_P(UnderAWindowManager, AfterARestoreItClosesByTheWindowManagerAndBySigtermWithItsSettingsSaved) {
    const struct {
        const char* name;
        bool signal;
    } rows[] = {{"the close button", false}, {"SIGTERM", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data);
        start();
        minimize();
        std::this_thread::sleep_for(1s);
        restore();
        ASSERT_TRUE(drawn(std::string("before-") + (row.signal ? "sigterm" : "close"))) << log();
        if (row.signal) {
            ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
            EXPECT_EQ(program->wait_exit(30s), 128 + SIGTERM) << log();
        } else {
            // What the frame's close button makes the manager send.
            screen.close_by_manager(*window);
            EXPECT_EQ(program->wait_exit(30s), 0) << log();
        }
        ASSERT_TRUE(program->wait_exit(0s)) << log();
        program.reset();
        EXPECT_NE(settings().find(photos.string()), std::string::npos) << settings();
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, UnderAWindowManager, ::testing::Values("openbox", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
