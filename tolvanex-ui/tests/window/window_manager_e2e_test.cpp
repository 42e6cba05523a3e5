// The real program under a real window manager (Openbox, Metacity, Fluxbox and IceWM, started on
// the test's own X server), as a person uses it with a task bar: minimized and shown again any
// number of times it draws at once and takes keys; minimized it costs next to nothing; a maximized
// window keeps its normal size through the full-screen viewer; it closes by the window manager and
// by SIGTERM after a restore, its settings saved. Its start waits on no manager: it shows under
// Fluxbox and under a stand-in that never answers a frame-extents request, and a SIGTERM during
// the start ends it; a maximized start keeps the normal size, a window on another workspace costs
// nothing, and at 2 pixels per point the first window fits the screen.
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
#include "support/stand_in_manager.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::save_screenshot;
using tolvanex::testing::StandInManager;
using tolvanex::testing::wait_until;
using tolvanex::testing::XDisplay;

namespace {

using Step = XDisplay::FakeStep;
using Kind = Step::Kind;

constexpr int key_k = 0x6b;
constexpr int key_return = 0xff0d;
constexpr int key_escape = 0xff1b;

// The row of the test's own window manager.
constexpr const char* stand_in_name = "stand-in";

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
        if (std::string(GetParam()) == stand_in_name) {
            stand_in.emplace(StandInManager::Extents{3, 3, 22, 4});
            ASSERT_TRUE(stand_in->running());
        } else {
            manager.emplace(std::vector<std::string>{GetParam()});
            ASSERT_TRUE(manager->started()) << GetParam() << " is not installed (scripts/install-deps.sh)";
        }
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

    // An animation in the first cell, ten frames a second without end.
    void write_animation() {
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
    }

    // The normal size the settings file records, in points; none without one.
    std::optional<std::pair<float, float>> recorded_size() const {
        const std::string text = settings();
        const std::size_t at = text.find("\"size\"");
        float width = 0, height = 0;
        if (at == std::string::npos || std::sscanf(text.c_str() + at, "\"size\": [%f, %f]", &width, &height) != 2) {
            return std::nullopt;
        }
        return std::pair{width, height};
    }

    tolvanex::testing::TempDir dir;
    fs::path photos = dir / "photos";
    fs::path data = dir / "data";
    tolvanex::testing::PrivateDisplay display;  // before every connection to it
    XDisplay screen;
    std::optional<tolvanex::testing::Daemon> manager;
    std::optional<StandInManager> stand_in;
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
    write_animation();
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
    const auto size = recorded_size();
    ASSERT_TRUE(size) << settings();
    EXPECT_NEAR(size->first, static_cast<float>(normal.width), 3.0f) << settings();
    EXPECT_NEAR(size->second, static_cast<float>(normal.height), 3.0f) << settings();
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

INSTANTIATE_TEST_SUITE_P(WindowManagers, UnderAWindowManager,
                         ::testing::Values("openbox", "metacity", "fluxbox", "icewm"),
                         [](const auto& info) { return std::string(info.param); });

// Managers that never answer a frame-extents request for a window they do not manage yet.
class StartWithoutAnAnswer : public UnderAWindowManager {
protected:
    // A record that puts the window's outer corner at (100, 80), 900 x 600 points.
    void write_record(bool maximized) {
        dir.write("data/Tolvanex/settings.json",
                  std::string("{\"window\": {\"position_pixels\": [100.0, 80.0], \"size\": [900.0, 600.0], ") +
                      "\"maximized\": " + (maximized ? "true" : "false") + "}}");
    }
};

TEST_P(StartWithoutAnAnswer, TheWindowShowsTakesAKeyAndEndsBySigtermWithItsSettingsSaved) {
    start();
    press(key_k);
    ASSERT_TRUE(wait_until(30s, [&] { return kept() == 1; })) << log();
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait_exit(30s), 128 + SIGTERM) << log();
    program.reset();
    EXPECT_NE(settings().find(photos.string()), std::string::npos) << settings();
}

TEST_P(StartWithoutAnAnswer, ASavedRecordPutsTheOuterCornerWhereItWasOnceTheFrameIsKnown) {
    write_record(false);
    start();
    std::vector<long> frame;  // left, right, top, bottom
    ASSERT_TRUE(wait_until(30s, [&] { return (frame = screen.frame_extents(*window)).size() == 4; }));
    const auto placed = [&] {
        const XDisplay::Geometry g = screen.geometry(*window);
        return g.x == 100 + frame[0] && g.y == 80 + frame[2] && g.width == 900 && g.height == 600;
    };
    EXPECT_TRUE(wait_until(30s, placed)) << screen.geometry(*window).x << ", " << screen.geometry(*window).y << " with "
                                         << frame[0] << ", " << frame[2];
}

// The stand-in sees the request, so the signal comes while the start waits for the answer.
class StartUnderTheStandIn : public StartWithoutAnAnswer {};

TEST_P(StartUnderTheStandIn, SigtermWhileTheStartWaitsForTheManagerEndsItWithItsSettingsSaved) {
    program.emplace(std::vector<std::string>{photos.string()}, data, dir / "program.log");
    ASSERT_GT(program->pid(), 0);
    ASSERT_TRUE(wait_until(60s, [&] { return stand_in->frame_extents_requests() > 0; })) << log();
    ASSERT_EQ(kill(program->pid(), SIGTERM), 0);
    EXPECT_EQ(program->wait_exit(30s), 128 + SIGTERM) << log();
    program.reset();
    EXPECT_TRUE(fs::exists(data / "Tolvanex" / "settings.json")) << log();
}

// Test names hold no hyphen.
std::string row_name(const ::testing::TestParamInfo<const char*>& info) {
    const std::string name = info.param;
    return name == stand_in_name ? std::string("stand_in") : name;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, StartWithoutAnAnswer, ::testing::Values("fluxbox", stand_in_name), row_name);
INSTANTIATE_TEST_SUITE_P(WindowManagers, StartUnderTheStandIn, ::testing::Values(stand_in_name), row_name);

// IceWM unmaps a window on another workspace without minimizing it, and takes the size of a window
// that is mapped maximized as its normal size.
class UnderIceWm : public StartWithoutAnAnswer {};

TEST_P(UnderIceWm, AStartFromAMaximizedRecordKeepsTheNormalSize) {
    write_record(true);
    start();
    const auto maximized = [&] {
        for (const std::string& state : screen.states(*window)) {
            if (state == "_NET_WM_STATE_MAXIMIZED_HORZ") return true;
        }
        return false;
    };
    ASSERT_TRUE(wait_until(30s, maximized)) << log();
    ASSERT_TRUE(wait_until(30s, [&] { return screen.geometry(*window).width > 900; }));
    std::this_thread::sleep_for(500ms);
    screen.maximize(*window, false);
    EXPECT_TRUE(wait_until(30s, [&] { return screen.geometry(*window).width == 900; }))
        << screen.geometry(*window).width << " x " << screen.geometry(*window).height;
    std::this_thread::sleep_for(500ms);
    screen.request_close(*window);
    ASSERT_EQ(program->wait_exit(30s), 0) << log();
    program.reset();
    EXPECT_EQ(recorded_size(), (std::pair{900.0f, 600.0f})) << settings();
}

TEST_P(UnderIceWm, OnAnotherWorkspaceItCostsAtMostOnePercentOfACoreAndComesBackCurrent) {
    write_animation();
    start();
    press(key_k);
    ASSERT_TRUE(wait_until(30s, [&] { return kept() == 1; })) << log();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(tolvanex::testing::run({"wmctrl", "-s", "1"})) << "wmctrl is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(wait_until(30s, [&] { return !screen.viewable(*window); }));
    std::this_thread::sleep_for(1s);
    const double before = process_cpu_seconds(program->pid());
    std::this_thread::sleep_for(10s);
    const double away = (process_cpu_seconds(program->pid()) - before) / 10.0;
    std::printf("icewm: %.2f %% of a core on another workspace\n", away * 100);
    EXPECT_LE(away, 0.01);
    ASSERT_TRUE(tolvanex::testing::run({"wmctrl", "-s", "0"}));
    ASSERT_TRUE(wait_until(30s, [&] { return screen.viewable(*window); }));
    EXPECT_TRUE(drawn("back-from-another-workspace")) << log();
    press(key_k);
    EXPECT_TRUE(wait_until(30s, [&] { return kept() == 2; })) << kept() << " kept\n" << log();
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, UnderIceWm, ::testing::Values("icewm"),
                         [](const auto& info) { return std::string(info.param); });

// At 2 pixels per point on a 1280 x 1024 screen the default size and the minimum are more than the
// screen holds.
class AtTwoPixelsPerPoint : public UnderAWindowManager {};

TEST_P(AtTwoPixelsPerPoint, TheFirstWindowFitsTheScreen) {
    screen.set_resources("Xft.dpi:\t192\n");
    start();
    std::vector<long> frame;
    ASSERT_TRUE(wait_until(30s, [&] { return (frame = screen.frame_extents(*window)).size() == 4; }));
    // Once the manager has settled it.
    std::this_thread::sleep_for(1s);
    const XDisplay::Geometry g = screen.geometry(*window);
    SCOPED_TRACE(std::to_string(g.width) + " x " + std::to_string(g.height) + " at " + std::to_string(g.x) + ", " +
                 std::to_string(g.y));
    EXPECT_LE(g.x + g.width + frame[1], 1280);
    EXPECT_GE(g.y - frame[2], 0);
    EXPECT_LE(g.y + g.height + frame[3], 1024);
    EXPECT_GE(g.x - frame[0], 0);
    EXPECT_GT(g.width, 1000);  // not a window made small by the fit
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, AtTwoPixelsPerPoint, ::testing::Values("openbox"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
