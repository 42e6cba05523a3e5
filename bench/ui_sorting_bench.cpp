// The two speeds a user feels most while sorting, measured on the real App without a window, on a
// folder of 1,000 generated photos:
// - keep: from the frame that takes the K key press to the frame that applies the engine's reply
//   (that frame already draws the listing without the kept photo);
// - next photo in the viewer: the frame that takes the ArrowRight press, which must find the next
//   photo's full-resolution image already loaded (the viewer asked for it ahead).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions.hpp"
#include "app.hpp"
#include "bench_jpeg.hpp"
#include "engine/catalog.hpp"
#include "shortcuts.hpp"
#include "support/temp_dir.hpp"
#include "window/context.hpp"
#include "window/fonts.hpp"

using namespace tolvanex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int photo_count = 1000;

// Textures without a GPU: the frame only records draw commands, which nothing renders.
class NullSink final : public TextureSink {
public:
    std::expected<TextureHandle, std::string> create_texture(std::string_view, std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t>) override {
        return allocate_texture({}, width, height);
    }
    std::expected<TextureHandle, std::string> allocate_texture(std::string_view, std::uint32_t width,
                                                               std::uint32_t height) override {
        return std::make_shared<const Texture>(width, height, std::vector<TextureTile>{{1, 0, 0, width, height}});
    }
    std::optional<std::string> write_rows(const Texture&, std::uint32_t, std::span<const std::uint8_t>) override {
        return std::nullopt;
    }
};

// A 1600 x 1067 photo of gradients, different for every index (no two files are copies).
std::string photo_jpeg(int index) {
    const int width = 1600, height = 1067;
    std::vector<unsigned char> rgb(std::size_t{width} * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* p = rgb.data() + (std::size_t(y) * width + x) * 3;
            p[0] = static_cast<unsigned char>(x * 255 / width + index);
            p[1] = static_cast<unsigned char>(y * 255 / height + index * 7);
            p[2] = static_cast<unsigned char>((x + y + index * 13) % 256);
        }
    }
    return bench::encode_jpeg(rgb, width, height, 85);
}

class Session {
public:
    Session() {
        const std::filesystem::path photos = dir_ / "photos";
        std::filesystem::create_directories(photos);
        for (int i = 0; i < photo_count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
            std::ofstream(photos / name, std::ios::binary) << photo_jpeg(i);
        }
        // The App keeps its settings and caches in the benchmark's own folder.
        setenv("HOME", (dir_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        unsetenv("LOCALAPPDATA");

        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1240, 820);
        build_fonts(1.0f);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

        app_ = new_app(context_, photos, std::nullopt, false);
        pump_until([&] { return app_->final_order && app_->photos.size() == photo_count && !app_->busy; });
    }
    ~Session() {
        drop_app(std::move(app_));
        ImGui::DestroyContext();
    }

    App& app() { return *app_; }

    // One frame as the window runs it, with `events` as its input.
    void frame(std::vector<InputEvent> events = {}) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        time_ += io.DeltaTime;
        context_.set_input_time(time_);
        context_.set_events(std::move(events));
        ImGui::NewFrame();
        update_frame(*app_, context_);
        ImGui::Render();
        context_.take_commands();
    }

    // Frames until `done`, as the window would run them when woken (at most 1 ms apart here).
    template <class Done>
    void pump_until(Done done) {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (Clock::now() > deadline) std::abort();
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static KeyEvent press(Key key, Modifiers modifiers = {}) {
        KeyEvent event;
        event.key = key;
        event.modifiers = modifiers;
        return event;
    }

private:
    testing::TempDir dir_;
    std::shared_ptr<RepaintHub> hub_ = std::make_shared<RepaintHub>(nullptr);
    NullSink sink_;
    WindowContext context_{hub_, sink_};
    std::unique_ptr<App> app_;
    double time_ = 1.0;
};

Session& session() {
    static Session* shared = new Session();  // built once, kept to the end of the program
    return *shared;
}

void BM_KeepKeyToReply(benchmark::State& state) {
    Session& s = session();
    App& app = s.app();
    for (auto _ : state) {
        s.pump_until([&] { return !app.busy && !app.checking_copies; });
        const std::size_t before = app.photos.size();
        const PhotoId kept = app.photos[app.selected].id;
        const auto start = Clock::now();
        s.frame({Session::press(Key::K)});
        if (!app.busy) std::abort();  // the key must have sent the keep
        while (app.photos.size() == before) {
            s.frame();
        }
        const auto end = Clock::now();
        for (const PhotoGroup& photo : app.photos) {
            if (photo.id == kept) std::abort();
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());

        state.PauseTiming();
        s.pump_until([&] { return !app.busy; });
        s.frame({Session::press(Key::Z, Modifiers{.ctrl = true})});
        s.pump_until([&] { return !app.busy && app.photos.size() == before; });
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeepKeyToReply)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ViewerNextPhotoFrame(benchmark::State& state) {
    Session& s = session();
    App& app = s.app();
    s.pump_until([&] { return !app.busy; });
    app.selected = 0;
    s.frame({Session::press(Key::Enter)});
    if (!app.viewer_open) std::abort();
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path next = primary_file(app.photos[app.selected + 1], false);
        // The viewer asks for its neighbours every frame; wait until the next one is loaded.
        s.pump_until([&] { return app.texture_manager.lookup_image(ImageKey{next, 0}).has_value(); });
        state.ResumeTiming();

        s.frame({Session::press(Key::ArrowRight)});

        state.PauseTiming();
        // Shown from the texture it had: nothing of it is requested again.
        if (app.texture_manager.requested().contains(ImageKey{next, 0})) std::abort();
        if (!app.texture_manager.wanted().contains(ImageKey{next, 0})) std::abort();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ViewerNextPhotoFrame)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
