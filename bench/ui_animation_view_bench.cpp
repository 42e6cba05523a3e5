// Animations coming into view in the grid, in the real window (run it under Xvfb): the real App
// with its engine and decode workers opens, in turn, a folder holding a GIF of 10,000 frames of
// 1 x 1 pixels scattered over a 20 x 20 screen (about 250 KB, within every budget), one holding an
// ordinary 320 x 240 GIF of 600 frames, and the peer, one holding a camera-like 24 MP JPEG, while a
// ticker asks for a new frame in every frame. For each opening it takes the longest gap between two
// frames from the folder's opening until its picture is in (an animation: all its frames) and for
// a second after; each GIF's beside the still's of the same round, as a ratio; and how long after
// the opening the picture was in.
//
// Each folder is opened once before the rounds, so that every round finds the thumbnails in the
// disk cache alike. Usage:
//   ui_animation_view_bench [rounds, default 3]
// Times are taken at the end of the frame's update, before it is rendered and swapped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app.hpp"
#include "bench_app.hpp"
#include "bench_gif.hpp"
#include "bench_jpeg.hpp"
#include "engine_link.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "window/run_window.hpp"

using namespace tolvanex;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr auto after_loaded = std::chrono::seconds(1);
constexpr auto give_up = std::chrono::seconds(60);

double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? NAN : values[values.size() / 2];
}

struct Case {
    const char* name;
    fs::path folder;
    bool animated;
    std::vector<double> gap_ms;     // per round
    std::vector<double> loaded_ms;  // from the opening, per round
};

class Driver final : public WindowApp {
public:
    Driver(std::unique_ptr<App> app, std::vector<Case>& cases, int rounds)
        : app_(std::move(app)), cases_(cases), visits_(static_cast<int>(cases.size()) * (rounds + 1)) {}
    ~Driver() override { drop_app(std::move(app_)); }

    void filter_input(WindowContext& context, std::vector<InputEvent>& raw) override {
        filter_frame_input(*app_, context, raw);
    }

    void update(WindowContext& context) override {
        update_frame(*app_, context);
        const BenchClock::time_point now = BenchClock::now();
        if (last_frame_ && opened_at_) longest_ = std::max(longest_, now - *last_frame_);
        last_frame_ = now;
        step(context, now);
        context.request_repaint();  // the ticker
    }

    void save_on_exit() override {}

private:
    Case& current() { return cases_[static_cast<std::size_t>(visit_) % cases_.size()]; }

    // The folder's one picture is in: the listing, and nothing of it left to decode or upload.
    bool loaded() {
        const TextureManager& textures = app_->texture_manager;
        if (app_->busy || !app_->final_order || app_->photos.size() != 1 || !textures.requested().empty()) return false;
        return current().animated ? textures.animations_loaded() > 0 : textures.uploads() > 0;
    }

    void step(WindowContext& context, BenchClock::time_point now) {
        if (!opened_at_) {
            // The App opens the first folder itself; the others once it is free.
            if (visit_ > 0) {
                if (app_->busy) return;
                request_open_folder(*app_, current().folder);
            }
            opened_at_ = now;
            longest_ = {};
            return;
        }
        if (!loaded_at_ && loaded() && app_->photos.front().files.front().parent_path() == current().folder) loaded_at_ = now;
        const bool timed_out = now - *opened_at_ > give_up;
        if (!timed_out && (!loaded_at_ || now - *loaded_at_ < after_loaded)) return;
        // The first opening of each folder only fills the disk cache.
        if (visit_ >= static_cast<int>(cases_.size())) {
            current().gap_ms.push_back(timed_out ? NAN : ms(longest_));
            current().loaded_ms.push_back(timed_out ? NAN : ms(*loaded_at_ - *opened_at_));
        }
        opened_at_.reset();
        loaded_at_.reset();
        if (++visit_ == visits_) context.send(CloseCommand{});
    }

    std::unique_ptr<App> app_;
    std::vector<Case>& cases_;
    int visits_;
    int visit_ = 0;
    std::optional<BenchClock::time_point> last_frame_;
    std::optional<BenchClock::time_point> opened_at_;
    std::optional<BenchClock::time_point> loaded_at_;
    BenchClock::duration longest_{};
};

}  // namespace

int run_bench(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run it under Xvfb\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 3;
    tolvanex::testing::TempDir dir;
    const fs::path still = dir / "still", tiny = dir / "tiny", ordinary = dir / "ordinary";
    for (const fs::path& folder : {still, tiny, ordinary}) fs::create_directories(folder);
    const std::string jpeg = bench::camera_jpeg(7);
    std::ofstream(still / "DSC_1000.JPG", std::ios::binary).write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    bench::write_gif(tiny / "tiny.gif", 20, 20, 10'000, 1, DISPOSE_DO_NOT, true);
    bench::write_ordinary_gif(ordinary / "clip.gif", 320, 240, 600);
    std::printf("GIF of 10,000 frames: %ju bytes; of 600 frames of 320 x 240: %ju bytes\n",
                static_cast<std::uintmax_t>(fs::file_size(tiny / "tiny.gif")),
                static_cast<std::uintmax_t>(fs::file_size(ordinary / "clip.gif")));

    std::vector<Case> cases = {{"still (24 MP JPEG)", still, false, {}, {}},
                               {"GIF of 10,000 frames", tiny, true, {}, {}},
                               {"GIF of 600 frames, 320 x 240", ordinary, true, {}, {}}};
    tolvanex::testing::TempDir probe;
    const tolvanex::testing::ScopedEnv desktop_cache("XDG_CACHE_HOME", (probe / "desktop-cache").string());
    const int status = bench::run_app_window("Tolvanex animation view", 1240.0f, 820.0f, still, probe.path(),
                                             [&](std::unique_ptr<App> app) {
                                                 return std::make_unique<Driver>(std::move(app), cases, rounds);
                                             });
    if (status != 0) return status;

    std::printf("longest gap between two frames while the folder's picture comes into view, ms, per round:\n");
    for (const Case& c : cases) {
        std::printf("  %-30s", c.name);
        for (const double gap : c.gap_ms) std::printf(" %7.1f", gap);
        std::printf("   median %7.1f; in after median %.0f ms\n", median(c.gap_ms), median(c.loaded_ms));
    }
    for (std::size_t i = 1; i < cases.size(); ++i) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < cases[i].gap_ms.size() && r < cases[0].gap_ms.size(); ++r) {
            ratios.push_back(cases[i].gap_ms[r] / cases[0].gap_ms[r]);
        }
        std::printf("%s beside the still: ", cases[i].name);
        for (const double ratio : ratios) std::printf(" %.2fx", ratio);
        std::printf("   median %.2fx (target at most 1.5x)\n", median(ratios));
    }
    return 0;
}

int main(int argc, char** argv) { bench::leave(run_bench(argc, argv)); }
