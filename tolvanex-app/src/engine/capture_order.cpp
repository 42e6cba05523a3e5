#include "engine/capture_order.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "common/paths.hpp"

namespace tolvanex {

namespace {

struct Measures {
    std::int64_t capture_time;
    float aspect;
};

struct SortKey {
    std::int64_t capture_time;
    fs::path first_path;
    std::size_t position;
};

bool key_less(const SortKey& a, const SortKey& b) {
    if (a.capture_time != b.capture_time) return a.capture_time < b.capture_time;
    const auto by_path = compare_paths(a.first_path, b.first_path);
    if (by_path != 0) return by_path < 0;
    return a.position < b.position;
}

// Rearranges `photos` so that the photo at old position order[k] ends at k, by swaps along the
// permutation's cycles: no photo's file list is copied.
void permute(std::vector<PhotoGroup>& photos, const std::vector<std::size_t>& order) {
    std::vector<bool> placed(photos.size(), false);
    for (std::size_t start = 0; start < photos.size(); ++start) {
        // Invariant: position k holds the photo that stood at `start`.
        for (std::size_t k = start; !placed[k];) {
            placed[k] = true;
            const std::size_t from = order[k];
            if (from == start) break;
            std::swap(photos[k], photos[from]);
            k = from;
        }
    }
}

}  // namespace

void sort_listing(std::vector<PhotoGroup>& photos, std::vector<PhotoProbe> probes) {
    std::map<fs::path, Measures, PathLess> index;
    for (PhotoProbe& probe : probes) {
        index.insert_or_assign(std::move(probe.path), Measures{probe.capture_time, probe.aspect});
    }
    probes.clear();

    std::vector<SortKey> keys;
    keys.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const fs::path& first = photos[i].files.front();
        const auto found = index.find(first);
        if (found != index.end()) photos[i].aspect = found->second.aspect;
        keys.push_back(SortKey{found != index.end() ? found->second.capture_time : 0, first, i});
    }
    if (photos.size() < 2) return;

    // Every key is distinct by its position, so an unstable sort orders as a stable one would.
    std::sort(keys.begin(), keys.end(), key_less);
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys) order.push_back(key.position);
    permute(photos, order);
}

}  // namespace tolvanex
