// The real program under an X server of the test's own (else the one DISPLAY names), driven by real key
// presses (xdotool sends them through the X server, so they take the whole road through GLFW to the
// actions). Looks at the folder and at the window's pixels.
#include <gtest/gtest.h>
#include <spawn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.hpp"
#include "support/fixture_files.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::PrivateDisplay;
using tolvanex::testing::Program;
using tolvanex::testing::run;
using tolvanex::testing::read_file;
using tolvanex::testing::wait_until;
using tolvanex::testing::save_screenshot;
using tolvanex::testing::XDisplay;

namespace {

using Clock = std::chrono::steady_clock;

struct Rgb {
    unsigned char r, g, b;
};

// A JPEG of `width` x `height` whose left half is `left` and right half `right`.
std::string two_colour_jpeg(int width, int height, Rgb left, Rgb right) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = x < width / 2 ? left : right;
            unsigned char* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0);
    std::string bytes = failed ? std::string() : std::string(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

// The window's pixels as the X server shows them.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    struct Box {
        int count = 0;
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        int width() const { return x1 - x0 + 1; }
        int height() const { return y1 - y0 + 1; }
        float centre_x() const { return (x0 + x1) / 2.0f; }
        float centre_y() const { return (y0 + y1) / 2.0f; }
    };

    // The pixels within 40 of `colour` on every channel inside x0..x1, y0..y1, and their bounding box.
    Box find(Rgb colour, int x0 = 0, int y0 = 0, int x1 = 1 << 30, int y1 = 1 << 30) const {
        Box box;
        for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
            for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
                const std::uint8_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
                if (std::abs(p[0] - colour.r) > 40 || std::abs(p[1] - colour.g) > 40 || std::abs(p[2] - colour.b) > 40) {
                    continue;
                }
                ++box.count;
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x), box.y1 = std::max(box.y1, y);
            }
        }
        return box;
    }
    // Below the top bar.
    Box content(Rgb colour) const { return find(colour, 0, 48); }
};

constexpr Rgb red{230, 30, 30};
constexpr Rgb yellow{240, 220, 20};
constexpr Rgb green{30, 200, 60};
constexpr Rgb blue{30, 60, 230};


constexpr Rgb keep_green{63, 185, 80};  // the kept-folder button's icon, once a folder is open

class KeysEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        if (!run({"xdotool", "getmouselocation"})) GTEST_SKIP() << "xdotool missing";
        ASSERT_TRUE(screen_.open());
        if (!layout_.empty() && !run({"setxkbmap", "-layout", layout_})) GTEST_SKIP() << "setxkbmap missing";
        fs::create_directories(photos_);
        // Oldest first: A (red | yellow, twice as wide as high), then B and C.
        write_photo("A.jpg", two_colour_jpeg(800, 400, red, yellow), 1'600'000'000);
        write_photo("B.jpg", two_colour_jpeg(600, 400, green, green), 1'600'000'100);
        write_photo("C.jpg", two_colour_jpeg(400, 600, blue, blue), 1'600'000'200);

        program_.emplace(std::vector<std::string>{photos_.string()}, dir_ / "data", dir_ / "program.log");
        ASSERT_GT(program_->pid(), 0);
        const auto window = screen_.find_window("Tolvanex", program_->pid(), 60s);
        ASSERT_TRUE(window) << read_file(dir_ / "program.log");
        window_ = *window;
        ASSERT_TRUE(run({"xdotool", "windowfocus", "--sync", std::to_string(window_)}));
    }

    void TearDown() override {
        if (!program_) return;
        screen_.request_close(window_);
        EXPECT_EQ(program_->wait_exit(30s), 0) << read_file(dir_ / "program.log");
    }

    void write_photo(const std::string& name, const std::string& bytes, std::time_t modified) {
        ASSERT_FALSE(bytes.empty());
        const fs::path path = photos_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        const timespec times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        originals_[name] = bytes;
    }

    void press(const std::string& keys) { ASSERT_TRUE(run({"xdotool", "key", "--clearmodifiers", keys})) << keys; }
    // A left click at a point of the window.
    void click(int x, int y) {
        ASSERT_TRUE(run({"xdotool", "mousemove", "--window", std::to_string(window_), std::to_string(x),
                         std::to_string(y)}));
        tolvanex::testing::pause_for(200ms);
        ASSERT_TRUE(run({"xdotool", "click", "1"}));
    }

    Shot shot() {
        Shot s;
        s.rgba = screen_.pixels(window_, s.width, s.height);
        return s;
    }

    // Waits until the window shows what `seen` looks for; the last look is kept as `name`.png.
    bool wait_for_screen(const std::string& name, const std::function<bool(const Shot&)>& seen) {
        Shot last;
        const bool ok = wait_until(30s, [&] {
            last = shot();
            return !last.rgba.empty() && seen(last);
        });
        if (!last.rgba.empty()) save_screenshot(last.rgba, last.width, last.height, dir_ / (name + ".png"));
        return ok;
    }

    // Every file written is in `where` (else in the photo folder) with its bytes unchanged, and
    // no other file is anywhere in the tree.
    void expect_files(const std::map<std::string, fs::path>& where) {
        std::size_t found = 0;
        for (const auto& entry : fs::recursive_directory_iterator(photos_)) {
            if (entry.is_regular_file()) ++found;
        }
        EXPECT_EQ(found, originals_.size());
        for (const auto& [name, bytes] : originals_) {
            const auto place = where.find(name);
            const fs::path path = (place == where.end() ? photos_ : place->second) / name;
            EXPECT_EQ(read_file(path), bytes) << path;
        }
    }

    std::string layout_;  // the keyboard layout the X server is given before the program starts
    tolvanex::testing::TempDir dir_;
    fs::path photos_ = dir_ / "photos";
    std::map<std::string, std::string> originals_;
    PrivateDisplay display_;  // before the connection to it
    XDisplay screen_;
    std::optional<Program> program_;
    XDisplay::Window window_ = 0;
};

TEST_F(KeysEndToEnd, KeepUndoViewerAndRotateByKeys) {
    // The folder is listed (the kept-folder button works, so it is green) and the grid shows the
    // three photos.
    ASSERT_TRUE(wait_for_screen("grid", [](const Shot& s) {
        return s.find(keep_green, 76, 0, 124, 44).count > 5 && s.content(red).count > 500 &&
               s.content(green).count > 500 && s.content(blue).count > 500;
    })) << read_file(dir_ / "program.log");

    press("k");
    EXPECT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "keep" / "A.jpg"); })) << "K kept nothing";
    EXPECT_FALSE(fs::exists(photos_ / "A.jpg"));
    expect_files({{"A.jpg", photos_ / "keep"}});
    EXPECT_TRUE(wait_for_screen("kept", [](const Shot& s) {
        return s.content(red).count == 0 && s.content(green).count > 500;
    })) << "the kept photo is still in the grid";

    press("ctrl+z");
    EXPECT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "A.jpg"); })) << "Ctrl+Z brought nothing back";
    EXPECT_FALSE(fs::exists(photos_ / "keep" / "A.jpg"));
    expect_files({});
    EXPECT_TRUE(wait_for_screen("undone", [](const Shot& s) { return s.content(red).count > 500; }))
        << "the photo did not come back to the grid";

    // The undone keep left the selection on the photo it had moved to; ArrowLeft goes back to A.
    press("Left");
    // Enter: the first photo alone, as wide as the window allows (it is twice as wide as high).
    press("Return");
    ASSERT_TRUE(wait_for_screen("viewer", [](const Shot& s) {
        const Shot::Box r = s.content(red);
        const Shot::Box y = s.content(yellow);
        return r.width() > s.width * 2 / 5 && y.width() > s.width * 2 / 5 && s.content(green).count == 0 &&
               r.centre_x() < y.centre_x();
    })) << "Enter did not open the viewer";

    // R: one clockwise quarter turn, so the photo's left half (red) is now on top.
    press("r");
    ASSERT_TRUE(wait_for_screen("rotated", [](const Shot& s) {
        const Shot::Box r = s.content(red);
        const Shot::Box y = s.content(yellow);
        return r.count > 0 && y.count > 0 && r.centre_y() < y.centre_y() && r.height() + y.height() > r.width();
    })) << "R did not turn the photo";

    // Escape: back to the grid of the three photos, the first one turned, the window back to its
    // size with the top bar (the shortcut-editor button at its right end) laid out for it.
    press("Escape");
    ASSERT_TRUE(wait_for_screen("back-to-grid", [](const Shot& s) {
        const Shot::Box r = s.content(red);
        const Shot::Box y = s.content(yellow);
        return s.width == 1240 && r.count > 0 && r.width() < s.width / 3 && r.centre_y() < y.centre_y() &&
               s.content(green).count > 500 && s.content(blue).count > 500 &&
               s.find(Rgb{230, 237, 243}, s.width - 44, 0, s.width, 44).count > 5;
    })) << "Escape did not return to the grid";

    // A turn moves no file.
    expect_files({});
}

// The pixels of exactly `colour` (each channel within 3) inside x0..x1, y0..y1.
int count_exact(const Shot& s, Rgb colour, int x0, int y0, int x1, int y1) {
    int count = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x) {
            const std::uint8_t* p = s.rgba.data() + (static_cast<std::size_t>(y) * s.width + x) * 4;
            if (std::abs(p[0] - colour.r) <= 3 && std::abs(p[1] - colour.g) <= 3 && std::abs(p[2] - colour.b) <= 3) ++count;
        }
    }
    return count;
}

TEST_F(KeysEndToEnd, ToolbarButtonsAreLitOnlyUnderThePointer) {
    constexpr Rgb lit{28, 35, 44};  // a hovered toolbar button's background
    // The pointer well away from the bar.
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", std::to_string(window_), "600", "600"}));
    ASSERT_TRUE(wait_for_screen("start-up", [&](const Shot& s) {
        return s.find(keep_green, 76, 0, 124, 44).count > 5 && s.content(red).count > 500;
    }));
    Shot s = shot();
    EXPECT_EQ(count_exact(s, lit, 0, 0, 170, 44), 0) << "a folder button is lit at start-up";
    // The sort toggle, clicked twice (the order is as it was), then the pointer leaves it.
    const int toggle_x = s.width - 341, toggle_y = 20;
    for (int i = 0; i < 2; ++i) {
        click(toggle_x, toggle_y);
        tolvanex::testing::pause_for(300ms);
    }
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", std::to_string(window_), "600", "600"}));
    // Once a frame after the pointer left has been drawn, however late a loaded machine draws it.
    EXPECT_TRUE(wait_until(30s, [&] {
        s = shot();
        return count_exact(s, lit, toggle_x - 20, 0, toggle_x + 20, 44) == 0;
    })) << "the clicked toggle stays lit";
    save_screenshot(s.rgba, s.width, s.height, dir_ / "after-click.png");
}

TEST_F(KeysEndToEnd, ClicksAtAPersonsPace) {
    Shot grid;
    ASSERT_TRUE(wait_for_screen("pace-grid", [&](const Shot& s) {
        grid = s;
        return s.find(keep_green, 76, 0, 124, 44).count > 5 && s.content(red).count > 500 &&
               s.content(green).count > 500 && s.content(blue).count > 500;
    })) << read_file(dir_ / "program.log");
    const auto centre_of = [](const Shot::Box& box) {
        return std::pair{static_cast<int>(box.centre_x()), static_cast<int>(box.centre_y() - 20)};
    };

    // A double click on B, 80 ms apart: B is rejected, and C, which slides into its place, is not.
    // Near B's left edge, where C (narrower) lands when B has gone.
    const Shot::Box b = grid.content(green);
    const int bx = b.x0 + 25;
    const int by = static_cast<int>(b.centre_y() - 20);
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", std::to_string(window_), std::to_string(bx), std::to_string(by)}));
    tolvanex::testing::pause_for(300ms);
    // Paced by the X server itself, so that a loaded machine does not stretch the double click.
    ASSERT_TRUE(screen_.fake({{XDisplay::FakeStep::Kind::press, 1},
                              {XDisplay::FakeStep::Kind::release, 1, 0, 0, 40},
                              {XDisplay::FakeStep::Kind::press, 1, 0, 0, 40},
                              {XDisplay::FakeStep::Kind::release, 1, 0, 0, 40}}));
    ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "rejected" / "B.jpg"); })) << "no reject";
    tolvanex::testing::pause_for(1500ms);
    expect_files({{"B.jpg", photos_ / "rejected"}});
    ASSERT_TRUE(wait_for_screen("pace-double-click", [&](const Shot& s) {
        grid = s;
        return s.content(green).count == 0 && s.content(blue).count > 500;
    }));

    // Ctrl held only around the button, in one burst, on the last cell (C): Ctrl+right click rejects
    // every photo up to it.
    const auto [cx, cy] = centre_of(grid.content(blue));
    ASSERT_TRUE(run({"xdotool", "mousemove", "--window", std::to_string(window_), std::to_string(cx), std::to_string(cy)}));
    tolvanex::testing::pause_for(300ms);
    ASSERT_TRUE(run({"xdotool", "keydown", "ctrl", "mousedown", "3", "mouseup", "3", "keyup", "ctrl"}));
    EXPECT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "rejected" / "C.jpg"); }))
        << (fs::exists(photos_ / "keep" / "C.jpg") ? "C was kept" : "nothing happened");
    expect_files({{"A.jpg", photos_ / "rejected"}, {"B.jpg", photos_ / "rejected"}, {"C.jpg", photos_ / "rejected"}});
}

// A German keyboard: the key printed Z sits where a US keyboard has Y.
class GermanKeysEndToEnd : public KeysEndToEnd {
protected:
    void SetUp() override {
        layout_ = "de";
        KeysEndToEnd::SetUp();
    }
    void TearDown() override {
        KeysEndToEnd::TearDown();
        run({"setxkbmap", "-layout", "us"});
    }
};

TEST_F(GermanKeysEndToEnd, ShortcutsFollowThePrintedKeys) {
    ASSERT_TRUE(wait_for_screen("de-grid", [](const Shot& s) {
        return s.find(keep_green, 76, 0, 124, 44).count > 5 && s.content(red).count > 500;
    })) << read_file(dir_ / "program.log");

    press("k");
    ASSERT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "keep" / "A.jpg"); })) << "K kept nothing";
    // xdotool types the key that gives z on this layout: the one at the US Y position.
    press("ctrl+z");
    EXPECT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "A.jpg"); })) << "Ctrl+(printed Z) did not undo";
    expect_files({});

    // The editor (the button at the bar's right end) captures the printed key too: the dialog is
    // centred, its first row (Keep photo) 275 points above the middle, the shortcut button right of it.
    const Shot before = shot();
    click(before.width - 24, 24);
    ASSERT_TRUE(wait_for_screen("de-editor", [](const Shot& s) {
        return s.find(Rgb{230, 237, 243}, s.width / 2 - 230, s.height / 2 - 360, s.width / 2 - 130, s.height / 2 - 310)
                   .count > 20;  // the heading "Shortcuts"
    }));
    click(before.width / 2 + 83, before.height / 2 - 275);
    tolvanex::testing::pause_for(500ms);
    // The key that types y here is the one at the US Z position.
    press("y");
    const fs::path settings = dir_ / "data" / "Tolvanex" / "settings.json";
    EXPECT_TRUE(wait_until(60s, [&] {
        const tolvanex::ShortcutMap shortcuts = tolvanex::load_settings(settings).shortcuts;
        const auto keep = shortcuts.find("keep");
        return keep != shortcuts.end() && keep->second == tolvanex::Shortcut{"Y"};
    })) << read_file(settings);
    press("Escape");
    tolvanex::testing::pause_for(500ms);
    press("y");
    EXPECT_TRUE(wait_until(60s, [&] { return fs::exists(photos_ / "keep" / "B.jpg"); })) << "the captured Y kept nothing";
    expect_files({{"B.jpg", photos_ / "keep"}});
}

}  // namespace
