#pragma once
// One budgeted store of uploaded images with least-recently-used books: each use takes a new
// value of the store's clock, so the entry with the smallest stamp is the one used longest ago.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "textures/image_key.hpp"

namespace tolvanex {

template <class Value>
class TextureStore {
public:
    explicit TextureStore(std::uint64_t budget) : budget_(budget) {}

    std::uint64_t budget() const { return budget_; }
    std::uint64_t used() const { return used_; }
    bool contains(const ImageKey& key) const { return entries_.contains(key); }

    // Advances the clock on every call; a found entry takes the new value as its stamp.
    std::optional<Value> use(const ImageKey& key) {
        ++clock_;
        const auto found = entries_.find(key);
        if (found == entries_.end()) return std::nullopt;
        found->second.stamp = clock_;
        return found->second.value;
    }

    void insert(const ImageKey& key, Value value, std::uint64_t bytes) {
        erase(key);
        entries_.emplace(key, Entry{std::move(value), bytes, ++clock_});
        used_ += bytes;
    }

    void erase(const ImageKey& key) {
        const auto found = entries_.find(key);
        if (found == entries_.end()) return;
        used_ -= found->second.bytes;
        entries_.erase(found);
    }

    // Bytes that making room for `key` may free: `key`'s own entry and every entry not in `wanted`.
    std::uint64_t reclaimable(const ImageKey& key, const std::set<ImageKey>& wanted) const {
        std::uint64_t bytes = 0;
        for (const auto& [entry_key, entry] : entries_) {
            if (entry_key == key || !wanted.contains(entry_key)) bytes += entry.bytes;
        }
        return bytes;
    }

    // Evicts entries not in `wanted`, least recently used first, until `bytes` more fit the
    // budget or no such entry is left. True when they fit.
    bool make_room(std::uint64_t bytes, const std::set<ImageKey>& wanted) {
        while (used_ + bytes > budget_) {
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (wanted.contains(it->first)) continue;
                if (oldest == entries_.end() || it->second.stamp < oldest->second.stamp) oldest = it;
            }
            if (oldest == entries_.end()) return false;
            used_ -= oldest->second.bytes;
            entries_.erase(oldest);
        }
        return true;
    }

    // Evicts the entries that `counts` selects and that are not in `wanted`, least recently used
    // first, until those left take at most `unwanted_bytes`.
    template <class Counts>
    void keep_wanted(const std::set<ImageKey>& wanted, std::uint64_t unwanted_bytes, Counts counts) {
        std::vector<typename std::map<ImageKey, Entry>::iterator> unwanted;
        std::uint64_t bytes = 0;
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (wanted.contains(it->first) || !counts(it->first)) continue;
            unwanted.push_back(it);
            bytes += it->second.bytes;
        }
        // Called in every frame: most frames keep them all, and need no order.
        if (bytes <= unwanted_bytes) return;
        std::ranges::sort(unwanted, {}, [](const auto& it) { return it->second.stamp; });
        for (const auto& it : unwanted) {
            if (bytes <= unwanted_bytes) break;
            bytes -= it->second.bytes;
            used_ -= it->second.bytes;
            entries_.erase(it);
        }
    }

    void clear() {
        entries_.clear();
        used_ = 0;
        clock_ = 0;
    }

private:
    struct Entry {
        Value value;
        std::uint64_t bytes;
        std::uint64_t stamp;
    };

    std::map<ImageKey, Entry> entries_;
    std::uint64_t budget_;
    std::uint64_t used_ = 0;
    std::uint64_t clock_ = 0;
};

}  // namespace tolvanex
