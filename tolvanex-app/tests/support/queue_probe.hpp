#pragma once
// What a decode worker would get from a queue now, told without waiting long for it.
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "textures/decode_queue.hpp"

namespace tolvanex::testing {

// The job a worker gets within a short while, or none when it would wait: a request at the
// viewer's priority then lets it go. A slow machine can only make a job look missing, never one
// that is missing look present.
inline std::optional<DecodeJob> job_soon(DecodeQueue& queue, std::uint64_t generation) {
    std::optional<DecodeJob> taken;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        taken = next_decode_job(queue);
        done = true;
    });
    for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const bool waited = !done;
    if (waited) queue_decode_job(queue, ImageKey("/release", thumbnail_size), priority_viewer, generation);
    worker.join();
    if (waited) return std::nullopt;
    return taken;
}

}  // namespace tolvanex::testing
