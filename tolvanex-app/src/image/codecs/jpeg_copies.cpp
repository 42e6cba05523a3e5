#include "image/codecs/jpeg_copies.hpp"

#include <chrono>
#include <future>
#include <map>
#include <mutex>

namespace tolvanex {

namespace {

template <typename Value>
bool ready(const std::shared_future<Value>& value) {
    return value.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// What decodes of a stream share, by key: made once by the first decode that asks while the
// others wait for it, and kept, the most recently asked for first, within `kept_bytes` and
// `kept_entries` besides the one just made.
template <typename Key, typename Value>
class Kept {
public:
    Kept(std::uint64_t kept_bytes, std::size_t kept_entries, std::uint64_t (*bytes_of)(const Value&))
        : kept_bytes_(kept_bytes), kept_entries_(kept_entries), bytes_of_(bytes_of) {}

    Value get(const Key& key, const std::function<Value()>& make) {
        std::promise<Value> made;
        std::unique_lock lock(mutex_);
        const auto found = entries_.find(key);
        if (found != entries_.end()) {
            found->second.used = ++requests_;
            const std::shared_future<Value> value = found->second.value;
            lock.unlock();
            return value.get();
        }
        entries_.emplace(key, Entry{made.get_future().share(), ++requests_});
        lock.unlock();
        Value value;
        try {
            value = make();
        } catch (...) {
            // Whoever waits makes its own; the next request tries again.
            made.set_value(Value{});
            lock.lock();
            entries_.erase(key);
            throw;
        }
        made.set_value(value);
        lock.lock();
        trim(key);
        return value;
    }

    // Drops every finished entry.
    void forget() {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const auto& entry) { return ready(entry.second.value); });
    }

private:
    struct Entry {
        std::shared_future<Value> value;
        std::uint64_t used = 0;  // when it was last asked for, in requests
    };

    // Drops the least recently used finished entries but `keep` while they pass the bounds.
    void trim(const Key& keep) {
        for (;;) {
            std::uint64_t bytes = 0;
            auto oldest = entries_.end();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (!ready(it->second.value)) continue;
                bytes += bytes_of_(it->second.value.get());
                if (it->first != keep && (oldest == entries_.end() || it->second.used < oldest->second.used)) oldest = it;
            }
            if ((bytes <= kept_bytes_ && entries_.size() <= kept_entries_) || oldest == entries_.end()) return;
            entries_.erase(oldest);
        }
    }

    const std::uint64_t kept_bytes_;
    const std::size_t kept_entries_;
    std::uint64_t (*const bytes_of_)(const Value&);
    std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::uint64_t requests_ = 0;
};

// Files whose copy is kept, or known to be none.
constexpr std::size_t kept_copies = 64;

Kept<JpegStreamKey, JpegCopy>& copies() {
    // Never destroyed: detached decode workers may still use it at exit.
    static auto& all = *new Kept<JpegStreamKey, JpegCopy>(
        kept_copy_bytes, kept_copies, [](const JpegCopy& copy) -> std::uint64_t { return copy ? copy->bytes.size() : 0; });
    return all;
}

// The decodes kept: a damaged file is seldom alone in a folder, but each of its decodes costs
// a whole decode.
constexpr std::size_t kept_decodes = 4;

Kept<JpegDecodeKey, JpegDecode>& decodes() {
    static auto& all = *new Kept<JpegDecodeKey, JpegDecode>(
        kept_decode_bytes, kept_decodes,
        [](const JpegDecode& decode) -> std::uint64_t { return decode && *decode ? (*decode)->pixels.size() : 0; });
    return all;
}

}  // namespace

JpegCopy shared_jpeg_copy(const JpegStreamKey& key, const std::function<JpegCopy()>& make) {
    return copies().get(key, make);
}

JpegDecode shared_jpeg_decode(const JpegDecodeKey& key, const std::function<JpegDecode()>& make) {
    return decodes().get(key, make);
}

void forget_jpeg_copies() {
    copies().forget();
    decodes().forget();
}

}  // namespace tolvanex
