#include "textures/decode_queue.hpp"

#include <algorithm>
#include <utility>

namespace tolvanex {

void DecodeQueue::discard_all() {
    asked_ = false;
    ahead_making_.clear();
    parked_.clear();
    queued_.clear();
    jobs_.clear();
    ahead_.clear();
    ahead_deliver_ = false;
    ahead_next_ = 0;
    ahead_taken_.clear();
}

void queue_decode_job(DecodeQueue& queue, const ImageKey& key, std::uint8_t priority, std::uint64_t generation) {
    ImageKey copy = key;  // copied before the lock, so the lock is held only for the books
    std::unique_lock lock(queue.mutex_);
    if (queue.generation_ > generation || queue.closing_) return;
    if (generation > queue.generation_) {
        queue.generation_ = generation;
        queue.discard_all();
    }
    const auto found = queue.queued_.find(copy);
    if (found != queue.queued_.end() && found->second.priority >= priority) return;
    queue.asked_ = true;
    queue.had_work_ = true;
    const QueuedEntry entry{generation, ++queue.sequence_, priority};
    if (found != queue.queued_.end()) {
        found->second = entry;  // the older job stays in the heap, stale
    } else {
        queue.queued_.emplace(copy, entry);
    }
    queue.jobs_.push_back(DecodeJob{std::move(copy), entry.generation, entry.sequence, entry.priority, queue.frame_});
    std::push_heap(queue.jobs_.begin(), queue.jobs_.end(), DecodeQueue::ServedLater{});
    lock.unlock();
    queue.ready_.notify_one();
}

void reset_decode_queue(DecodeQueue& queue, std::uint64_t generation) {
    std::lock_guard lock(queue.mutex_);
    queue.generation_ = generation;
    queue.discard_all();
}

void withdraw_decode_jobs(DecodeQueue& queue, std::uint64_t generation, const std::set<ImageKey>& wanted) {
    std::lock_guard lock(queue.mutex_);
    std::erase_if(queue.queued_, [&](const auto& item) {
        return item.second.generation != generation || !wanted.contains(item.first);
    });
    ++queue.frame_;
}

void look_ahead(DecodeQueue& queue, std::uint64_t generation, std::vector<ImageKey> keys, bool deliver) {
    {
        std::lock_guard lock(queue.mutex_);
        if (queue.generation_ > generation || queue.closing_) return;
        if (generation > queue.generation_) {
            queue.generation_ = generation;
            queue.discard_all();
        }
        queue.ahead_ = std::move(keys);
        queue.ahead_deliver_ = deliver;
        queue.ahead_next_ = 0;
        if (queue.ahead_.empty()) return;
        queue.had_work_ = true;
    }
    queue.ready_.notify_all();
}

void limit_look_ahead(DecodeQueue& queue, std::size_t workers) {
    std::lock_guard lock(queue.mutex_);
    queue.ahead_workers_ = std::max<std::size_t>(workers, 1);
}

void look_ahead_done(DecodeQueue& queue, const DecodeJob& job, bool delivered) {
    {
        std::lock_guard lock(queue.mutex_);
        if (!job.first_screen && queue.ahead_running_ > 0) --queue.ahead_running_;
        const auto making = queue.ahead_making_.find(job.key);
        if (job.generation == queue.generation_ && making != queue.ahead_making_.end()) queue.ahead_making_.erase(making);
        if (delivered && job.generation == queue.generation_) {
            // What the heap still holds of the key is stale now, and what waits goes with it.
            queue.queued_.erase(job.key);
            std::erase_if(queue.parked_, [&](const DecodeJob& parked) { return parked.key == job.key; });
        } else if (!queue.ahead_making_.contains(job.key)) {
            const auto waited = std::ranges::partition(queue.parked_, [&](const DecodeJob& parked) { return parked.key != job.key; });
            for (auto it = waited.begin(); it != waited.end(); ++it) {
                queue.jobs_.push_back(std::move(*it));
                std::push_heap(queue.jobs_.begin(), queue.jobs_.end(), DecodeQueue::ServedLater{});
            }
            queue.parked_.erase(waited.begin(), waited.end());
        }
        if (queue.ahead_next_ >= queue.ahead_.size() && queue.jobs_.empty()) return;
    }
    // A worker that waits while the others run look-ahead jobs may take the next one, or the
    // request that waited for this one.
    queue.ready_.notify_all();
}

std::optional<DecodeJob> DecodeQueue::take(bool first_screen) {
    while (!jobs_.empty()) {
        std::pop_heap(jobs_.begin(), jobs_.end(), ServedLater{});
        DecodeJob job = std::move(jobs_.back());
        jobs_.pop_back();
        const auto found = queued_.find(job.key);
        if (found == queued_.end() || found->second != QueuedEntry{job.generation, job.sequence, job.priority}) continue;
        // Still live while it waits: a withdrawal or a newer request can still replace it.
        if (ahead_making_.contains(job.key)) {
            parked_.push_back(std::move(job));
            continue;
        }
        queued_.erase(found);
        return job;
    }
    // A first screen that goes to the UI is what the window will ask for first: it takes every
    // worker, and requests still go before it.
    if (first_screen ? asked_ : ahead_running_ >= ahead_workers_ && !ahead_deliver_) return std::nullopt;
    while (ahead_next_ < ahead_.size()) {
        const ImageKey& key = ahead_[ahead_next_++];
        // A view that moves gives the nearest keys again and again.
        if (!ahead_taken_.insert(key).second) continue;
        if (!first_screen) ++ahead_running_;
        ahead_making_.insert(key);
        DecodeJob job{key, generation_, ++sequence_, 0, frame_, true};
        job.first_screen = first_screen;
        job.deliver = ahead_deliver_;
        return job;
    }
    return std::nullopt;
}

std::optional<DecodeJob> next_decode_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex_);
    for (;;) {
        if (auto job = queue.take(false)) return job;
        if (queue.closing_) return std::nullopt;
        queue.ready_.wait(lock);
    }
}

std::optional<DecodeJob> next_first_screen_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex_);
    for (;;) {
        if (auto job = queue.take(true)) return job;
        if (queue.closing_ || queue.had_work_) return std::nullopt;
        queue.ready_.wait(lock);
    }
}

void close_decode_queue(DecodeQueue& queue) {
    {
        std::lock_guard lock(queue.mutex_);
        queue.closing_ = true;
        queue.discard_all();
    }
    queue.ready_.notify_all();
}

}  // namespace tolvanex
