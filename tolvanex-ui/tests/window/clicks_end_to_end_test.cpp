// Double clicks and clicks while a command is in flight, as a person makes them: the presses go
// through the test's own X server (XTEST, paced by the server itself, so that a loaded test
// process does not stretch them), the real program decides, and the folder tells what it
// decided. The server's own times of the presses (RECORD) say how far apart they really were.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixture_files.hpp"
#include "support/image_fixtures.hpp"
#include "support/private_display.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"
#include "support/x_display.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvanex::testing::PressTimes;
using tolvanex::testing::Program;
using tolvanex::testing::read_file;
using tolvanex::testing::wait_until;
using tolvanex::testing::save_screenshot;
using tolvanex::testing::XDisplay;

namespace {

using Clock = std::chrono::steady_clock;
using Step = XDisplay::FakeStep;
using Kind = Step::Kind;

// Keysyms, as X names them.
constexpr int key_k = 0x6b;
constexpr int key_return = 0xff0d;
constexpr int key_escape = 0xff1b;
constexpr int key_ctrl = 0xffe3;
constexpr int left_button = 1;
// The double-click time of a desktop whose settings daemon does not say (GTK's).
constexpr unsigned default_double_click_ms = 400;

struct Rgb {
    int r, g, b;
};
// Neighbours in the listing never share a colour.
constexpr Rgb palette[] = {{220, 40, 40}, {40, 200, 60}, {40, 70, 230}, {235, 215, 30}, {200, 40, 200}, {30, 200, 210}};
constexpr int photo_count = 36;

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    bool is(int x, int y, Rgb c) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        const std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
        return std::abs(p[0] - c.r) <= 40 && std::abs(p[1] - c.g) <= 40 && std::abs(p[2] - c.b) <= 40;
    }
};

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The grid's first cell, in the colour of its photo: it starts at the grid's left edge, below the top bar.
std::optional<Box> first_cell(const Shot& s, Rgb colour) {
    const int x = 24;
    int y = 44;
    while (y < s.height / 2 && !s.is(x, y, colour)) ++y;
    if (y >= s.height / 2) return std::nullopt;
    // Across near the top and down the middle, inside the selection's outline and clear of the
    // buttons in the bottom corners.
    Box box{x, y, x, y + 10};
    while (s.is(box.x0 - 1, y + 10, colour)) --box.x0;
    while (s.is(box.x1 + 1, y + 10, colour)) ++box.x1;
    const int middle = (box.x0 + box.x1) / 2;
    while (s.is(middle, box.y1 + 1, colour)) ++box.y1;
    if (box.x1 - box.x0 < 40 || box.y1 - box.y0 < 40) return std::nullopt;
    return box;
}

// The cell of `colour` in the grid's first row, at or right of `from_x`.
std::optional<Box> cell_in_first_row(const Shot& s, int row_y, int from_x, Rgb colour) {
    int x = from_x;
    while (x < s.width && !s.is(x, row_y, colour)) ++x;
    if (x >= s.width) return std::nullopt;
    Box box{x, row_y, x, row_y};
    while (s.is(box.x1 + 1, row_y, colour)) ++box.x1;
    return box;
}

enum class Where { cell, viewer, expand };

struct Row {
    const char* name;
    Where where;
    unsigned apart_ms;     // from each press to the next
    bool ctrl_second = false;
    int presses = 2;
    // The program stopped this long from the first press on, as a loaded machine holds a frame
    // back: its next frames come after later presses were made.
    unsigned held_back_ms = 0;
};

class ClicksEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        ASSERT_TRUE(screen_.open());
        ASSERT_TRUE(presses_.open()) << "the X server has no RECORD extension";
        fs::create_directories(photos_);
        // Named in one order, taken in another (the minute of photo n is 7n mod 37), some turned
        // upright by their EXIF orientation; each one colour, neighbours in time never alike.
        namespace fixtures = tolvanex::testing;
        std::map<int, std::string> by_minute;
        for (int n = 1; n <= photo_count; ++n) by_minute[(n * 7) % 37] = "IMG_" + std::to_string(1000 + n) + ".JPG";
        int rank = 0;
        for (const auto& [minute, name] : by_minute) {
            const Rgb c = palette[rank % std::size(palette)];
            char when[32];
            std::snprintf(when, sizeof when, "2024:06:01 10:%02d:00", minute);
            const std::optional<std::uint16_t> orientation =
                rank % 5 == 4 ? std::optional<std::uint16_t>(6) : std::nullopt;
            fixtures::write_file(photos_ / name,
                                 fixtures::jpeg_bytes(fixtures::solid(1600, 1200, static_cast<std::uint8_t>(c.r),
                                                                      static_cast<std::uint8_t>(c.g),
                                                                      static_cast<std::uint8_t>(c.b)),
                                                      fixtures::exif_block({orientation, when, std::nullopt}), 90));
            order_.push_back(name);
            colour_[name] = c;
            ++rank;
        }
        for (const std::string& name : order_) bytes_[name] = read_file(photos_ / name);
    }

    void TearDown() override {
        if (!program_) return;
        screen_.request_close(window_);
        EXPECT_EQ(program_->wait_exit(30s), 0) << read_file(dir_ / "program.log");
        expect_every_file_whole();
    }

    // Openbox takes the screen first: a managed window moves when it goes full screen.
    void start_window_manager() {
        manager_.emplace(std::vector<std::string>{"openbox"});
        ASSERT_TRUE(manager_->started()) << "openbox is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(wait_until(60s, [&] { return screen_.window_manager_running(); }));
    }

    void start(const std::vector<std::string>& extra_env = {}) {
        program_.emplace(std::vector<std::string>{photos_.string()}, dir_ / "data", dir_ / "program.log", true,
                         extra_env);
        ASSERT_GT(program_->pid(), 0);
        const auto window = screen_.find_window("Tolvanex", program_->pid(), 60s);
        ASSERT_TRUE(window) << read_file(dir_ / "program.log");
        window_ = *window;
    }

    // Every move slowed to `move_ms`, as on a network share.
    void presses_on_a_slow_folder();

    void start_on_slow_disk(unsigned move_ms) {
        std::string sanitizer = "verify_asan_link_order=0";  // the slow disk is loaded before it
        if (const char* options = std::getenv("ASAN_OPTIONS")) sanitizer = std::string(options) + ":" + sanitizer;
        start({"LD_PRELOAD=" TOLVANEX_SLOW_DISK, "TOLVANEX_SLOW_MOVE_MS=" + std::to_string(move_ms),
               "ASAN_OPTIONS=" + sanitizer});
    }

    // The cell of `name` in the first row, right of the first cell `first` (root coordinates), in
    // the window's coordinates.
    std::optional<Box> wait_for_cell_beside(const Box& first, const std::string& name) {
        const XDisplay::Geometry at = screen_.geometry(window_);
        std::optional<Box> cell;
        wait_until(30s, [&] {
            cell = cell_in_first_row(shot(), first.y0 - at.y + 10, first.x1 - at.x + 1, colour_.at(name));
            return cell.has_value();
        });
        return cell;
    }

    Shot shot() {
        Shot s;
        s.rgba = screen_.pixels(window_, s.width, s.height);
        return s;
    }

    std::set<std::string> names_in(const char* sub) const {
        std::set<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(photos_ / sub, ignored)) names.insert(entry.path().filename());
        return names;
    }

    // The photos still listed, in the grid's order.
    std::vector<std::string> listing() const {
        const std::set<std::string> kept = names_in("keep"), rejected = names_in("rejected");
        std::vector<std::string> left;
        for (const std::string& name : order_) {
            if (!kept.contains(name) && !rejected.contains(name)) left.push_back(name);
        }
        return left;
    }

    // Every photo is somewhere, whole, and nothing else is in the tree.
    void expect_every_file_whole() {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(photos_)) {
            if (!entry.is_regular_file()) continue;
            ++files;
            const auto original = bytes_.find(entry.path().filename());
            ASSERT_NE(original, bytes_.end()) << entry.path();
            EXPECT_EQ(read_file(entry.path()), original->second) << entry.path();
        }
        EXPECT_EQ(files, bytes_.size());
    }

    // The first cell of the grid showing `name`, in root coordinates, once it stands still (the
    // grid is laid out anew after the window comes back from full screen).
    std::optional<Box> wait_for_first_cell(const std::string& name) {
        std::optional<Box> box, before;
        Shot last;
        wait_until(30s, [&] {
            last = shot();
            before = std::exchange(box, first_cell(last, colour_.at(name)));
            return box && before && box->x0 == before->x0 && box->y0 == before->y0 && box->x1 == before->x1 &&
                   box->y1 == before->y1;
        });
        if (!box) {
            save_screenshot(last.rgba, last.width, last.height, dir_ / "no-first-cell.png");
            return box;
        }
        const XDisplay::Geometry at = screen_.geometry(window_);
        return Box{box->x0 + at.x, box->y0 + at.y, box->x1 + at.x, box->y1 + at.y};
    }

    bool wait_for_viewer(const std::string& name) {
        return wait_until(30s, [&] {
            const Shot s = shot();
            return s.width > 1240 && s.is(s.width / 2, s.height / 2, colour_.at(name));
        });
    }

    bool wait_for_grid() {
        return wait_until(30s, [&] { return screen_.geometry(window_).width == 1240; });
    }

    // The presses and what the folder shows once a keep by K, made after them, has moved its
    // photo: by then every press before it was decided. The server's gap between the presses
    // goes to `apart`.
    std::set<std::string> run(const Row& row, unsigned& apart) {
        const std::vector<std::string> names = listing();
        const std::set<std::string> rejected_before = names_in("rejected");
        const std::size_t kept_before = names_in("keep").size();
        const std::optional<Box> cell = wait_for_first_cell(names.at(0));
        if (!cell) {
            ADD_FAILURE() << row.name << ": the first cell did not show";
            return {};
        }
        int x = cell->x0 + 30, y = cell->y0 + 30;
        if (row.where == Where::viewer) {
            screen_.fake({{Kind::key_down, key_return}, {Kind::key_up, key_return, 0, 0, 30}});
            if (!wait_for_viewer(names.at(0))) ADD_FAILURE() << row.name << ": Enter did not show the photo";
            const XDisplay::Geometry at = screen_.geometry(window_);
            x = at.x + at.width / 2;
            y = at.y + at.height / 2;
        } else if (row.where == Where::expand) {
            x = cell->x1 - 6 - 14;
            y = cell->y1 - 6 - 14;
        }
        screen_.fake({{Kind::move, 0, x, y}});
        std::this_thread::sleep_for(150ms);
        (void)presses_.take(left_button);
        const unsigned held = 40;
        std::vector<Step> steps = {{Kind::press, left_button}, {Kind::release, left_button, 0, 0, held}};
        for (int press = 1; press < row.presses; ++press) {
            if (row.ctrl_second) {
                steps.push_back({Kind::key_down, key_ctrl, 0, 0, row.apart_ms - held - 20});
                steps.push_back({Kind::press, left_button, 0, 0, 20});
            } else {
                steps.push_back({Kind::press, left_button, 0, 0, row.apart_ms - held});
            }
            steps.push_back({Kind::release, left_button, 0, 0, held});
        }
        if (row.ctrl_second) steps.push_back({Kind::key_up, key_ctrl, 0, 0, 10});
        if (row.held_back_ms > 0) {
            // The first press, then the program stopped until the hold is over, while the
            // server makes the second press; a third one comes once the program has gone on
            // (and, after the expand button, once the window has gone full screen), a pixel
            // beside the others.
            const XDisplay::Geometry before = screen_.geometry(window_);
            EXPECT_TRUE(screen_.fake({steps.front()}));
            const auto stopped = Clock::now();
            EXPECT_EQ(kill(program_->pid(), SIGSTOP), 0);
            const auto third = steps.begin() + 4;
            EXPECT_TRUE(screen_.fake(std::vector<Step>(steps.begin() + 1, std::min(third, steps.end()))));
            std::this_thread::sleep_until(stopped + std::chrono::milliseconds(row.held_back_ms));
            kill(program_->pid(), SIGCONT);
            if (row.presses > 2) {
                if (row.where == Where::expand) {
                    EXPECT_TRUE(wait_until(10s, [&] { return screen_.geometry(window_).x != before.x; }))
                        << row.name << ": the window did not move as it went full screen";
                }
                // A hand on the mouse moves it a pixel: the window sees the pointer where its
                // move has put it.
                std::vector<Step> rest = {{Kind::move, 0, x + 1, y}};
                rest.insert(rest.end(), third, steps.end());
                rest[1].after_ms = 30;
                EXPECT_TRUE(screen_.fake(rest));
            }
        } else {
            EXPECT_TRUE(screen_.fake(steps));
        }
        std::vector<std::uint32_t> times;
        wait_until(30s, [&] {
            for (const std::uint32_t t : presses_.take(left_button)) times.push_back(t);
            return times.size() >= static_cast<std::size_t>(row.presses);
        });
        // The widest gap between two presses in a row.
        apart = 0;
        for (std::size_t i = 1; i < times.size(); ++i) apart = std::max(apart, times[i] - times[i - 1]);
        // The sentinel, well after the second press.
        screen_.fake({{Kind::key_down, key_k, 0, 0, 500}, {Kind::key_up, key_k, 0, 0, 30}});
        const bool sentinel = wait_until(30s, [&] { return names_in("keep").size() == kept_before + 1; });
        EXPECT_TRUE(sentinel) << row.name << ": K kept nothing\n" << read_file(dir_ / "program.log");
        std::this_thread::sleep_for(700ms);
        std::set<std::string> decided;
        for (const std::string& name : names_in("rejected")) {
            if (!rejected_before.contains(name)) decided.insert(name);
        }
        if (row.where != Where::cell) {
            screen_.fake({{Kind::key_down, key_escape}, {Kind::key_up, key_escape, 0, 0, 30}});
            EXPECT_TRUE(wait_for_grid()) << row.name << ": Escape did not go back to the grid";
        }
        return decided;
    }

    // What a row must reject, from the listing before it: the photo first in the grid (P) and the
    // one after it (Q). `double_click`: the server's gap was within the double-click time.
    static std::set<std::string> expected(const Row& row, bool double_click, const std::vector<std::string>& names) {
        if (row.ctrl_second) return {names[0]};  // a click of its own: reject through, up to P
        switch (row.where) {
            case Where::cell:
            case Where::viewer:
                if (double_click) return {names[0]};
                return {names[0], names[1]};
            case Where::expand:
                // The viewer opened on P; a press in it apart from the double click decides P.
                if (double_click) return {};
                return {names[0]};
        }
        return {};
    }

    void run_rows(const std::vector<Row>& rows) {
        if (!program_) start();
        for (const Row& row : rows) {
            // A row whose presses the server made on the other side of the double-click time
            // than meant (a loaded server wakes late) is made again.
            for (int attempt = 0; attempt < 4; ++attempt) {
                const std::vector<std::string> names = listing();
                ASSERT_GE(names.size(), 4u);
                unsigned apart = 0;
                const std::set<std::string> decided = run(row, apart);
                const bool double_click = apart < double_click_ms_;
                // More presses than two apart from each other are made again, not judged.
                if (row.presses > 2 && !double_click && attempt < 3) continue;
                EXPECT_EQ(decided, expected(row, double_click, names))
                    << row.name << " (the server's presses " << apart << " ms apart)\n"
                    << read_file(dir_ / "program.log");
                if (::testing::Test::HasFailure() || double_click == (row.apart_ms < double_click_ms_)) break;
            }
            if (::testing::Test::HasFailure()) return;
        }
    }

    tolvanex::testing::TempDir dir_;
    fs::path photos_ = dir_ / "photos";
    std::vector<std::string> order_;  // by capture time
    std::map<std::string, Rgb> colour_;
    std::map<std::string, std::string> bytes_;
    tolvanex::testing::PrivateDisplay display_;  // before the connections to it
    XDisplay screen_;
    PressTimes presses_;
    std::optional<tolvanex::testing::Daemon> manager_;
    std::optional<Program> program_;
    XDisplay::Window window_ = 0;
    unsigned double_click_ms_ = default_double_click_ms;  // the desktop's, as the rows are judged
};

}  // namespace

TEST_F(ClicksEndToEnd, TwoPressesOnACellDecideOnceWithinTheDoubleClickTime) {
    run_rows({
        {"100 ms apart on a cell", Where::cell, 100},
        {"200 ms apart on a cell", Where::cell, 200},
        {"280 ms apart on a cell", Where::cell, 280},
        {"290 ms apart on a cell", Where::cell, 290},
        {"350 ms apart on a cell", Where::cell, 350},
        {"450 ms apart on a cell", Where::cell, 450},
    });
}

TEST_F(ClicksEndToEnd, TwoPressesInTheViewerDecideOnceWithinTheDoubleClickTime) {
    run_rows({
        {"100 ms apart in the viewer", Where::viewer, 100},
        {"200 ms apart in the viewer", Where::viewer, 200},
        {"280 ms apart in the viewer", Where::viewer, 280},
        {"290 ms apart in the viewer", Where::viewer, 290},
        {"350 ms apart in the viewer", Where::viewer, 350},
        {"450 ms apart in the viewer", Where::viewer, 450},
    });
}

TEST_F(ClicksEndToEnd, APressInTheViewerRightAfterTheExpandButtonDecidesNothing) {
    run_rows({
        {"100 ms apart: expand button, then the viewer", Where::expand, 100},
        {"200 ms apart: expand button, then the viewer", Where::expand, 200},
        {"280 ms apart: expand button, then the viewer", Where::expand, 280},
        {"290 ms apart: expand button, then the viewer", Where::expand, 290},
        {"350 ms apart: expand button, then the viewer", Where::expand, 350},
        {"450 ms apart: expand button, then the viewer", Where::expand, 450},
        {"a plain press on the expand button, then a ctrl press 150 ms later", Where::expand, 150, true},
    });
}

// Under a window manager, with the program's frames held back 300 ms after the first press: the
// expand button's click is read late, so the window goes full screen, and moves, between the
// second and the third press, which the window sees over 100 points apart and the screen at one
// place. The desktop's double-click time is a slow hand's, a second, so that a loaded machine's
// late move still comes within it.
TEST_F(ClicksEndToEnd, UnderAWindowManagerAMultiClickDecidesOnceThoughItsFramesAreHeldBack) {
    const fs::path config = dir_ / "xsettingsd.conf";
    std::ofstream(config) << "Net/DoubleClickTime 1000\n";
    tolvanex::testing::Daemon daemon(std::vector<std::string>{"xsettingsd", "-c", config.string()});
    ASSERT_TRUE(daemon.started()) << "xsettingsd is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(wait_until(30s, [&] { return screen_.selection_owned("_XSETTINGS_S0"); }));
    double_click_ms_ = 1000;
    start_window_manager();
    if (HasFatalFailure()) return;
    run_rows({
        {"a double click on a cell, frames held back", Where::cell, 150, false, 2, 300},
        {"a triple click on a cell, frames held back", Where::cell, 150, false, 3, 300},
        {"a double click in the viewer, frames held back", Where::viewer, 150, false, 2, 300},
        {"a triple click in the viewer, frames held back", Where::viewer, 150, false, 3, 300},
        {"a double click on the expand button, frames held back", Where::expand, 150, false, 2, 300},
        {"a triple click on the expand button, frames held back", Where::expand, 150, false, 3, 300},
    });
}

// The desktop's settings daemon says how far apart two presses may be; the program follows it as
// it changes, and without a daemon takes GTK's time.
TEST_F(ClicksEndToEnd, TheDesktopsDoubleClickTimeDecidesAndIsFollowedWhenItChanges) {
    const fs::path config = dir_ / "xsettingsd.conf";
    const auto publish = [&](unsigned ms) {
        std::ofstream(config) << "Net/DoubleClickTime " << ms << "\n";
    };
    publish(250);
    tolvanex::testing::Daemon daemon(std::vector<std::string>{"xsettingsd", "-c", config.string()});
    ASSERT_TRUE(daemon.started()) << "xsettingsd is not installed (scripts/install-deps.sh)";
    ASSERT_TRUE(wait_until(30s, [&] { return screen_.selection_owned("_XSETTINGS_S0"); }));
    double_click_ms_ = 250;
    run_rows({{"250 ms published, presses 330 ms apart on a cell", Where::cell, 330},
              {"250 ms published, presses 150 ms apart on a cell", Where::cell, 150}});
    if (HasFailure()) return;
    // The daemon reads its file again on SIGHUP and publishes the change.
    publish(600);
    ASSERT_TRUE(daemon.signal(SIGHUP));
    double_click_ms_ = 600;
    std::this_thread::sleep_for(1s);
    run_rows({{"600 ms published, presses 500 ms apart on a cell", Where::cell, 500},
              {"600 ms published, presses 500 ms apart: expand button, then the viewer", Where::expand, 500},
              {"600 ms published, presses 700 ms apart on a cell", Where::cell, 700}});
    if (HasFailure()) return;
    daemon.stop();
    ASSERT_TRUE(wait_until(30s, [&] { return !screen_.selection_owned("_XSETTINGS_S0"); }));
    double_click_ms_ = default_double_click_ms;
    run_rows({{"no daemon, presses 350 ms apart on a cell", Where::cell, 350},
              {"no daemon, presses 450 ms apart on a cell", Where::cell, 450}});
}

namespace {

// Red text of the status line near the window's bottom edge.
bool status_line_shown(const Shot& s) {
    for (int y = std::max(0, s.height - 100); y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x) {
            if (s.is(x, y, Rgb{248, 81, 73})) return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(ClicksEndToEnd, ClicksWhileAMoveIsSlowWaitLikeKeysAndOneWhosePhotoWentSaysWhy) {
    // Every move takes two seconds, as on a slow network share. A click on the first photo, one
    // 250 ms later on the third (while the first is still moving), and one on the first cell's
    // place again, apart from the first click's double-click distance in time but well before its
    // photo's reply has moved the grid, however loaded the machine is.
    start_on_slow_disk(2000);
    const std::vector<std::string> names = listing();
    const std::optional<Box> first = wait_for_first_cell(names[0]);
    ASSERT_TRUE(first);
    const XDisplay::Geometry at = screen_.geometry(window_);
    const std::optional<Box> third = wait_for_cell_beside(*first, names[2]);
    ASSERT_TRUE(third);
    const int y = first->y0 + 30;
    const int first_x = first->x0 + 30;
    const int third_x = third->x0 + at.x + 20;
    screen_.fake({{Kind::move, 0, first_x, y}});
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(screen_.fake({{Kind::press, left_button},
                              {Kind::release, left_button, 0, 0, 40},
                              {Kind::move, 0, third_x, y, 150},
                              {Kind::press, left_button, 0, 0, 60},
                              {Kind::release, left_button, 0, 0, 40},
                              {Kind::move, 0, first_x, y, 100},
                              {Kind::press, left_button, 0, 0, 300},
                              {Kind::release, left_button, 0, 0, 40}}));
    // The third click's turn comes after both moves: its photo has gone, and the status line says so.
    Shot last;
    EXPECT_TRUE(wait_until(40s, [&] {
        last = shot();
        return status_line_shown(last);
    })) << "the click whose photo had gone was dropped without a word";
    save_screenshot(last.rgba, last.width, last.height, dir_ / "slow-clicks.png");
    EXPECT_EQ(names_in("rejected"), (std::set<std::string>{names[0], names[2]}));
}

namespace {

constexpr int key_x = 0x78;

// The grid's top bar in a window 1240 points wide at one pixel per point, from the window's
// corner: the undo, keep-all and reject-all buttons' centres.
constexpr int undo_x = 850, keep_all_x = 1128, reject_all_x = 1166, bar_y = 24;
constexpr int key_z = 0x7a;

}  // namespace

// Every move takes 400 ms, as on a network share: three K presses 100 ms apart and a click 100 ms
// after them all come while the first keep is still moving; a button clicked 100 ms after a
// decision is drawn disabled by a frame that reads its press late on a busy machine.
void ClicksEndToEnd::presses_on_a_slow_folder() {
    start_on_slow_disk(400);
    const auto three_keys = [](std::vector<Step> then) {
        std::vector<Step> steps = {{Kind::key_down, key_k},          {Kind::key_up, key_k, 0, 0, 30},
                                   {Kind::key_down, key_k, 0, 0, 70}, {Kind::key_up, key_k, 0, 0, 30},
                                   {Kind::key_down, key_k, 0, 0, 70}, {Kind::key_up, key_k, 0, 0, 30}};
        steps.insert(steps.end(), then.begin(), then.end());
        return steps;
    };
    const auto click_at = [](int x, int y, unsigned after_ms) {
        return std::vector<Step>{{Kind::move, 0, x, y, after_ms},
                                 {Kind::press, left_button, 0, 0, 30},
                                 {Kind::release, left_button, 0, 0, 40}};
    };

    // K K K, then the fourth cell's expand button: the three keeps, then the viewer on the photo
    // that cell showed when the button went down (a keep's reply may have slid the next one in).
    std::vector<std::string> names = listing();
    const std::optional<Box> first = wait_for_first_cell(names[0]);
    ASSERT_TRUE(first);
    const XDisplay::Geometry at = screen_.geometry(window_);
    const std::optional<Box> fourth = wait_for_cell_beside(*first, names[3]);
    ASSERT_TRUE(fourth) << "the fourth photo is not in the first row";
    screen_.fake({{Kind::move, 0, first->x0 + 30, first->y0 + 30}});
    EXPECT_TRUE(screen_.fake(three_keys(click_at(fourth->x1 + at.x - 20, first->y1 - 20, 70))));
    EXPECT_TRUE(wait_until(30s, [&] { return names_in("keep").size() == 3; }));
    EXPECT_TRUE(wait_until(30s, [&] {
        const Shot s = shot();
        return s.width > 1240 && (s.is(s.width / 2, s.height / 2, colour_.at(names[3])) ||
                                  s.is(s.width / 2, s.height / 2, colour_.at(names[4])) ||
                                  s.is(s.width / 2, s.height / 2, colour_.at(names[5])));
    })) << "the expand button's click was lost";
    EXPECT_EQ(names_in("keep"), (std::set<std::string>{names[0], names[1], names[2]}));
    Shot last = shot();
    save_screenshot(last.rgba, last.width, last.height, dir_ / "slow-expand.png");

    // In the viewer, K K K and the collapse button: three keeps, then the grid.
    const XDisplay::Geometry full = screen_.geometry(window_);
    EXPECT_TRUE(screen_.fake(three_keys(click_at(full.x + full.width - 28, full.y + full.height - 28, 70))));
    EXPECT_TRUE(wait_for_grid()) << "the collapse button's click was lost";
    EXPECT_TRUE(wait_until(30s, [&] { return names_in("keep").size() == 6; }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(names_in("keep").size(), 6u);

    // X, X 1.2 s later and the undo button 100 ms after it: the second reject is undone.
    names = listing();
    ASSERT_TRUE(wait_for_first_cell(names[0]));
    const XDisplay::Geometry grid = screen_.geometry(window_);
    EXPECT_TRUE(screen_.fake({{Kind::move, 0, grid.x + grid.width / 2, grid.y + grid.height / 2},
                              {Kind::key_down, key_x, 0, 0, 100},
                              {Kind::key_up, key_x, 0, 0, 30},
                              {Kind::key_down, key_x, 0, 0, 1170},
                              {Kind::key_up, key_x, 0, 0, 30},
                              {Kind::move, 0, grid.x + undo_x, grid.y + bar_y, 40},
                              {Kind::press, left_button, 0, 0, 30},
                              {Kind::release, left_button, 0, 0, 40}}));
    EXPECT_TRUE(wait_until(30s, [&] {
        return names_in("rejected").size() == 1 && listing().size() == names.size() - 1;
    }));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(names_in("rejected").size(), 1u) << "the undo button's click was lost";
    EXPECT_EQ(listing().size(), names.size() - 1);

    // K, then a button of the grid's top bar 100 ms later.
    const auto k_then_bar_button = [&](int x) {
        return std::vector<Step>{{Kind::key_down, key_k},
                                 {Kind::key_up, key_k, 0, 0, 30},
                                 {Kind::move, 0, grid.x + x, grid.y + bar_y, 40},
                                 {Kind::press, left_button, 0, 0, 30},
                                 {Kind::release, left_button, 0, 0, 40}};
    };

    // K, then reject all: the first photo kept, every other one rejected; Ctrl+Z brings them back.
    names = listing();
    const std::size_t kept = names_in("keep").size();
    EXPECT_TRUE(screen_.fake(k_then_bar_button(reject_all_x)));
    EXPECT_TRUE(wait_until(60s, [&] { return listing().empty(); })) << "the reject-all button's click was lost";
    EXPECT_EQ(names_in("keep").size(), kept + 1);
    EXPECT_TRUE(screen_.fake({{Kind::key_down, key_ctrl},
                              {Kind::key_down, key_z, 0, 0, 20},
                              {Kind::key_up, key_z, 0, 0, 30},
                              {Kind::key_up, key_ctrl, 0, 0, 20}}));
    EXPECT_TRUE(wait_until(60s, [&] { return listing().size() == names.size() - 1; }));
    ASSERT_TRUE(wait_for_first_cell(listing().at(0)));

    // K, then keep all: every photo is kept.
    EXPECT_TRUE(screen_.fake(k_then_bar_button(keep_all_x)));
    EXPECT_TRUE(wait_until(60s, [&] { return listing().empty(); })) << "the keep-all button's click was lost";
    last = shot();
    save_screenshot(last.rgba, last.width, last.height, dir_ / "slow-keep-all.png");
    EXPECT_EQ(names_in("rejected").size(), 1u);
}

TEST_F(ClicksEndToEnd, OnASlowFolderViewSwitchesAndTheTopBarsButtonsWaitTheirTurn) { presses_on_a_slow_folder(); }

TEST_F(ClicksEndToEnd, UnderAWindowManagerOnASlowFolderViewSwitchesAndTheTopBarsButtonsWaitTheirTurn) {
    start_window_manager();
    if (HasFatalFailure()) return;
    presses_on_a_slow_folder();
}
