// The real program under the test's X display: it shows a frame, closes on a window-close
// request with exit code 0 and its settings saved, and reopens where it was left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/fixture_files.hpp"
#include "support/headless_ui.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"
#include "window/fonts.hpp"
#include "window/toolkit.hpp"

extern char** environ;

using namespace std::chrono_literals;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::save_screenshot;
using tolvanex::testing::TempDir;
using tolvanex::testing::XDisplay;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void write_png(const fs::path& file, std::uint32_t width, std::uint32_t height, std::uint8_t seed) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>(i * seed);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    ASSERT_NE(png_image_write_to_file(&image, file.c_str(), 0, pixels.data(), 0, nullptr), 0) << image.message;
}

class WindowE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(screen.open());
        fs::create_directories(photos);
        write_png(photos / "IMG_0001.png", 300, 200, 3);
        write_png(photos / "IMG_0002.png", 200, 300, 5);
    }

    std::string log_text(const char* name) const { return read_file(dir / name); }

    TempDir dir;
    fs::path photos = dir / "photos";
    fs::path data = dir / "data";
    // The pointer and the keyboard focus are the server's: on a display shared with the tests
    // that run beside this one, their clicks and moves would land among this test's wheel steps.
    tolvanex::testing::PrivateDisplay display_;  // before the connection to it
    XDisplay screen;
};

}  // namespace

TEST_F(WindowE2e, ShowsADarkFrameClosesOnRequestAndReopensWhereItWasLeft) {
    XDisplay::Geometry left_at;
    {
        Program program({photos.string()}, data, dir / "first.log");
        ASSERT_GT(program.pid(), 0);
        const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
        ASSERT_TRUE(window) << log_text("first.log");
        const XDisplay::Geometry first = screen.geometry(*window);
        EXPECT_EQ(first.width, 1240);
        EXPECT_EQ(first.height, 820);

        // The first frame paints the panel's colour over the whole window.
        int width = 0, height = 0;
        std::vector<std::uint8_t> shot;
        const auto deadline = Clock::now() + tolvanex::testing::scaled(20s);
        auto at = [&](int x, int y) { return shot.data() + (std::size_t(y) * width + x) * 4; };
        while (Clock::now() < deadline) {
            shot = screen.pixels(*window, width, height);
            if (!shot.empty() && at(width / 2, height / 2)[0] == 13) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_FALSE(shot.empty());
        save_screenshot(shot, width, height, dir / "window-first-frame.png");
        const std::uint8_t* middle = at(width / 2, height / 2);
        EXPECT_EQ(middle[0], 13);
        EXPECT_EQ(middle[1], 17);
        EXPECT_EQ(middle[2], 23);

        screen.move_resize(*window, 150, 120, 1000, 700);
        left_at = screen.geometry(*window);
        screen.request_close(*window);
        EXPECT_EQ(program.wait_exit(30s), 0) << log_text("first.log");
    }
    EXPECT_TRUE(fs::exists(data / "Tolvanex/settings.json"));

    Program second({photos.string()}, data, dir / "second.log");
    const auto window = screen.find_window("Tolvanex", second.pid(), 30s);
    ASSERT_TRUE(window) << log_text("second.log");
    const XDisplay::Geometry restored = screen.geometry(*window);
    EXPECT_NEAR(restored.x, left_at.x, 3);
    EXPECT_NEAR(restored.y, left_at.y, 3);
    EXPECT_NEAR(restored.width, left_at.width, 3);
    EXPECT_NEAR(restored.height, left_at.height, 3);
    screen.request_close(*window);
    EXPECT_EQ(second.wait_exit(30s), 0) << log_text("second.log");
}

TEST_F(WindowE2e, AFailedSaveAtExitStillEndsWithZero) {
    // The data folder's place is taken by a file: settings.json cannot be written.
    const fs::path blocked = dir.write("blocked", "a file, not a folder");
    Program program({photos.string()}, blocked, dir / "blocked.log");
    const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
    ASSERT_TRUE(window) << log_text("blocked.log");
    screen.request_close(*window);
    EXPECT_EQ(program.wait_exit(30s), 0) << log_text("blocked.log");
    EXPECT_EQ(read_file(blocked), "a file, not a folder");
}

TEST_F(WindowE2e, StartsThatCannotShowAWindowSayWhyAndEndWithTheirCode) {
    // A camera folder whose first screen takes a while: nothing of it may reach the disk cache.
    const fs::path camera = dir / "camera";
    fs::create_directories(camera);
    for (int n = 1; n <= 40; ++n) {
        namespace fixtures = tolvanex::testing;
        const auto shade = static_cast<std::uint8_t>(40 + n * 4);
        fixtures::write_file(camera / ("IMG_" + std::to_string(1000 + n) + ".JPG"),
                             fixtures::jpeg_bytes(fixtures::solid(640, 480, shade, 90, 200 - shade), {}, 85));
    }
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        bool display;
        std::vector<std::string> env;
        int code;
        std::string output_start;
    } cases[] = {
        {"no display", {photos.string()}, false, {}, 1, "Error: "},
        {"a session option without a probe directory", {"--session-other", photos.string()}, true, {}, 101,
         "probe directory"},
        {"an OpenGL older than 3.3", {camera.string()}, true, {"MESA_GL_VERSION_OVERRIDE=3.0"}, 1,
         "Error: Cannot create the window: Tolvanex needs OpenGL 3.3: GLX: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = dir / "refused.log";
        Program program(c.arguments, data, log, c.display, c.env);
        ASSERT_GT(program.pid(), 0);
        EXPECT_EQ(program.wait_exit(30s), c.code);
        EXPECT_TRUE(read_file(log).starts_with(c.output_start)) << read_file(log);
        EXPECT_FALSE(fs::exists(data));
    }
}

// The test keeps no connection to the server when it goes: Xlib would end the test too.
TEST(WindowWithoutItsServer, WhenTheXServerGoesAwayTheSettingsAreSavedAndItEndsWithAnError) {
    tolvanex::testing::PrivateDisplay display;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    TempDir dir;
    const fs::path photos = dir / "photos", data = dir / "data";
    fs::create_directories(photos);
    write_png(photos / "IMG_0001.png", 300, 200, 3);
    Program program({photos.string()}, data, dir / "lost.log");
    ASSERT_GT(program.pid(), 0);
    {
        XDisplay screen;
        ASSERT_TRUE(screen.open());
        const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
        ASSERT_TRUE(window) << read_file(dir / "lost.log");
        // A first frame on the screen, in the panel's colour.
        ASSERT_TRUE(tolvanex::testing::wait_until(30s, [&] {
            int width = 0, height = 0;
            const std::vector<std::uint8_t> shot = screen.pixels(*window, width, height);
            return !shot.empty() && shot[(std::size_t(height / 2) * width + width / 2) * 4] == 13;
        }));
    }
    display.end_server();
    const auto code = program.wait_exit(60s);
    const std::string log = read_file(dir / "lost.log");
    ASSERT_TRUE(code) << log;
    EXPECT_EQ(*code, 1) << log;
    EXPECT_NE(log.find("lost its connection to the display"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(data / "Tolvanex/settings.json")) << log;
}

TEST_F(WindowE2e, AVeryLongPathInTheStatusLineIsDrawnElided) {
    // The folder cannot be opened, so the status line names it whole; from the command line and
    // as the saved last folder, at lengths whose text alone would pass the toolkit's vertex limit.
    for (const std::size_t length : {std::size_t{20'000}, std::size_t{100'000}}) {
        std::string folder = "/";
        while (folder.size() < length) folder += "very-long-folder-name/";
        folder.resize(length);
        for (const bool saved : {false, true}) {
            const std::string name = std::to_string(length) + (saved ? "-saved" : "-argument");
            const fs::path home = dir / ("data-" + name);
            std::vector<std::string> arguments;
            if (saved) {
                fs::create_directories(home / "Tolvanex");
                dir.write("data-" + name + "/Tolvanex/settings.json", "{\"last_folder\": \"" + folder + "\"}");
            } else {
                arguments.push_back(folder);
            }
            Program program(arguments, home, dir / (name + ".log"));
            const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
            ASSERT_TRUE(window) << name << ": " << log_text((name + ".log").c_str());
            // The engine's answer arrives and is drawn within moments; a loaded machine may take longer.
            EXPECT_FALSE(program.wait_exit(2s)) << name << ": " << log_text((name + ".log").c_str());
            // The status line's red text shows near the window's bottom.
            bool red = false;
            const auto deadline = std::chrono::steady_clock::now() + tolvanex::testing::scaled(30s);
            while (!red && std::chrono::steady_clock::now() < deadline) {
                int width = 0, height = 0;
                const std::vector<std::uint8_t> shot = screen.pixels(*window, width, height);
                ASSERT_FALSE(shot.empty()) << name;
                for (int y = std::max(0, height - 120); y < height && !red; ++y) {
                    for (int x = 0; x < width && !red; ++x) {
                        const std::uint8_t* p = shot.data() + (std::size_t(y) * width + x) * 4;
                        red = p[0] > 200 && p[1] < 120 && p[2] < 120;
                    }
                }
                save_screenshot(shot, width, height, dir / ("long-path-" + name + ".png"));
                if (!red) std::this_thread::sleep_for(200ms);
            }
            EXPECT_FALSE(program.wait_exit(0s)) << name << ": " << log_text((name + ".log").c_str());
            EXPECT_TRUE(red) << name;
            screen.request_close(*window);
            EXPECT_EQ(program.wait_exit(30s), 0) << name << ": " << log_text((name + ".log").c_str());
        }
    }
}

TEST_F(WindowE2e, ASelfTestWhoseVerdictCannotBeWrittenSaysSoAndEndsWithOne) {
    // The probe directory's place is taken by a file: no screenshot, no verdict can be written.
    const fs::path probe = dir.write("probe", "a file, not a folder");
    Program program({"--diagnostic", photos.string(), probe.string()}, data, dir / "unwritable.log");
    EXPECT_EQ(program.wait_exit(40s), 1) << log_text("unwritable.log");
    EXPECT_NE(log_text("unwritable.log").find("Cannot write " + (probe / "FAIL.txt").string() + ": Not a directory"),
              std::string::npos)
        << log_text("unwritable.log");
    EXPECT_EQ(read_file(probe), "a file, not a folder");
}

namespace {

// xdotool with `arguments`, waited for.
bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// The resume record as settings.json holds it.
std::string resume_record(const fs::path& settings) {
    const std::string text = read_file(settings);
    const std::size_t start = text.find("\"resume\"");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find('}', start) - start);
}

// The first cell's width over its height as drawn, measured across its colour from a point near
// its top (a cell still loading, or cut by the view, measures something else).
float first_cell_shape(const std::vector<std::uint8_t>& shot, int width, int height) {
    const auto at = [&](int x, int y) { return shot.data() + (std::size_t(y) * width + x) * 4; };
    const auto alike = [](const std::uint8_t* a, const std::uint8_t* b) {
        return std::abs(a[0] - b[0]) <= 12 && std::abs(a[1] - b[1]) <= 12 && std::abs(a[2] - b[2]) <= 12;
    };
    const int x = 60, y = 60;
    if (shot.empty() || width <= x || height <= y) return 0;
    const std::uint8_t* colour = at(x, y);
    int x0 = x, x1 = x, y0 = y, y1 = y;
    while (x0 > 0 && alike(at(x0 - 1, y), colour)) --x0;
    while (x1 + 1 < width && alike(at(x1 + 1, y), colour)) ++x1;
    while (y0 > 0 && alike(at(x, y0 - 1), colour)) --y0;
    while (y1 + 1 < height && alike(at(x, y1 + 1), colour)) ++y1;
    return float(x1 - x0 + 1) / float(y1 - y0 + 1);
}

TEST_F(WindowE2e, AScrolledCameraFolderReopensWhereItWasLeft) {
    // 300 camera JPEGs of 4:3, each its own colour, captured a minute apart in name order: the
    // first listing has the provisional 3:2 shape, the capture-time order the real one.
    namespace fixtures = tolvanex::testing;
    const fs::path camera = dir / "camera";
    fs::create_directories(camera);
    for (unsigned n = 1; n <= 300; ++n) {
        char name[32], when[32];
        std::snprintf(name, sizeof name, "IMG_%04u.JPG", n);
        std::snprintf(when, sizeof when, "2024:06:01 %02u:%02u:00", 9 + n / 60, n % 60);
        const auto colour = [n](unsigned factor, unsigned offset) { return static_cast<std::uint8_t>((n * factor + offset) % 256); };
        fixtures::write_file(camera / name, fixtures::jpeg_bytes(fixtures::solid(240, 180, colour(37, 0), colour(91, 40), colour(53, 90)),
                                                           fixtures::exif_block({std::nullopt, when, std::nullopt}), 85));
    }
    // The grid's pixels once they have not changed for two seconds: thumbnails decoded afresh
    // in the first run, taken from the cache in the second.
    const auto settled_shot = [&](XDisplay::Window window, int& width, int& height) {
        std::vector<std::uint8_t> shot, last;
        int unchanged = 0;
        const auto deadline = Clock::now() + tolvanex::testing::scaled(40s);
        while (Clock::now() < deadline && unchanged < 4) {
            tolvanex::testing::pause_for(500ms);
            shot = screen.pixels(window, width, height);
            unchanged = shot == last ? unchanged + 1 : 0;
            last = shot;
        }
        return shot;
    };
    // The share of sample points below the top bar whose colours match between two pictures, the
    // best over shifts of up to 6 points: but for the selection's outline (the reopened grid
    // selects the photo it resumed at). A view whose top lay in the gap between two rows is
    // recorded at the next row's top, up to 6 points lower.
    const auto alike = [](const std::vector<std::uint8_t>& left, const std::vector<std::uint8_t>& right, int width,
                          int height) {
        int best = 0, points = 0;
        for (int dy = -6; dy <= 6; ++dy) {
            int same = 0;
            points = 0;
            for (int y = 80; y + 6 < height; y += 23) {
                for (int x = 10; x < width; x += 29) {
                    const std::uint8_t* a = left.data() + (std::size_t(y) * width + x) * 4;
                    const std::uint8_t* b = right.data() + (std::size_t(y + dy) * width + x) * 4;
                    ++points;
                    same += std::abs(a[0] - b[0]) <= 12 && std::abs(a[1] - b[1]) <= 12 && std::abs(a[2] - b[2]) <= 12;
                }
            }
            best = std::max(best, same);
        }
        return std::pair(best, points);
    };
    // `done` says when a settled picture is the one waited for: until the capture-time order
    // arrives, the reopened grid shows the provisional listing's rows, which on a loaded machine
    // can stand still for longer than two seconds.
    using ShotDone = std::function<bool(const std::vector<std::uint8_t>&, int, int)>;
    const auto session = [&](const char* name, bool scroll, std::vector<std::uint8_t>& shot, int& width, int& height,
                             const ShotDone& done) {
        Program program({camera.string()}, data, dir / name);
        const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
        ASSERT_TRUE(window) << log_text(name);
        if (scroll) {
            // Scrolled in the capture-time order, once the first thumbnail shows its 4:3 shape.
            const auto deadline = Clock::now() + tolvanex::testing::scaled(40s);
            float shape = 0;
            while (Clock::now() < deadline && !(shape > 1.2f && shape < 1.42f)) {
                std::this_thread::sleep_for(250ms);
                int w = 0, h = 0;
                const std::vector<std::uint8_t> first = screen.pixels(*window, w, h);
                shape = first_cell_shape(first, w, h);
            }
            ASSERT_TRUE(shape > 1.2f && shape < 1.42f) << shape;
            const XDisplay::Geometry at = screen.geometry(*window);
            ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x + at.width / 2), std::to_string(at.y + at.height / 2)}));
            // 15 wheel steps down; on a loaded machine the first burst may reach the window
            // before it follows the pointer, so it is given again until the grid has moved.
            int w = 0, h = 0;
            // The grid has moved once another photo lies under the first cell's place.
            const auto top_left = [&] {
                const std::vector<std::uint8_t> shot = screen.pixels(*window, w, h);
                return shot.size() > (60u * w + 60) * 4 ? std::vector<std::uint8_t>(shot.begin() + (60 * w + 60) * 4,
                                                                                     shot.begin() + (60 * w + 60) * 4 + 3)
                                                        : std::vector<std::uint8_t>{};
            };
            const std::vector<std::uint8_t> before = top_left();
            bool moved = false;
            for (int burst = 0; burst < 3 && !moved; ++burst) {
                for (int step = 0; step < 15; ++step) {
                    ASSERT_TRUE(xdotool({"click", "5"}));
                    std::this_thread::sleep_for(40ms);
                }
                moved = tolvanex::testing::wait_until(5s, "the grid to move", [&] { return top_left() != before; });
            }
            ASSERT_TRUE(moved) << log_text(name);
            // The pointer leaves the window: no hover differs between the two pictures.
            ASSERT_TRUE(xdotool({"mousemove", "0", "0"}));
        }
        const auto deadline = Clock::now() + tolvanex::testing::scaled(40s);
        do {
            shot = settled_shot(*window, width, height);
        } while (!done(shot, width, height) && Clock::now() < deadline);
        save_screenshot(shot, width, height, dir / (std::string(name) + ".png"));
        screen.request_close(*window);
        EXPECT_EQ(program.wait_exit(30s), 0) << log_text(name);
    };

    std::vector<std::uint8_t> left, reopened;
    int width = 0, height = 0, width2 = 0, height2 = 0;
    session("scrolled.log", true, left, width, height, [](const auto&, int, int) { return true; });
    const std::string record = resume_record(data / "Tolvanex/settings.json");
    ASSERT_NE(record.find("IMG_0"), std::string::npos) << record;
    EXPECT_EQ(record.find("IMG_0001.JPG"), std::string::npos) << "not scrolled: " << record;
    session("reopened.log", false, reopened, width2, height2,
            [&](const std::vector<std::uint8_t>& shot, int shot_width, int shot_height) {
                if (shot_width != width || shot_height != height) return false;
                const auto [same, points] = alike(left, shot, width, height);
                return same >= points * 97 / 100;
            });
    EXPECT_EQ(resume_record(data / "Tolvanex/settings.json"), record);

    // The same photos in the same places: the cells' colours below the top bar match.
    ASSERT_EQ(width, width2);
    ASSERT_EQ(height, height2);
    const auto [best, points] = alike(left, reopened, width, height);
    EXPECT_GE(best, points * 97 / 100) << best << " of " << points << " points alike";
}

TEST_F(WindowE2e, SigtermEndsTheFolderDialogAndWhatItStarted) {
    // A scripted dialog that starts a child of its own and waits.
    tolvanex::testing::FakePrograms fake;
    const fs::path pids = fake / "pids";
    fake.add("zenity", "sleep 60 &\necho $$ $! > '" + pids.string() + ".tmp'\nmv '" + pids.string() + ".tmp' '" +
                           pids.string() + "'\nwait");
    Program program({}, data, dir / "sigterm.log");
    const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
    ASSERT_TRUE(window) << log_text("sigterm.log");
    // The empty state's "Open folder" button, as a person clicks it once it is drawn (a loaded
    // machine may take seconds to show the first frame).
    const XDisplay::Geometry at = screen.geometry(*window);
    ASSERT_TRUE(tolvanex::testing::wait_until([&] {
        int width = 0, height = 0;
        const std::vector<std::uint8_t> shot = screen.pixels(*window, width, height);
        if (shot.empty() || height <= 292) return false;
        const std::uint8_t* button = shot.data() + (std::size_t(292) * width + width / 2) * 4;
        return button[0] > 20;  // lighter than the panel (13) and the unpainted window (0)
    })) << log_text("sigterm.log");
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x + at.width / 2), std::to_string(at.y + 292)}));
    tolvanex::testing::pause_for(200ms);
    ASSERT_TRUE(xdotool({"click", "1"}));
    ASSERT_TRUE(tolvanex::testing::wait_until([&] { return fs::exists(pids); })) << log_text("sigterm.log");
    pid_t dialog = -1, child = -1;
    {
        std::istringstream in(read_file(pids));
        in >> dialog >> child;
    }
    ASSERT_GT(dialog, 0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    EXPECT_EQ(program.wait_exit(30s), 128 + SIGTERM);
    EXPECT_TRUE(tolvanex::testing::wait_until([&] { return tolvanex::testing::process_gone(dialog); }));
    EXPECT_TRUE(tolvanex::testing::wait_until([&] { return tolvanex::testing::process_gone(child); }));
}

namespace {

// The span in pixels of the folder caption (the weak text colour) between the left buttons and
// the counter, the first text in the window's text colour right of them; -1 without one.
int caption_span(const std::vector<std::uint8_t>& shot, int width, int height) {
    if (shot.size() < std::size_t(width) * height * 4) return -1;
    const auto colour_at = [&](int x, int y, int r, int g, int b) {
        const std::uint8_t* p = shot.data() + (std::size_t(y) * width + x) * 4;
        return std::abs(p[0] - r) <= 30 && std::abs(p[1] - g) <= 30 && std::abs(p[2] - b) <= 30;
    };
    int counter = std::min(width, 900);
    for (int y = 0; y < std::min(height, 80); ++y) {
        for (int x = 330; x < counter; ++x) {
            if (colour_at(x, y, 230, 237, 243)) counter = x;
        }
    }
    // The counter's own anti-aliased left edge may pass through the caption's colour.
    const int caption_end = counter - 2;
    int first = -1, last = -1;
    for (int y = 0; y < std::min(height, 80); ++y) {
        for (int x = 330; x < caption_end; ++x) {
            if (colour_at(x, y, 139, 152, 165)) {
                first = first < 0 ? x : std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return first < 0 ? -1 : last - first;
}

}  // namespace

TEST_F(WindowE2e, AtTwoPixelsPerPointTheTopBarKeepsTheFolderNameReadable) {
    // A first start on a screen of 1280 x 1024 pixels at 192 dpi: the window gets 640 points
    // across, and the bar's controls leave the caption little room.
    screen.set_resources("Xft.dpi:\t192\n");
    const fs::path folder = dir / "Sommerferien D\u00e4nemark 2024";
    fs::create_directories(folder);
    write_png(folder / "IMG_0001.png", 300, 200, 3);
    Program program({folder.string()}, data, dir / "dpi.log");
    const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
    ASSERT_TRUE(window) << log_text("dpi.log");
    int span = 0;
    std::vector<std::uint8_t> shot;
    int width = 0, height = 0;
    const auto readable = [&] {
        shot = screen.pixels(*window, width, height);
        span = caption_span(shot, width, height);
        return width <= 1280 && span >= 150;
    };
    // Until the folder's listing is in and drawn; a loaded machine may take a while.
    tolvanex::testing::wait_until(30s, readable);
    EXPECT_GE(span, 150) << "the caption is " << span << " pixels wide";
    save_screenshot(shot, width, height, dir / "top-bar-at-192-dpi.png");
    screen.request_close(*window);
    EXPECT_EQ(program.wait_exit(30s), 0) << log_text("dpi.log");
}

TEST_F(WindowE2e, AtTwoPixelsPerPointAFolderNameOfUpToTwelveCharactersIsShownWhole) {
    // The ink of a name drawn whole in the caption's face at 2 pixels per point, as the program
    // draws it, from the first glyph's left edge to the last one's right edge.
    tolvanex::testing::HeadlessUi ui;
    tolvanex::build_fonts(2.0f);
    ImFont* font = tolvanex::font_for(tolvanex::FontFamily::proportional, tolvanex::body_points);
    const auto ink_pixels = [&](const std::string& text) {
        float pen = 0.0f, left = 0.0f, right = 0.0f;
        bool first = true;
        for (const char* at = text.c_str(); *at != 0;) {
            unsigned int c = 0;
            at += ImTextCharFromUtf8(&c, at, nullptr);
            const tolvanex::GlyphBox glyph = tolvanex::glyph_box(font, tolvanex::body_points, 2.0f, c);
            if (first) left = pen + glyph.x0;
            right = pen + glyph.x1;
            pen += glyph.advance;
            first = false;
        }
        return static_cast<int>(std::lround((right - left) * 2.0f)) - 1;
    };
    screen.set_resources("Xft.dpi:\t192\n");
    const std::string forty = "Sommerferien D\u00e4nemark 2024 Skagen Norden";  // 40 characters
    for (const std::string& name : {std::string("s"), std::string("s2"), std::string("seq"), std::string("Skagen"),
                                    std::string("Holiday 2024"), forty}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir / name;
        fs::create_directories(folder);
        write_png(folder / "IMG_0001.png", 300, 200, 3);
        fs::remove_all(data);  // a first start each time
        Program program({folder.string()}, data, dir / "names.log");
        const auto window = screen.find_window("Tolvanex", program.pid(), 30s);
        ASSERT_TRUE(window) << log_text("names.log");
        const int whole = ink_pixels(name);
        int span = -1, width = 0, height = 0;
        std::vector<std::uint8_t> shot;
        // Until the listing is drawn with its counter; a loaded machine may take a while.
        tolvanex::testing::wait_until(30s, [&] {
            shot = screen.pixels(*window, width, height);
            span = caption_span(shot, width, height);
            return width <= 1280 && std::abs(span - whole) <= 2;
        });
        if (name != forty) {
            EXPECT_NEAR(span, whole, 2) << "a name of " << name.size() << " bytes was shortened";
        } else {
            EXPECT_LT(span, whole - 100) << "a long name is shortened in the middle";
            EXPECT_GE(span, 150) << "and stays readable";
        }
        save_screenshot(shot, width, height, dir / ("caption-" + std::to_string(name.size()) + ".png"));
        screen.request_close(*window);
        EXPECT_EQ(program.wait_exit(30s), 0) << log_text("names.log");
    }
}
