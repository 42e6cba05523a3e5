// Z at the glass, in the real window (run it under Xvfb), with the real App, its engine and its
// decode workers. Two runs, by the first argument:
//
//   raw    Z on 24 MP raw files whose full image is their embedded full-size JPEG preview (no raw
//          decoder knows them), alone and beside their JPEG, every third one turned by
//          Orientation 6. For each: the time from the key until the 100 % view is settled (the
//          part on screen is sharp and up: the raw file's centre square or full image is loaded),
//          until the full image is in, and whether the picture drawn meanwhile changed its
//          geometry; beside a bare TurboJPEG decode of the same embedded JPEG, the floor.
//   pan    Z on 24 MP JPEGs, then a pan that starts at once and goes on for 2.5 s, through the
//          arrival of the centre square and of the full image: the longest frame, beside the
//          longest frame of the same pan over the loaded photo when nothing is arriving, the
//          floor. Meant for a 3840 x 2160 screen (Xvfb -screen 0 3840x2160x24).
//
// The viewer goes full screen, so the screen's size is the view's. The folders are made once in
// the temporary folder and kept. Usage: ui_viewer_zoom_bench raw|pan [Z presses, default 6]; Z is
// pressed on every fourth photo.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app.hpp"
#include "bench_app.hpp"
#include "bench_jpeg.hpp"
#include "engine/catalog.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "viewer_geometry.hpp"
#include "viewer_pictures.hpp"
#include "window/run_window.hpp"

using namespace tolvanex;
using BenchClock = std::chrono::steady_clock;

namespace {

double ms(BenchClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

bool turned(std::size_t index) { return index % 3 == 2; }

// Photos apart: at 100 % the neighbours' full images are loaded ahead, and one that is in already
// measures nothing. Two at once for the raw files, whose kinds alternate.
constexpr std::size_t z_spacing = 4;

// A raw file as a camera writes one that no raw decoder here knows: a TIFF structure whose IFD0
// holds the orientation and points to the full-size JPEG preview that follows it.
std::string raw_with_preview(const std::string& jpeg, unsigned orientation) {
    using bench::le16;
    using bench::le32;
    const unsigned ifd = 8, entries = 3, jpeg_at = ifd + 2 + entries * 12 + 4;
    std::string tiff = std::string("II*\0", 4) + le32(ifd) + le16(entries);
    tiff += le16(0x0112) + le16(3) + le32(1) + le16(orientation) + le16(0);
    tiff += le16(0x0201) + le16(4) + le32(1) + le32(jpeg_at);
    tiff += le16(0x0202) + le16(4) + le32(1) + le32(static_cast<unsigned>(jpeg.size()));
    tiff += le32(0);
    return tiff + jpeg;
}
constexpr std::size_t preview_offset = 8 + 2 + 3 * 12 + 4;

void write(const fs::path& path, const std::string& bytes) {
    const fs::path part = path.string() + ".part";
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::rename(part, path);
}

// `count` photos: the even ones a raw file alone, the odd ones a raw file beside its JPEG.
std::vector<std::vector<fs::path>> raw_folder(int count) {
    const fs::path folder = fs::temp_directory_path() / ("tolvanex-zoom-raw-" + std::to_string(count));
    std::vector<std::vector<fs::path>> photos;
    for (int i = 0; i < count; ++i) {
        const std::string stem = (i % 2 == 0 ? "RAW_" : "PAIR_") + std::to_string(1000 + i);
        std::vector<fs::path> files = {folder / (stem + ".DNG")};
        if (i % 2 == 1) files.push_back(folder / (stem + ".JPG"));
        photos.push_back(files);
    }
    if (std::ranges::all_of(photos, [](const auto& files) { return fs::exists(files.back()); })) return photos;
    fs::create_directories(folder);
    std::printf("making %d raw files in %s\n", count, folder.c_str());
    std::vector<std::thread> makers;
    for (int t = 0; t < 3; ++t) {
        makers.emplace_back([&, t] {
            for (int i = t; i < count; i += 3) {
                const auto index = static_cast<std::size_t>(i);
                const std::string jpeg = bench::camera_jpeg(static_cast<unsigned>(i));
                write(photos[index][0], raw_with_preview(jpeg, turned(index) ? 6 : 1));
                if (photos[index].size() > 1) {
                    std::string sibling = jpeg;
                    sibling.insert(2, bench::camera_exif(turned(index) ? 3 : 0, 2000));
                    write(photos[index][1], sibling);
                }
            }
        });
    }
    for (std::thread& maker : makers) maker.join();
    return photos;
}

// libjpeg-turbo alone on the raw file's embedded JPEG, the best of three.
double bare_preview_decode_ms(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes(fs::file_size(raw));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const fs::path jpeg = fs::temp_directory_path() / "tolvanex-zoom-floor.jpg";
    std::ofstream(jpeg, std::ios::binary)
        .write(bytes.data() + preview_offset, static_cast<std::streamsize>(bytes.size() - preview_offset));
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = BenchClock::now();
        bench::bare_decode(jpeg, false);
        best = std::min(best, ms(BenchClock::now() - start));
    }
    return best;
}

enum class Mode { raw, pan };

struct Zoom {
    std::size_t index = 0;
    bool pair = false;
    bool turned = false;
    double settled = NAN;
    double full = NAN;
    bool jumped = false;
    double floor = NAN;
    std::vector<double> loading_frames;  // pan: frame times while the photo loads
    std::vector<double> idle_frames;     // pan: the same pan over the loaded photo
    std::vector<double> loading_updates;  // pan: the App's part of those frames, uploads included
    std::vector<double> idle_updates;
};

class Driver final : public WindowApp {
public:
    Driver(std::unique_ptr<App> app, Mode mode, std::size_t photos, std::map<fs::path, double> floors)
        : app_(std::move(app)), mode_(mode), photos_(photos), floors_(std::move(floors)) {}
    ~Driver() override { drop_app(std::move(app_)); }

    void filter_input(WindowContext& context, std::vector<InputEvent>& raw) override {
        filter_frame_input(*app_, context, raw);
        for (InputEvent& event : due_) raw.push_back(std::move(event));
        due_.clear();
    }

    void update(WindowContext& context) override {
        const BenchClock::time_point began = BenchClock::now();
        update_frame(*app_, context);
        const BenchClock::time_point now = BenchClock::now();
        update_ms_ = ms(now - began);
        if (last_frame_) frame_ms_ = ms(now - *last_frame_);
        last_frame_ = now;
        display_ = ImGui::GetIO().DisplaySize;
        step(context, now);
        context.request_repaint();  // every frame is looked at, as a person's eye would
    }

    void save_on_exit() override { report(); }

private:
    enum class Phase { listing, fit, z_wait, pan_idle_wait, pan_idle, back, done };

    void press(Key key) {
        due_.push_back(key_event(key, true, {}));
        due_.push_back(key_event(key, false, {}));
    }

    const PhotoGroup& shown() const { return app_->photos[app_->selected]; }

    std::uint32_t screen_side(WindowContext& context) const {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        return screen_request_side(shown().aspect, 0, {size.x, size.y}, context.pixels_per_point());
    }

    bool fitted_sharp(WindowContext& context) {
        return app_->texture_manager.lookup_image(screen_key(primary_file(shown(), false), screen_side(context))).has_value();
    }

    // The geometry the viewer lays its stand-in out at: the centre's record, else the screen image's.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> laid_out(WindowContext& context) const {
        const fs::path& file = primary_file(shown(), true);
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const ImageKey centre(file, centre_request_side({size.x, size.y}, context.pixels_per_point()), ImageUse::centre);
        auto place = app_->texture_manager.placement(centre);
        if (!place) place = app_->texture_manager.placement(screen_key(primary_file(shown(), false), screen_side(context)));
        if (!place) return std::nullopt;
        return std::pair{place->full_width, place->full_height};
    }

    // Every point of the view shows the full image's own pixels, up on the GPU: the 100 % view is
    // settled. Read from what the viewer drew in this frame (it asks for nothing new).
    bool view_sharp(WindowContext& context) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        const Vec2 view{size.x, size.y};
        const ViewerScene scene{app_->photos, app_->rotations, app_->selected, true, app_->stepping_forward,
                                view, context.pixels_per_point(), app_->pan};
        const ViewerPictures pictures = load_viewer_pictures(app_->texture_manager, scene);
        if (pictures.layers.empty()) return false;
        const Vec2 display = viewer_display_size(pictures.full, 0, view, true, context.pixels_per_point());
        const Rect placed = viewer_image_rect(Rect{0, 0, view.x, view.y}, display, app_->pan);
        const Rect seen = screen_rect_part(placed, pictures.full, Rect{0, 0, view.x, view.y}, 0);
        const auto sharp_at = [&](float x, float y) {
            return std::ranges::any_of(pictures.layers, [&](const ViewerLayer& layer) {
                const bool own_pixels = layer.key.use() == ImageUse::centre || layer.key.use() == ImageUse::tile ||
                                        layer.key.size() == native_size;
                if (!own_pixels || !layer.part.contains(x, y)) return false;
                if (!layer.rows) return true;
                const float row = y - layer.part.y0;  // the full image's own pixels: a row a row
                return std::ranges::any_of(*layer.rows, [&](const RowSpan& span) { return row >= span.first && row < span.end; });
            });
        };
        for (int j = 0; j <= 8; ++j) {
            for (int i = 0; i <= 16; ++i) {
                const float x = std::fmin(seen.x0 + (seen.x1 - seen.x0) * static_cast<float>(i) / 16, seen.x1 - 1);
                const float y = std::fmin(seen.y0 + (seen.y1 - seen.y0) * static_cast<float>(j) / 8, seen.y1 - 1);
                if (!sharp_at(std::fmax(x, 0.0f), std::fmax(y, 0.0f))) return false;
            }
        }
        return true;
    }

    // A press, drags of 6 points a frame to the left, and the release after `length`.
    void drag_frame(BenchClock::time_point now, BenchClock::time_point began, BenchClock::duration length) {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        if (!dragging_) {
            pointer_ = {size.x / 2, size.y / 2};
            due_.push_back(PointerMoved{pointer_.x, pointer_.y});
            due_.push_back(ButtonEvent{PointerButton::primary, true, pointer_.x, pointer_.y, {}, now});
            dragging_ = true;
            return;
        }
        if (now - began >= length) {
            due_.push_back(ButtonEvent{PointerButton::primary, false, pointer_.x, pointer_.y, {}, now});
            dragging_ = false;
            return;
        }
        pointer_.x = std::max(pointer_.x - 6.0f, 10.0f);
        due_.push_back(PointerMoved{pointer_.x, pointer_.y});
    }

    void step(WindowContext& context, BenchClock::time_point now) {
        switch (phase_) {
        case Phase::listing:
            if (app_->photos.size() != photos_ || app_->busy || !app_->final_order) return;
            app_->selected = 0;
            press(Key::Enter);
            next_photo(now);
            return;
        case Phase::fit:
            // Z from the sharp fitted photo, the neighbours' decodes done, as a person presses it.
            if (!app_->viewer_open || now < wait_until_ || !fitted_sharp(context) ||
                !app_->texture_manager.requested().empty()) {
                return;
            }
            press(Key::Z);
            key_at_ = now;
            zoom_ = Zoom{};
            zoom_.index = app_->selected;
            zoom_.pair = shown().files.size() > 1;
            zoom_.turned = shown().aspect < 1.0f;
            geometry_.reset();
            geometry_seen_ = false;
            phase_ = Phase::z_wait;
            return;
        case Phase::z_wait: {
            if (!app_->native_zoom) return;
            const auto geometry = laid_out(context);
            if (geometry_seen_ && geometry != geometry_) zoom_.jumped = true;
            geometry_ = geometry;
            geometry_seen_ = true;
            const bool full = app_->texture_manager.lookup_image(ImageKey(primary_file(shown(), true), native_size)).has_value();
            if (std::isnan(zoom_.settled) && view_sharp(context)) zoom_.settled = ms(now - key_at_);
            if (std::isnan(zoom_.full) && full) zoom_.full = ms(now - key_at_);
            if (mode_ == Mode::pan) {
                if (dragging_) zoom_.loading_frames.push_back(frame_ms_);
                if (dragging_) zoom_.loading_updates.push_back(update_ms_);
                drag_frame(now, key_at_, std::chrono::milliseconds(2500));
                if (dragging_) return;
            }
            if (!full && now - key_at_ < std::chrono::seconds(15)) return;
            if (mode_ == Mode::pan) {
                phase_ = Phase::pan_idle_wait;
                return;
            }
            finish_zoom(now);
            return;
        }
        case Phase::pan_idle_wait:
            // Nothing arriving any more: the neighbours' full images are in as well.
            if (!app_->texture_manager.requested().empty() || app_->texture_manager.uploads_pending()) return;
            idle_began_ = now;
            phase_ = Phase::pan_idle;
            return;
        case Phase::pan_idle:
            if (dragging_) zoom_.idle_frames.push_back(frame_ms_);
            if (dragging_) zoom_.idle_updates.push_back(update_ms_);
            drag_frame(now, idle_began_, std::chrono::milliseconds(2500));
            if (dragging_) return;
            finish_zoom(now);
            return;
        case Phase::back:
            if (app_->native_zoom) return;
            if (zooms_.size() * z_spacing >= photos_) {
                phase_ = Phase::done;
                context.send(CloseCommand{});
                return;
            }
            app_->selected = zooms_.size() * z_spacing;
            next_photo(now);
            return;
        case Phase::done: return;
        }
    }

    void next_photo(BenchClock::time_point now) {
        // The first waits out the folder's own work too: its thumbnails, the look for copies.
        wait_until_ = now + std::chrono::milliseconds(zooms_.empty() ? 4000 : 1500);
        phase_ = Phase::fit;
    }

    void finish_zoom(BenchClock::time_point) {
        const auto floor = floors_.find(primary_file(shown(), true));
        if (floor != floors_.end()) zoom_.floor = floor->second;
        zooms_.push_back(zoom_);
        press(Key::Z);  // back to fit
        phase_ = Phase::back;
    }

    void report() const {
        if (mode_ == Mode::raw) {
            for (const bool pair : {false, true}) {
                std::vector<double> settled, full, floor;
                int jumps = 0, count = 0;
                for (const Zoom& z : zooms_) {
                    if (z.pair != pair) continue;
                    ++count;
                    settled.push_back(z.settled / z.floor);
                    full.push_back(z.full / z.floor);
                    floor.push_back(z.floor);
                    jumps += z.jumped ? 1 : 0;
                }
                std::printf("Z on %d raw files %s: settled median %.2fx the floor, full image in median %.2fx; "
                            "floor, a bare decode of the embedded JPEG: median %.0f ms; geometry changed %d of %d\n",
                            count, pair ? "beside their JPEG" : "alone", median(settled), median(full), median(floor),
                            jumps, count);
            }
            std::printf("  per photo, p beside a JPEG, t turned (settled ms / full ms / floor ms, ! changed):");
            for (const Zoom& z : zooms_) {
                std::printf(" %zu%s%s:%.0f/%.0f/%.0f%s", z.index, z.pair ? "p" : "", z.turned ? "t" : "", z.settled, z.full, z.floor,
                            z.jumped ? "!" : "");
            }
            std::printf("\n");
            return;
        }
        std::vector<double> loading_max, idle_max, ratios, update_max, idle_update_max;
        for (const Zoom& z : zooms_) {
            if (z.loading_frames.empty() || z.idle_frames.empty()) continue;
            const double l = *std::ranges::max_element(z.loading_frames);
            const double i = *std::ranges::max_element(z.idle_frames);
            const double u = *std::ranges::max_element(z.loading_updates);
            const double iu = *std::ranges::max_element(z.idle_updates);
            loading_max.push_back(l);
            idle_max.push_back(i);
            ratios.push_back(l / i);
            update_max.push_back(u);
            idle_update_max.push_back(iu);
            std::printf("photo %zu: longest frame %.0f ms while loading (%zu frames, median %.0f, over 100 ms: %lld; "
                        "the App's part at most %.0f ms), %.0f ms over the loaded photo (median %.0f; the App's part at "
                        "most %.0f ms); settled %.0f ms, full image %.0f ms\n",
                        z.index, l, z.loading_frames.size(), median(z.loading_frames),
                        static_cast<long long>(std::ranges::count_if(z.loading_frames, [](double f) { return f > 100; })),
                        u, i, median(z.idle_frames), iu, z.settled, z.full);
        }
        std::printf("pan through a 100 %% load at %.0f x %.0f: longest frame median %.0f ms, %.2fx the longest frame of "
                    "the same pan over the loaded photo (median %.0f ms); the App's part of a frame at most %.0f ms "
                    "(median of the photos), over the loaded photo %.0f ms\n",
                    display_.x, display_.y, median(loading_max), median(ratios), median(idle_max), median(update_max),
                    median(idle_update_max));
    }

    std::unique_ptr<App> app_;
    Mode mode_;
    std::size_t photos_;
    std::map<fs::path, double> floors_;  // by raw file
    ImVec2 display_;
    Phase phase_ = Phase::listing;
    std::vector<InputEvent> due_;
    BenchClock::time_point wait_until_, key_at_, idle_began_;
    std::optional<BenchClock::time_point> last_frame_;
    double frame_ms_ = 0;
    double update_ms_ = 0;
    Zoom zoom_;
    std::vector<Zoom> zooms_;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> geometry_;
    bool geometry_seen_ = false;
    bool dragging_ = false;
    ImVec2 pointer_;
};

}  // namespace

int run_bench(int argc, char** argv) {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "no X display: run it under Xvfb\n");
        return 1;
    }
    const Mode mode = argc > 1 && std::string(argv[1]) == "pan" ? Mode::pan : Mode::raw;
    const int presses = argc > 2 ? std::max(std::atoi(argv[2]), 1) : 6;
    const int count = presses * static_cast<int>(z_spacing);
    fs::path folder;
    std::map<fs::path, double> floors;
    if (mode == Mode::raw) {
        const auto photos = raw_folder(count);
        folder = photos.front().front().parent_path();
        for (const auto& files : photos) floors[files.front()] = bare_preview_decode_ms(files.front());
    } else {
        folder = bench::camera_folder("tolvanex-zoom-pan-" + std::to_string(count), "DSC_", count).front().parent_path();
    }
    tolvanex::testing::TempDir probe;
    const tolvanex::testing::ScopedEnv desktop_cache("XDG_CACHE_HOME", (probe / "desktop-cache").string());
    return bench::run_app_window("Tolvanex zoom", 1240.0f, 820.0f, folder, probe.path(), [&](std::unique_ptr<App> app) {
        return std::make_unique<Driver>(std::move(app), mode, static_cast<std::size_t>(count), floors);
    });
}

int main(int argc, char** argv) { bench::leave(run_bench(argc, argv)); }
