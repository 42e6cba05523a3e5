// Z to the sharp 100 % view of a progressive 4:4:4 photo of 9000 x 8000 (its full image over the
// stills budget, so that the view shows its centre square and the tiles in view): the time from the
// viewer's requests to the last of its images, on the program's decode workers and queue, alone and
// beside a truncated copy of the photo whose grid cell, screen image and look-ahead were asked for
// first (it has no sequential copy: libjpeg decodes it whole each time). Each as a ratio to
// libjpeg's whole decode of the photo in the same run (the floor; target at most 1.2x), with the
// time of the photo's sequential copy, which the view's decodes wait for. Run it on
// all cores and under `taskset -c 0,1`.
// Usage: progressive_view_bench [--runs N]   (medians of N runs, default 3)
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_jpeg.hpp"
#include "bench_timing.hpp"
#include "common/channel.hpp"
#include "image/codecs/jpeg_copies.hpp"
#include "image/codecs/jpeg_sequential.hpp"
#include "platform/photo_file.hpp"
#include "image/thumbnail_cache.hpp"
#include "support/temp_dir.hpp"
#include "textures/decode_worker.hpp"

using namespace tolvanex;
namespace fs = std::filesystem;

namespace {

constexpr int width = 9000, height = 8000;
constexpr std::uint32_t tile_side = 1024;  // the viewer's tiles

// The photo and its truncated copy, kept in the temporary folder between runs.
std::pair<fs::path, fs::path> files() {
    const fs::path folder = fs::temp_directory_path() / "tolvanex-progressive-view-bench";
    fs::create_directories(folder);
    const fs::path photo = folder / "photo.jpg", truncated = folder / "truncated.jpg";
    if (!fs::exists(truncated)) {
        const std::string bytes = bench::photo_444_jpeg(width, height, true);
        for (const auto& [file, size] : {std::pair{photo, bytes.size()}, std::pair{truncated, bytes.size() * 3 / 5}}) {
            const fs::path part = file.string() + ".part";
            std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
            fs::rename(part, file);
        }
    }
    return {photo, truncated};
}

// libjpeg's whole decode of the file to RGBA, read into memory first.
void libjpeg_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    if (tjDecompress2(handle, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), pixels.data(), width,
                      0, height, TJPF_RGBA, 0) != 0) {
        std::abort();
    }
    tjDestroy(handle);
}

// The viewer's 100 % work for a 2560 x 1440 view at the photo's centre: the centre square and
// the tiles under the view and its margin.
std::vector<ImageKey> viewer_keys(const fs::path& photo) {
    std::vector<ImageKey> keys = {ImageKey(photo, 2560, ImageUse::centre)};
    for (std::uint32_t row = 3; row < 5; ++row) {
        for (std::uint32_t column = 3; column < 6; ++column) keys.push_back(tile_key(photo, tile_side, {column, row}));
    }
    return keys;
}

// Milliseconds from the viewer's requests to the last of its images, with the truncated file's
// requests queued (and taken by the workers) first where given.
double view_time(const fs::path& photo, const std::optional<fs::path>& truncated) {
    forget_jpeg_copies();
    const testing::TempDir caches;
    setenv("XDG_CACHE_HOME", (caches / "desktop").c_str(), 1);
    ThumbnailCache cache(caches / "cache");
    DecodeQueue queue;
    auto [sender, receiver] = unbounded_channel<DecodeResult>();
    std::vector<std::jthread> workers;
    for (int i = 0; i < decode_worker_count(); ++i) {
        workers.emplace_back([&, sender] {
            run_decode_worker(queue, sender, RepaintCallback([] {}),
                              DecodeFunction([&](const DecodeJob& job) { return decode_job_outcome(cache, job); }));
        });
    }
    std::size_t others = 0;
    if (truncated) {
        queue_decode_job(queue, ImageKey(*truncated, thumbnail_size), priority_visible, 1);
        queue_decode_job(queue, screen_key(*truncated, 2560), priority_prefetch, 1);
        queue_decode_job(queue, ImageKey(*truncated, 1024), priority_prefetch, 1);
        others = 3;
        // Taken by the workers before the view asks.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::vector<ImageKey> keys = viewer_keys(photo);
    double elapsed = 0;
    std::size_t left = keys.size(), failed = 0;
    elapsed = bench::milliseconds([&] {
        for (const ImageKey& key : keys) queue_decode_job(queue, key, priority_viewer, 1);
        while (left > 0) {
            auto result = receiver.recv();
            if (!result) std::abort();
            if (result->key.path() != photo) {
                --others;
                continue;
            }
            --left;
            if (!std::holds_alternative<DecodedImage>(result->outcome)) ++failed;
        }
    });
    if (failed != 0) {
        std::fprintf(stderr, "%zu of the viewer's images did not come\n", failed);
        std::exit(1);
    }
    while (others > 0) {
        if (!receiver.recv()) std::abort();
        --others;
    }
    close_decode_queue(queue);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    if (argc > 2 && std::strcmp(argv[1], "--runs") == 0) runs = std::max(1, std::atoi(argv[2]));
    const auto [photo, truncated] = files();
    const auto opened = platform::PhotoFile::open(photo);
    if (!opened) std::abort();
    std::vector<double> floor, copy, alone, beside;
    double copy_mb = 0;
    for (int run = 0; run < runs; ++run) {
        floor.push_back(bench::milliseconds([&] { libjpeg_whole(photo); }));
        copy.push_back(bench::milliseconds([&] {
            const auto made = jpeg_sequential_copy(FileRange{*opened, 0, opened->size()});
            if (!made) std::abort();
            copy_mb = static_cast<double>(made->bytes.size()) / 1e6;
        }));
        alone.push_back(view_time(photo, std::nullopt));
        beside.push_back(view_time(photo, truncated));
    }
    const double f = bench::median(floor);
    std::printf("9000 x 8000 progressive 4:4:4, %.1f MB; %d decode workers; medians of %d runs\n",
                static_cast<double>(fs::file_size(photo)) / 1e6, decode_worker_count(), runs);
    std::printf("libjpeg's whole decode (floor)     %8.0f ms\n", f);
    std::printf("its sequential copy alone          %8.0f ms  %.2fx the floor (%.1f MB)\n", bench::median(copy),
                bench::median(copy) / f, copy_mb);
    std::printf("sharp 100 %% view, alone            %8.0f ms  %.2fx the floor (target at most 1.2x)\n", bench::median(alone),
                bench::median(alone) / f);
    std::printf("sharp 100 %% view, beside truncated %8.0f ms  %.2fx the floor (target at most 1.2x)\n",
                bench::median(beside), bench::median(beside) / f);
    return 0;
}
