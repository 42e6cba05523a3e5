#include "image/codecs/jpeg_copies.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>

namespace tolvanex {

namespace {

// Files whose copy is kept, or known to be none.
constexpr std::size_t kept_copies = 64;

struct Entry {
    std::shared_future<JpegCopy> copy;
    std::uint64_t used = 0;  // when it was last asked for, in requests
};

struct Copies {
    std::mutex mutex;
    std::map<JpegStreamKey, Entry> entries;
    std::uint64_t requests = 0;

    // Drops the least recently used finished copies but `keep` while they pass the budget.
    void trim(const JpegStreamKey& keep) {
        for (;;) {
            std::uint64_t bytes = 0;
            auto oldest = entries.end();
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->second.copy.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
                const JpegCopy& copy = it->second.copy.get();
                if (copy) bytes += copy->bytes.size();
                if (it->first != keep && (oldest == entries.end() || it->second.used < oldest->second.used)) oldest = it;
            }
            if ((bytes <= kept_copy_bytes && entries.size() <= kept_copies) || oldest == entries.end()) return;
            entries.erase(oldest);
        }
    }
};

Copies& copies() {
    // Never destroyed: detached decode workers may still use it at exit.
    static Copies& all = *new Copies;
    return all;
}

}  // namespace

JpegCopy shared_jpeg_copy(const JpegStreamKey& key, const std::function<JpegCopy()>& make) {
    Copies& all = copies();
    std::promise<JpegCopy> made;
    std::unique_lock lock(all.mutex);
    const auto found = all.entries.find(key);
    if (found != all.entries.end()) {
        found->second.used = ++all.requests;
        const std::shared_future<JpegCopy> copy = found->second.copy;
        lock.unlock();
        return copy.get();
    }
    all.entries.emplace(key, Entry{made.get_future().share(), ++all.requests});
    lock.unlock();
    JpegCopy copy;
    try {
        copy = make();
    } catch (...) {
        // Whoever waits decodes the file itself; the next request tries again.
        made.set_value(nullptr);
        lock.lock();
        all.entries.erase(key);
        throw;
    }
    made.set_value(copy);
    lock.lock();
    all.trim(key);
    return copy;
}

void forget_jpeg_copies() {
    Copies& all = copies();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.entries, [](const auto& entry) {
        return entry.second.copy.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

}  // namespace tolvanex
