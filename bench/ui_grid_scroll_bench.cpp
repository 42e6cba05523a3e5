// A fast wheel scroll through a folder seen for the first time, in the real window (run it under
// Xvfb): the real App with its engine and decode workers opens a folder of camera-like JPEGs whose
// files are not in the page cache (dropped, or each file advised out) and whose thumbnails are in
// no cache, then turns the wheel at 19 steps a second for a while. It reports the share of the
// grid's cell area that shows a picture, over the frames of the scroll, and the time from the last
// wheel step until every cell on screen shows one, and the frames' times during the scroll. The
// floor, measured in the same run once the window is closed: as many threads as the decode workers
// reading cold files and decoding them with bare TurboJPEG at 1/8 scale, the least a 256-pixel
// picture of a JPEG costs; the photos they take in a second beside the photos the scroll brings on
// screen in a second bound the share any decode order can reach.
//
// The folder is made once and kept in the temporary folder for later runs. Usage:
//   ui_grid_scroll_bench [photos, default 1000] [megapixels: 12 or 24, default 12] [seconds of scroll, default 6]
// A scroll of 6 s passes about 800 photos, so that 1000 never let it reach the end, where the view
// stands still and fills. Times are taken at the end of the frame's update, before it is rendered
// and swapped. Beside the program's own count, the same two figures are counted at the glass, from
// the X server's image of the screen every 50 ms (the window at the screen's top left corner):
// the picture tiles during the scroll over those of the filled screen at the end, and the time
// from the last step until 97 % of them show. A gap between the two counts is time that a picture
// the program holds takes to reach the screen.

#include <fcntl.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench_app.hpp"
#include "glass_screen.hpp"
#include "engine/catalog.hpp"
#include "layout.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"
#include "window/run_window.hpp"

using namespace tolvanex;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr double steps_per_second = 19.0;

double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Out of the page cache: all of it where this process may, else each file.
const char* make_cold(const std::vector<fs::path>& files) {
    ::sync();
    if (std::ofstream drop("/proc/sys/vm/drop_caches"); drop && (drop << "3\n") && drop.flush()) return "page cache dropped";
    for (const fs::path& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return "files advised out of the page cache";
}

// Photos read cold and decoded at 1/8 scale a second by as many threads as the decode workers:
// about the most they can take in.
double cold_reads_per_second(const std::vector<fs::path>& files, std::size_t threads) {
    const std::vector<fs::path> sample(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(files.size(), 80)));
    make_cold(sample);
    const auto start = BenchClock::now();
    std::vector<std::thread> readers;
    for (std::size_t t = 0; t < threads; ++t) {
        readers.emplace_back([&, t] {
            for (std::size_t i = t; i < sample.size(); i += threads) bench::bare_decode(sample[i], true);
        });
    }
    for (std::thread& reader : readers) reader.join();
    return sample.size() / std::chrono::duration<double>(BenchClock::now() - start).count();
}

// What the scroll leaves for the report beside the floor.
struct Figures {
    double shown_rate = 0;  // photos a second that came on screen
    std::size_t missing_at_stop = 0;
    std::optional<double> fill_ms;
};

// The screen's picture tiles every 50 ms on a thread of its own, from the first wheel step on.
class GlassSampler {
public:
    struct Sample {
        BenchClock::time_point at;
        int pictures;
    };

    void start() {
        thread_ = std::thread([this] {
            Display* display = XOpenDisplay(nullptr);
            if (display == nullptr) return;
            {
                bench::ScreenReader reader(display);
                while (!stop_) {
                    const auto at = BenchClock::now();
                    const int pictures = reader.picture_tiles();
                    std::lock_guard lock(mutex_);
                    samples_.push_back({at, pictures});
                    std::this_thread::sleep_until(at + std::chrono::milliseconds(50));
                }
            }
            XCloseDisplay(display);
        });
    }
    std::vector<Sample> finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return samples_;
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Sample> samples_;
};

class Driver final : public WindowApp {
public:
    Driver(std::unique_ptr<App> app, std::size_t photos, double seconds, Figures& figures)
        : app_(std::move(app)), photos_(photos), steps_(static_cast<int>(seconds * steps_per_second)),
          figures_(figures) {}
    ~Driver() override { drop_app(std::move(app_)); }

    void filter_input(WindowContext& context, std::vector<InputEvent>& raw) override {
        filter_frame_input(*app_, context, raw);
        // Every step that is due, several in one frame when frames are slow: the pace is the hand's.
        while (phase_ == Phase::scrolling && BenchClock::now() >= next_step_ && taken_ < steps_) {
            if (taken_ == 0) {
                raw.push_back(PointerMoved{600.0f, 500.0f});
                glass_.start();
                first_step_ = BenchClock::now();
            }
            raw.push_back(WheelEvent{WheelUnit::line, 0.0f, -1.0f, {}});
            last_step_ = BenchClock::now();
            next_step_ += std::chrono::duration_cast<BenchClock::duration>(std::chrono::duration<double>(1.0 / steps_per_second));
            ++taken_;
        }
    }

    void update(WindowContext& context) override {
        update_frame(*app_, context);
        const BenchClock::time_point now = BenchClock::now();
        switch (phase_) {
        case Phase::listing:
            if (app_->photos.size() != photos_ || app_->busy || !app_->final_order) break;
            phase_ = Phase::scrolling;
            next_step_ = now + std::chrono::milliseconds(300);
            break;
        case Phase::scrolling: {
            if (taken_ == 0) break;
            const double shown = shown_share(context);
            // Weighted by the frame's time, so that slow frames count for what they show.
            shown_time_ += shown * ms(now - last_frame_);
            frame_time_ += ms(now - last_frame_);
            frames_.push_back(ms(now - last_frame_));
            if (taken_ == steps_) {
                phase_ = Phase::filling;
                scrolled_ = app_->scroll_offset;
                passed_ = visible_rows(app_->grid_layout, 0, scrolled_ + ImGui::GetIO().DisplaySize.y).end;
                uploads_ = app_->texture_manager.uploads();
                shown_share(context, &figures_.missing_at_stop);
            }
            break;
        }
        case Phase::filling:
            if (shown_share(context) >= 1.0) {
                fill_ms_ = ms(now - last_step_);
                phase_ = Phase::settling;
                filled_at_ = now;
            } else if (now - last_step_ > std::chrono::seconds(20)) {
                phase_ = Phase::settling;
                filled_at_ = now;
            }
            break;
        case Phase::settling:
            // The filled screen, as the glass sees it, is the reference of its count.
            if (now - filled_at_ > std::chrono::milliseconds(600)) {
                phase_ = Phase::done;
                context.send(CloseCommand{});
            }
            break;
        case Phase::done: break;
        }
        last_frame_ = now;
        if (phase_ == Phase::scrolling) context.request_repaint_after(std::max(next_step_ - now, BenchClock::duration::zero()));
        if (phase_ == Phase::filling || phase_ == Phase::settling) context.request_repaint_after(std::chrono::milliseconds(5));
    }

    // Photos that came on screen per second of the scroll.
    double photos_per_second() const {
        std::size_t reached = 0;
        const GridLayout& layout = app_->grid_layout;
        if (passed_ > 0 && passed_ <= layout.rows.size()) reached = layout.rows[passed_ - 1].second;
        return frame_time_ > 0 ? reached / (frame_time_ / 1000.0) : 0.0;
    }

    void save_on_exit() override {
        std::printf("scroll of %d wheel steps at %.0f a second over %zu photos: %.0f %% of the cell area showed "
                    "pictures (over %.0f ms of frames)\n",
                    taken_, steps_per_second, photos_, frame_time_ > 0 ? 100.0 * shown_time_ / frame_time_ : 0.0,
                    frame_time_);
        std::printf("  %.0f points scrolled, %zu rows of %zu reached, %llu images uploaded meanwhile\n", scrolled_, passed_,
                    app_->grid_layout.rows.size(), static_cast<unsigned long long>(uploads_));
        figures_.shown_rate = photos_per_second();
        figures_.fill_ms = fill_ms_;
        std::printf("  %.0f photos came on screen a second\n", figures_.shown_rate);
        if (!frames_.empty()) {
            std::ranges::sort(frames_);
            std::printf("  frames during the scroll: median %.1f ms, 95th percentile %.1f ms, longest %.1f ms\n",
                        frames_[frames_.size() / 2], frames_[frames_.size() * 95 / 100], frames_.back());
        }
        if (fill_ms_) {
            std::printf("last screen filled %.0f ms after the last wheel step\n", *fill_ms_);
        } else {
            std::printf("last screen not filled within 20 s\n");
        }
        report_glass();
    }

private:
    enum class Phase { listing, scrolling, filling, settling, done };

    // The glass's figures beside the program's own.
    void report_glass() {
        const std::vector<GlassSampler::Sample> samples = glass_.finish();
        if (samples.empty()) {
            std::printf("at the glass: no screen read (no X server to read)\n");
            return;
        }
        std::vector<int> last;
        for (const auto& sample : samples) {
            if (sample.at >= samples.back().at - std::chrono::milliseconds(300)) last.push_back(sample.pictures);
        }
        std::ranges::sort(last);
        const double filled = last[last.size() / 2];
        double sum = 0;
        int n = 0;
        std::optional<double> fill;
        for (const auto& sample : samples) {
            if (sample.at >= first_step_ && sample.at <= last_step_) {
                sum += filled > 0 ? sample.pictures / filled : 0;
                ++n;
            }
            if (sample.at >= last_step_ && !fill && sample.pictures >= 0.97 * filled) fill = ms(sample.at - last_step_);
        }
        std::printf("at the glass: %.0f %% of a filled screen's pictures showed during the scroll (%d screens read); ",
                    n > 0 ? 100.0 * sum / n : 0.0, n);
        if (fill) {
            std::printf("97 %% of them %.0f ms after the last wheel step\n", *fill);
        } else {
            std::printf("97 %% of them never\n");
        }
    }

    // The share of the cells' area within the grid's view that shows a picture in this frame;
    // `missing` counts the cells without one.
    double shown_share(WindowContext&, std::size_t* missing = nullptr) {
        const GridLayout& layout = app_->grid_layout;
        const float top = app_->scroll_offset, bottom = top + ImGui::GetIO().DisplaySize.y;
        const VisibleRows rows = visible_rows(layout, top, bottom);
        double total = 0, shown = 0;
        for (std::size_t r = rows.first; r < rows.end; ++r) {
            for (std::size_t k = layout.rows[r].first; k < layout.rows[r].second && k < app_->photos.size(); ++k) {
                const Rect& cell = layout.rects[k];
                const double area = std::max(0.0f, std::min(cell.y1, bottom) - std::max(cell.y0, top)) * cell.width();
                total += area;
                const fs::path& file = primary_file(app_->photos[k], false);
                const bool picture = std::ranges::any_of(app_->texture_manager.wanted(), [&](const ImageKey& key) {
                    return key.path() == file && app_->texture_manager.lookup_image(key).has_value();
                });
                if (picture) shown += area;
                if (!picture && area > 0 && missing) ++*missing;
            }
        }
        return total > 0 ? shown / total : 1.0;
    }

    std::unique_ptr<App> app_;
    std::size_t photos_;
    int steps_;
    int taken_ = 0;
    Phase phase_ = Phase::listing;
    BenchClock::time_point next_step_;
    BenchClock::time_point last_step_;
    BenchClock::time_point first_step_;
    BenchClock::time_point filled_at_;
    GlassSampler glass_;
    BenchClock::time_point last_frame_ = BenchClock::now();
    double shown_time_ = 0;
    double frame_time_ = 0;
    std::vector<double> frames_;  // each frame's time during the scroll, in ms
    std::optional<double> fill_ms_;
    float scrolled_ = 0;
    std::size_t passed_ = 0;
    std::uint64_t uploads_ = 0;
    Figures& figures_;
};

}  // namespace

int run_bench(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run it under Xvfb\n");
        return 1;
    }
    const int count = argc > 1 ? std::max(std::atoi(argv[1]), 50) : 1000;
    const int megapixels = argc > 2 ? std::atoi(argv[2]) : 12;
    const double seconds = argc > 3 ? std::max(std::atof(argv[3]), 1.0) : 6.0;
    const bool large = megapixels >= 24;
    const std::vector<fs::path> files = bench::camera_folder(
        "tolvanex-scroll-bench-" + std::to_string(count) + "-" + std::to_string(large ? 24 : 12), "IMG_", count,
        large ? 6000 : 4000, large ? 4000 : 3000);

    tolvanex::testing::TempDir probe;
    const tolvanex::testing::ScopedEnv desktop_cache("XDG_CACHE_HOME", (probe / "desktop-cache").string());
    std::printf("%s\n", make_cold(files));

    Figures figures;
    const int status = bench::run_app_window("Tolvanex grid scroll", 1920.0f, 1080.0f, files.front().parent_path(),
                                             probe.path(), [&](std::unique_ptr<App> app) {
                                                 return std::make_unique<Driver>(std::move(app), files.size(), seconds,
                                                                                 figures);
                                             });
    const int workers = decode_worker_count();
    const double reads = cold_reads_per_second(files, static_cast<std::size_t>(workers));
    const double rate = figures.shown_rate;
    std::printf("floor: %d threads read and decode %.1f cold photos a second at 1/8 scale; beside %.1f photos a second coming on screen, "
                "any order can show at most about %.0f %%\n",
                workers, reads, rate, rate > 0 ? std::min(100.0, 100.0 * reads / rate) : 100.0);
    if (figures.fill_ms && figures.missing_at_stop > 0) {
        const double floor_ms = 1000.0 * static_cast<double>(figures.missing_at_stop) / reads;
        std::printf("last screen: %zu photos missing at the last step, filled in %.0f ms, %.2fx the floor's %.0f ms\n",
                    figures.missing_at_stop, *figures.fill_ms, *figures.fill_ms / floor_ms, floor_ms);
    }
    return status;
}

int main(int argc, char** argv) { bench::leave(run_bench(argc, argv)); }
