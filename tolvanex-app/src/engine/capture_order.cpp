#include "engine/capture_order.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "common/paths.hpp"

namespace tolvanex {

namespace {

struct Measures {
    std::int64_t capture_time;
    float aspect;
};

// The first path as its order key: parsed once, not at every comparison.
struct SortKey {
    std::int64_t capture_time;
    std::string first_path;
    std::size_t position;
};

bool key_less(const SortKey& a, const SortKey& b) {
    if (a.capture_time != b.capture_time) return a.capture_time < b.capture_time;
    if (const int by_path = a.first_path.compare(b.first_path); by_path != 0) return by_path < 0;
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
    // Probes usually come in the listing's own order (the rescan after an Undo, a reply for an
    // unchanged listing): then no index of them is needed.
    const bool in_listing_order =
        probes.size() == photos.size() &&
        std::equal(probes.begin(), probes.end(), photos.begin(), [](const PhotoProbe& probe, const PhotoGroup& photo) {
            return probe.path.native() == photo.files.front().native();
        });
    std::unordered_map<std::string, Measures> index;
    if (!in_listing_order) {
        index.reserve(probes.size());
        for (const PhotoProbe& probe : probes) {
            index.insert_or_assign(path_order_key(probe.path.native()), Measures{probe.capture_time, probe.aspect});
        }
    }

    std::vector<SortKey> keys;
    keys.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) {
        std::string first = path_order_key(photos[i].files.front().native());
        std::optional<Measures> measures;
        if (in_listing_order) {
            measures = Measures{probes[i].capture_time, probes[i].aspect};
        } else if (const auto found = index.find(first); found != index.end()) {
            measures = found->second;
        }
        if (measures) photos[i].aspect = measures->aspect;
        keys.push_back(SortKey{measures ? measures->capture_time : 0, std::move(first), i});
    }
    probes.clear();
    if (photos.size() < 2) return;

    // Every key is distinct by its position, so an unstable sort orders as a stable one would.
    std::sort(keys.begin(), keys.end(), key_less);
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const SortKey& key : keys) order.push_back(key.position);
    permute(photos, order);
}

}  // namespace tolvanex
