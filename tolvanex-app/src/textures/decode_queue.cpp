#include "textures/decode_queue.hpp"

#include <algorithm>
#include <utility>

namespace tolvanex {

void DecodeQueue::discard_all() {
    queued_.clear();
    jobs_.clear();
    ahead_.clear();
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

void look_ahead(DecodeQueue& queue, std::uint64_t generation, std::vector<ImageKey> keys) {
    {
        std::lock_guard lock(queue.mutex_);
        if (queue.generation_ > generation || queue.closing_) return;
        if (generation > queue.generation_) {
            queue.generation_ = generation;
            queue.discard_all();
        }
        queue.ahead_ = std::move(keys);
        queue.ahead_next_ = 0;
        if (queue.ahead_.empty()) return;
    }
    queue.ready_.notify_all();
}

void limit_look_ahead(DecodeQueue& queue, std::size_t workers) {
    std::lock_guard lock(queue.mutex_);
    queue.ahead_workers_ = std::max<std::size_t>(workers, 1);
}

void look_ahead_done(DecodeQueue& queue) {
    {
        std::lock_guard lock(queue.mutex_);
        if (queue.ahead_running_ > 0) --queue.ahead_running_;
        if (queue.ahead_next_ >= queue.ahead_.size()) return;
    }
    // A worker that waits while the others run look-ahead jobs may take the next one.
    queue.ready_.notify_one();
}

std::optional<DecodeJob> next_decode_job(DecodeQueue& queue) {
    std::unique_lock lock(queue.mutex_);
    for (;;) {
        if (queue.jobs_.empty()) {
            if (queue.closing_) return std::nullopt;
            if (queue.ahead_next_ < queue.ahead_.size() && queue.ahead_running_ < queue.ahead_workers_) {
                const ImageKey& key = queue.ahead_[queue.ahead_next_++];
                // A view that moves gives the nearest keys again and again.
                if (!queue.ahead_taken_.insert(key).second) continue;
                ++queue.ahead_running_;
                return DecodeJob{key, queue.generation_, ++queue.sequence_, 0, queue.frame_, true};
            }
            queue.ready_.wait(lock);
            continue;
        }
        std::pop_heap(queue.jobs_.begin(), queue.jobs_.end(), DecodeQueue::ServedLater{});
        DecodeJob job = std::move(queue.jobs_.back());
        queue.jobs_.pop_back();
        const auto found = queue.queued_.find(job.key);
        if (found != queue.queued_.end() &&
            found->second == QueuedEntry{job.generation, job.sequence, job.priority}) {
            queue.queued_.erase(found);
            return job;
        }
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
