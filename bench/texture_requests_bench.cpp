// The UI thread's per-frame image bookkeeping: a grid frame of 300 visible cells whose thumbnails
// are ready, among 2,000 stored images with camera-folder paths.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "textures/texture_manager.hpp"

using namespace tolvanex;

namespace {

// A sink that needs no graphics device: both texture calls return a tile-less Texture of the
// requested size, and write_rows returns no error, so the manager's uploads succeed and are
// counted without any pixels being kept.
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

// Long folder paths give the keys realistic path lengths; the 10000 offset gives five-digit names,
// so photo(800) ends in DSC_10800.JPG.
std::filesystem::path photo(int i) {
    return "/home/someone/Pictures/2024/2024-06-14 Holiday in the mountains/DSC_" + std::to_string(10000 + i) + ".JPG";
}

struct StoredFolder {
    std::shared_ptr<DecodeQueue> queue = std::make_shared<DecodeQueue>();
    ChannelEnds<DecodeResult> ends = unbounded_channel<DecodeResult>();
    TextureManager manager{std::move(ends.receiver), queue};
    std::vector<ImageKey> keys;

    // Each of the 2,000 keys is requested first, then answered with a 16 x 16 RGBA result tagged
    // with the manager's current generation; a full channel aborts the setup.
    StoredFolder() {
        for (int i = 0; i < 2000; ++i) {
            keys.emplace_back(photo(i), thumbnail_size);
            manager.request_image(keys.back(), priority_visible);
            DecodedImage image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4), true};
            if (!ends.sender.try_send(DecodeResult{keys.back(), std::move(image), manager.generation()})) std::abort();
        }
        NullSink sink;
        // Ten upload passes, then a check that every key was uploaded, so the timed frames never
        // run against a partly loaded store.
        for (int i = 0; i < 10; ++i) manager.upload_decoded_images(sink, 0);
        if (manager.uploads() != keys.size()) std::abort();
    }
};

// The keys are kept from frame to frame.
void BM_GridFrameOfRequests(benchmark::State& state) {
    StoredFolder folder;
    for (auto _ : state) {
        // The per-frame order is clear_wanted, then requests for cells 800 to 1099, then
        // withdraw_unwanted_requests; since all 300 images are already stored, the frame times
        // only the bookkeeping.
        folder.manager.clear_wanted();
        for (int i = 800; i < 1100; ++i) {
            benchmark::DoNotOptimize(folder.manager.request_image(folder.keys[i], priority_visible));
        }
        folder.manager.withdraw_unwanted_requests();
    }
}
BENCHMARK(BM_GridFrameOfRequests)->Unit(benchmark::kMicrosecond);

// The keys are made anew in every frame.
void BM_GridFrameOfRequestsWithNewKeys(benchmark::State& state) {
    StoredFolder folder;
    for (auto _ : state) {
        folder.manager.clear_wanted();
        for (int i = 800; i < 1100; ++i) {
            // Unlike the benchmark above, each request builds its path and ImageKey anew, so that
            // construction is part of the timed cost.
            benchmark::DoNotOptimize(folder.manager.request_image(ImageKey(photo(i), thumbnail_size), priority_visible));
        }
        folder.manager.withdraw_unwanted_requests();
    }
}
BENCHMARK(BM_GridFrameOfRequestsWithNewKeys)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

