// The whole image pipeline (queue, its workers, disk cache, texture manager with a sink that
// creates no GPU textures) over a generated folder of 200 camera-like 6000 x 4000 JPEGs at the
// grid's size 256: thumbnails per second with an empty disk cache and with a warm one, and the
// time until the first 30 (one screen) are uploaded when all 200 are requested at once. The
// ceiling is the same files decoded directly by four threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "image/decode.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"
#include "textures/texture_manager.hpp"

namespace fs = std::filesystem;
using namespace tolvanex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int photo_count = 200;
constexpr std::uint64_t screen = 30;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Four distinct pictures, copied to 200 files (the cache tells files apart by path and time).
struct Folder {
    tolvanex::testing::TempDir dir;
    const fs::path& root = dir.path();
    std::vector<fs::path> photos;

    Folder() {
        for (unsigned i = 0; i < 4; ++i) dir.write("source_" + std::to_string(i) + ".jpg", bench::camera_jpeg(i));
        for (int i = 0; i < photo_count; ++i) {
            photos.push_back(root / "photos" / ("DSC_" + std::to_string(1000 + i) + ".JPG"));
            fs::create_directories(photos.back().parent_path());
            fs::copy_file(root / ("source_" + std::to_string(i % 4) + ".jpg"), photos.back());
        }
    }
};

// Textures that cost nothing, so that the figures are the pipeline's own.
class NullSink final : public TextureSink {
public:
    std::expected<TextureHandle, std::string> create_texture(std::string_view, std::uint32_t width, std::uint32_t height,
                                                             std::span<const std::uint8_t>) override {
        return std::make_shared<const Texture>(width, height, std::vector<TextureTile>{});
    }
    std::expected<TextureHandle, std::string> allocate_texture(std::string_view, std::uint32_t width,
                                                               std::uint32_t height) override {
        return std::make_shared<const Texture>(width, height, std::vector<TextureTile>{});
    }
    std::optional<std::string> write_rows(const Texture&, std::uint32_t, std::span<const std::uint8_t>) override {
        return std::nullopt;
    }
};

// The UI thread's sleep until a worker asks for a repaint.
struct Wake {
    std::mutex mutex;
    std::condition_variable signal;
    bool pending = false;

    void notify() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        signal.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex);
        signal.wait_for(lock, std::chrono::milliseconds(100), [&] { return pending; });
        pending = false;
    }
};

double decode_directly(const std::vector<fs::path>& photos) {
    const auto start = Clock::now();
    std::atomic<std::size_t> next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < decode_worker_count(); ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < photos.size(); i = next++) {
                if (!decode_image(photos[i], true, thumbnail_size)) std::abort();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    return seconds_since(start);
}

struct PipelineRun {
    double first_screen = 0;
    double all = 0;
};

// Frames as the user interface runs them: upload, the grid's requests, the withdrawal, sleep.
PipelineRun run_pipeline(const std::vector<fs::path>& photos, const fs::path& cache_dir) {
    auto cache = std::make_shared<ThumbnailCache>(cache_dir);
    auto queue = std::make_shared<DecodeQueue>();
    auto wake = std::make_shared<Wake>();
    std::optional<TextureManager> manager;
    {
        auto ends = bounded_channel<DecodeResult>(decode_result_capacity);
        start_decode_workers(cache, queue, ends.sender, RepaintCallback([wake] { wake->notify(); }));
        manager.emplace(std::move(ends.receiver), queue);
    }
    std::vector<ImageKey> keys;
    for (const fs::path& photo : photos) keys.emplace_back(photo, thumbnail_size);
    NullSink sink;
    manager->begin_folder();

    PipelineRun run;
    const auto start = Clock::now();
    for (;;) {
        manager->upload_decoded_images(sink, seconds_since(start));
        if (run.first_screen == 0 && manager->uploads() >= screen) run.first_screen = seconds_since(start);
        if (manager->uploads() + manager->errors().size() >= photos.size()) break;
        manager->clear_wanted();
        for (const ImageKey& key : keys) manager->request_image(key, priority_visible);
        manager->withdraw_unwanted_requests();
        wake->wait();
    }
    run.all = seconds_since(start);
    if (!manager->errors().empty()) {
        std::fprintf(stderr, "decode failed: %s\n", manager->errors().begin()->second.c_str());
        std::abort();
    }
    return run;  // releasing the manager closes the queue; the workers end
}

}  // namespace

int main() {
    // No desktop thumbnails: every 256 request goes to the disk cache.
    const tolvanex::testing::TempDir empty_desktop_cache;
    setenv("XDG_CACHE_HOME", empty_desktop_cache.path().c_str(), 1);
    const Folder folder;
    const double count = photo_count;
    std::printf("%d camera JPEGs of 6000 x 4000 at size %u, %d workers\n", photo_count, thumbnail_size,
                decode_worker_count());
    std::printf("%-6s %10s %10s %10s %8s %15s %15s\n", "round", "direct/s", "cold/s", "warm/s", "cold %",
                "cold 30th (ms)", "warm 30th (ms)");
    std::vector<double> ratios;
    for (int round = 1; round <= 5; ++round) {
        const double direct = decode_directly(folder.photos);
        const fs::path cache_dir = folder.root / ("cache-" + std::to_string(round)) / "v2";
        const PipelineRun cold = run_pipeline(folder.photos, cache_dir);
        const PipelineRun warm = run_pipeline(folder.photos, cache_dir);
        ratios.push_back(direct / cold.all);
        std::printf("%-6d %10.1f %10.1f %10.1f %7.1f%% %15.1f %15.1f\n", round, count / direct, count / cold.all,
                    count / warm.all, 100.0 * ratios.back(), 1000.0 * cold.first_screen,
                    1000.0 * warm.first_screen);
    }
    // The machine may be shared: the median round says more than any single one.
    std::sort(ratios.begin(), ratios.end());
    std::printf("median cold pipeline against direct decoding: %.1f%%\n", 100.0 * ratios[ratios.size() / 2]);
    return 0;
}
