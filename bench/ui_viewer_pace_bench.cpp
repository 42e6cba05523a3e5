// The viewer at culling pace, in the real window (run it under Xvfb): the real App with its engine
// and decode workers steps through a folder of 24 MP camera-like JPEGs (capture times, every
// fourth one turned by Orientation 6) whose thumbnails are in the disk cache, pressing the right
// arrow at 2 and then at 4 presses a second. For each step it reports the time from the key to the
// frame that shows an image at least as large as the fitted area, and it counts the frames that
// show the blank "Loading" screen. Then Z on photos whose full image was never asked for, plain and
// turned: the time until the 100 % view is settled (the part on screen is sharp: the centre square
// or the full image is drawn) and until the full image is in, each beside a bare TurboJPEG full
// decode of the same file in the same run, the floor. Back to fit, it counts the frames that show
// the blank "Loading" screen or the thumbnail instead of the screen image.
//
// The folder is made once and kept in the temporary folder for later runs. Usage:
//   ui_viewer_pace_bench [steps per pace, default 20]
// Times are taken at the end of the frame's update, before it is rendered and swapped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench_app.hpp"
#include "bench_jpeg.hpp"
#include "engine/catalog.hpp"
#include "image/thumbnail_cache.hpp"
#include "paint_image.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "window/run_window.hpp"

using namespace tolvanex;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr int z_checks = 10;
// Photos apart: at 100 % the neighbours' full images are loaded ahead. Not a multiple of 4, so
// that some of the photos are turned.
constexpr std::size_t z_spacing = 5;

bool turned(std::size_t index) { return index % 4 == 3; }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The grid's thumbnails into the App's disk cache, as an earlier visit of the folder left them.
void cache_thumbnails(const fs::path& cache_dir, const std::vector<fs::path>& files) {
    ThumbnailCache cache(cache_dir);
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (std::size_t i = t; i < files.size(); i += 4) static_cast<void>(cached_thumbnail(cache, files[i], 256));
        });
    }
    for (std::thread& worker : workers) worker.join();
}

struct Run {
    const char* name;
    std::size_t first;    // the photo shown before the first step
    BenchClock::duration period;
    std::vector<double> step_ms;  // per step; missing when the next key came first
    int unsharp_steps = 0;        // steps not sharp before the next key
    int blank_frames = 0;
};

// Drives the App like a person at a fixed pace; everything else is the App's own frame.
class Driver final : public WindowApp {
public:
    Driver(std::unique_ptr<App> app, std::size_t photos, int steps, std::vector<double> floor_ms)
        : app_(std::move(app)), photos_(photos), steps_(steps), floor_ms_(std::move(floor_ms)) {
        const auto half = BenchClock::duration(std::chrono::milliseconds(500));
        const auto quarter = BenchClock::duration(std::chrono::milliseconds(250));
        runs_.push_back(Run{"2 presses a second", 0, half, {}, 0, 0});
        runs_.push_back(Run{"4 presses a second", static_cast<std::size_t>(steps) + 1, quarter, {}, 0, 0});
    }
    ~Driver() override { drop_app(std::move(app_)); }

    void filter_input(WindowContext& context, std::vector<InputEvent>& raw) override {
        filter_frame_input(*app_, context, raw);
        if (key_due_ && BenchClock::now() >= *key_due_) {
            raw.push_back(key_event(key_, true, {}));
            raw.push_back(key_event(key_, false, {}));
            key_sent_ = *key_due_;
            key_due_.reset();
        }
    }

    void update(WindowContext& context) override {
        update_frame(*app_, context);
        const BenchClock::time_point now = BenchClock::now();
        step(context, now);
        if (key_due_) context.request_repaint_after(std::max(*key_due_ - now, BenchClock::duration::zero()));
        if (wait_until_) context.request_repaint_after(std::max(*wait_until_ - now, BenchClock::duration::zero()));
        if (phase_ == Phase::stepping) {
            context.request_repaint_after(std::max(next_key_ - now, BenchClock::duration::zero()));
        }
    }

    // The window closes: the figures.
    void save_on_exit() override { report(); }

    void report() const {
        for (const Run& run : runs_) {
            std::vector<double> sorted = run.step_ms;
            std::ranges::sort(sorted);
            std::printf("%s: %zu of %d steps sharp before the next key", run.name, sorted.size(), steps_);
            if (!sorted.empty()) {
                std::printf(", median %.1f ms, max %.1f ms", sorted[sorted.size() / 2], sorted.back());
            }
            std::printf(", blank frames %d\n  steps:", run.blank_frames);
            for (const double t : run.step_ms) std::printf(" %.0f", t);
            std::printf("\n");
        }
        if (first_sharp_) {
            std::printf("screen image asked for at %u pixels, drawn from %.0f x %.0f\n", first_sharp_->side,
                        first_sharp_->size.width, first_sharp_->size.height);
        }
        for (const bool turn : {false, true}) {
            std::vector<double> settled, full, floor;
            for (std::size_t i = 0; i < z_settled_ms_.size(); ++i) {
                if (turned(z_index(i)) != turn) continue;
                settled.push_back(z_settled_ms_[i]);
                full.push_back(z_full_ms_[i]);
                floor.push_back(floor_ms_[i]);
            }
            const double base = median(floor);
            std::printf("Z on %zu %s photos: settled median %.0f ms (%.2fx the floor), full image in median %.0f ms "
                        "(%.2fx); floor, a bare full decode: median %.0f ms\n  settled:",
                        settled.size(), turn ? "turned (Orientation 6)" : "upright", median(settled),
                        median(settled) / base, median(full), median(full) / base, base);
            for (const double t : settled) std::printf(" %.0f", t);
            std::printf("\n  full:");
            for (const double t : full) std::printf(" %.0f", t);
            std::printf("\n  floor:");
            for (const double t : floor) std::printf(" %.0f", t);
            std::printf("\n");
        }
        std::printf("back to fit: %d blank and %d soft frames\n", back_blank_frames_, back_soft_frames_);
    }

    // The listing index of the photo of the `i`th Z.
    std::size_t z_index(std::size_t i) const { return z_first() + z_spacing * i; }

private:
    enum class Phase { listing, settle, stepping, z_settle, z_wait, z_back, done };

    void press(Key key, BenchClock::time_point at) {
        key_ = key;
        key_due_ = at;
    }

    // The photo's image for the screen is drawn in this frame, and it is no smaller than the
    // fitted area: the viewer asked for it in this frame, and it was loaded before the drawing.
    bool shows_sharp() {
        const fs::path& file = primary_file(app_->photos[app_->selected], false);
        for (const ImageKey& key : app_->texture_manager.wanted()) {
            if (!key.for_screen() || key.path() != file) continue;
            const auto image = app_->texture_manager.lookup_image(key);
            if (!image) return false;
            const DisplaySize size = image_size(*image);
            if (std::max(size.width, size.height) < static_cast<float>(key.size())) return false;
            if (!first_sharp_) first_sharp_ = {key.size(), size};
            return true;
        }
        return false;
    }

    bool shows_blank() {
        const fs::path& file = primary_file(app_->photos[app_->selected], false);
        if (app_->texture_manager.lookup_image(ImageKey(file, thumbnail_size))) return false;
        return !std::ranges::any_of(app_->texture_manager.wanted(), [&](const ImageKey& key) {
            return key.path() == file && app_->texture_manager.lookup_image(key).has_value();
        });
    }

    void step(WindowContext& context, BenchClock::time_point now) {
        switch (phase_) {
        case Phase::listing:
            if (app_->photos.size() != photos_ || app_->busy || !app_->final_order) return;
            app_->selected = runs_[0].first;
            press(Key::Enter, now);
            settle(now, std::chrono::seconds(3));
            return;
        case Phase::settle:
            if (now < *wait_until_) return;
            wait_until_.reset();
            phase_ = Phase::stepping;
            taken_ = 0;
            target_ = runs_[run_].first;
            next_key_ = now;
            return;
        case Phase::stepping: return stepping(now);
        case Phase::z_settle:
            // Z from the sharp fitted photo, as a person presses it: back to fit has it to show.
            if (now < *wait_until_ || (!shows_sharp() && now < *wait_until_ + std::chrono::seconds(10))) return;
            wait_until_.reset();
            press(Key::Z, now);
            phase_ = Phase::z_wait;
            return;
        case Phase::z_wait: {
            if (!app_->native_zoom) return;
            const fs::path& file = primary_file(app_->photos[app_->selected], true);
            const bool full = app_->texture_manager.lookup_image(ImageKey(file, native_size)).has_value();
            const bool centre = std::ranges::any_of(app_->texture_manager.wanted(), [&](const ImageKey& key) {
                return key.use() == ImageUse::centre && key.path() == file &&
                       app_->texture_manager.lookup_image(key).has_value();
            });
            if ((full || centre) && !settled_) settled_ = ms(now - key_sent_);
            const bool timed_out = now - key_sent_ > std::chrono::seconds(10);
            if (!full && !timed_out) return;
            z_settled_ms_.push_back(settled_.value_or(NAN));
            z_full_ms_.push_back(full ? ms(now - key_sent_) : NAN);
            settled_.reset();
            press(Key::Z, now);  // back to fit
            phase_ = Phase::z_back;
            return;
        }
        case Phase::z_back: {
            if (app_->native_zoom || key_due_) return;
            // The frames until the screen image is drawn again.
            if (!shows_sharp()) {
                if (shows_blank()) {
                    ++back_blank_frames_;
                } else {
                    ++back_soft_frames_;
                }
                if (now - key_sent_ < std::chrono::seconds(5)) return;
            }
            if (++z_done_ == z_checks) {
                phase_ = Phase::done;
                context.send(CloseCommand{});
                return;
            }
            app_->selected = z_index(static_cast<std::size_t>(z_done_));
            settle(now, std::chrono::milliseconds(1500), Phase::z_settle);
            return;
        }
        case Phase::done: return;
        }
    }

    void stepping(BenchClock::time_point now) {
        Run& run = runs_[run_];
        const bool landed = taken_ > 0 && app_->selected == target_ && !key_due_;
        if (landed && measuring_) {
            if (shows_sharp()) {
                run.step_ms.push_back(ms(now - key_sent_));
                measuring_ = false;
            } else if (shows_blank()) {
                ++run.blank_frames;
            }
        }
        if (now < next_key_ || key_due_) return;
        if (measuring_) ++run.unsharp_steps;
        if (taken_ == steps_) {
            measuring_ = false;
            if (++run_ < runs_.size()) {
                app_->selected = runs_[run_].first;
                settle(now, std::chrono::seconds(3));
            } else {
                app_->selected = z_first();
                settle(now, std::chrono::milliseconds(1500), Phase::z_settle);
            }
            return;
        }
        press(Key::ArrowRight, next_key_);
        ++taken_;
        ++target_;
        measuring_ = true;
        next_key_ += run.period;
    }

    void settle(BenchClock::time_point now, BenchClock::duration wait, Phase next = Phase::settle) {
        wait_until_ = now + wait;
        phase_ = next;
    }

    std::size_t z_first() const { return 2 * static_cast<std::size_t>(steps_) + 2; }

    std::unique_ptr<App> app_;
    std::size_t photos_;
    int steps_;
    std::vector<Run> runs_;
    std::size_t run_ = 0;
    Phase phase_ = Phase::listing;
    std::optional<BenchClock::time_point> wait_until_;
    std::optional<BenchClock::time_point> key_due_;
    BenchClock::time_point key_sent_;
    BenchClock::time_point next_key_;
    Key key_ = Key::ArrowRight;
    int taken_ = 0;
    std::size_t target_ = 0;
    bool measuring_ = false;
    std::vector<double> floor_ms_;  // per Z photo
    std::vector<double> z_settled_ms_;
    std::vector<double> z_full_ms_;
    std::optional<double> settled_;
    int back_blank_frames_ = 0;
    int back_soft_frames_ = 0;
    int z_done_ = 0;
    struct Sharp {
        std::uint32_t side;
        DisplaySize size;
    };
    std::optional<Sharp> first_sharp_;
};

}  // namespace

int run_bench(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run it under Xvfb\n");
        return 1;
    }
    const int steps = argc > 1 ? std::max(std::atoi(argv[1]), 1) : 20;
    const int count = 2 * steps + 2 + z_checks * static_cast<int>(z_spacing) + 2;
    const std::vector<fs::path> files =
        bench::camera_folder("tolvanex-viewer-bench-" + std::to_string(count), "DSC_", count);

    tolvanex::testing::TempDir probe;
    const tolvanex::testing::ScopedEnv desktop_cache("XDG_CACHE_HOME", (probe / "desktop-cache").string());
    cache_thumbnails(probe / "cache" / "v2", files);

    // The floor: libjpeg-turbo alone on each Z photo, the best of three, read from the page cache
    // as the App reads it.
    std::vector<double> floor_ms;
    for (int i = 0; i < z_checks; ++i) {
        const fs::path& file = files[2 * static_cast<std::size_t>(steps) + 2 + z_spacing * static_cast<std::size_t>(i)];
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
            const auto start = BenchClock::now();
            bench::bare_decode(file, false);
            best = std::min(best, ms(BenchClock::now() - start));
        }
        floor_ms.push_back(best);
    }

    return bench::run_app_window("Tolvanex viewer pace", 1240.0f, 820.0f, files.front().parent_path(), probe.path(),
                                 [&](std::unique_ptr<App> app) {
                                     return std::make_unique<Driver>(std::move(app), files.size(), steps, floor_ms);
                                 });
}

int main(int argc, char** argv) { bench::leave(run_bench(argc, argv)); }
