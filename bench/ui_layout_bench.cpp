// The grid's justified-row layout over a 50,000-photo listing: a full rebuild (after a reply, a
// width or a size change) and what an ordinary frame costs instead (the staleness test and the
// bisection for the visible rows).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "layout.hpp"

using namespace tolvanex;

namespace {

struct Listing {
    std::vector<PhotoGroup> photos;
    std::vector<std::uint8_t> rotations;

    explicit Listing(std::size_t count) {
        std::mt19937 random(50000);
        // Mostly 3:2 landscapes and portraits, some squares and panoramas, as in a camera folder.
        const float aspects[] = {1.5f, 1.5f, 1.5f, 0.6666667f, 0.6666667f, 1.3333334f, 1.0f, 1.7777778f, 3.5f};
        for (std::size_t i = 0; i < count; ++i) {
            photos.push_back(PhotoGroup{{"/home/someone/Pictures/DSC_" + std::to_string(10000 + i) + ".JPG"}, i,
                                        aspects[random() % std::size(aspects)]});
            rotations.push_back(random() % 11 == 0 ? 1 : 0);
        }
    }
};

void BM_RebuildLayout(benchmark::State& state) {
    const Listing listing(static_cast<std::size_t>(state.range(0)));
    GridLayout layout;
    float width = 1226;
    for (auto _ : state) {
        // Alternate the width so that nothing could be reused.
        width = width == 1226 ? 1225 : 1226;
        build_grid_layout(layout, listing.photos, listing.rotations, width, 190 * 0.6666667f);
        benchmark::DoNotOptimize(layout.total_height);
    }
    state.counters["rows"] = static_cast<double>(layout.rows.size());
}
BENCHMARK(BM_RebuildLayout)->Arg(2000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_FrameWithoutRebuild(benchmark::State& state) {
    const Listing listing(50000);
    GridLayout layout;
    build_grid_layout(layout, listing.photos, listing.rotations, 1226, 190 * 0.6666667f);
    float top = 0;
    for (auto _ : state) {
        if (layout_outdated(layout, 1226, 190 * 0.6666667f)) state.SkipWithError("rebuilt");
        top = top > layout.total_height ? 0 : top + 997;
        benchmark::DoNotOptimize(visible_rows(layout, top, top + 760));
    }
}
BENCHMARK(BM_FrameWithoutRebuild)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
