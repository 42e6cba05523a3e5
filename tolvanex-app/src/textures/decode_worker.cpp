#include "textures/decode_worker.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <new>
#include <thread>
#include <utility>
#include <variant>

#include "common/memory.hpp"
#include "common/path_text.hpp"
#include "common/text_format.hpp"
#include "common/threads.hpp"
#include "image/animation.hpp"
#include "image/decode.hpp"
#include "image/metadata.hpp"
#include "image/orientation.hpp"
#include "image/shell_thumbnail.hpp"

namespace tolvanex {

namespace {

// The part of the full image that a centre or tile key names.
ImagePart image_part_of(const ImageKey& key) {
    if (key.use() == ImageUse::centre) return CentreSquare{key.size()};
    const auto at = [&](std::uint32_t index) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{index} * key.size(), UINT32_MAX));
    };
    return ImageRegion{at(key.tile().column), at(key.tile().row), key.size(), key.size()};
}

// One job that cannot be done must not end the worker, or the process with it: running out of
// memory on one huge file is that file's error.
std::optional<DecodeOutcome> guarded_decode(const DecodeFunction& decode, const DecodeJob& job) {
    try {
        return decode(job);
    } catch (const std::bad_alloc&) {
        return DecodeFailure{format_text("Cannot decode {}: out of memory", path_text(job.key.path()))};
    } catch (const std::exception& error) {
        return DecodeFailure{error.what()};
    } catch (...) {
        return DecodeFailure{format_text("Cannot decode {}: unexpected failure", path_text(job.key.path()))};
    }
}

// A file that is not an animation, or whose animation failed, still gets a picture: as a still
// that says why it does not play.
DecodeOutcome still_outcome(std::expected<DecodedImage, std::string> still,
                            const std::expected<std::optional<Animation>, std::string>& animation) {
    if (!still) return DecodeFailure{std::move(still.error())};
    if (!animation) still->animation_error = animation.error();
    return std::move(*still);
}

}  // namespace

int decode_worker_count_for(int cores) { return std::clamp(cores - 2, 4, 8); }

namespace {

// The cores this process may run on, which a CPU set or a container's limit can make fewer than
// the machine's.
int allowed_cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) return CPU_COUNT(&allowed);
    return static_cast<int>(std::thread::hardware_concurrency());
}

// A worker's loop, taking its jobs with `next`.
void serve_decode_jobs(DecodeQueue& queue, Sender<DecodeResult> results, const RepaintCallback& repaint,
                       const DecodeFunction& decode, std::optional<DecodeJob> (*next)(DecodeQueue&)) {
    while (auto job = next(queue)) {
        std::optional<DecodeOutcome> outcome;
        {
            // The decode budget serves the viewer's claims first, as the queue serves its jobs.
            const ClaimPriority priority(job->priority);
            outcome = guarded_decode(decode, *job);
        }
        if (job->ahead) {
            // Never waits on the UI, which may not even have a window yet: an image that does not
            // fit is in the disk cache for the request that will come. Nobody waits for a failure.
            bool delivered = false;
            if (job->deliver && outcome && std::holds_alternative<DecodedImage>(*outcome)) {
                delivered = results.try_send(DecodeResult{job->key, std::move(*outcome), job->generation}).has_value();
            }
            look_ahead_done(queue, *job, delivered);
            if (delivered) repaint();
            continue;
        }
        if (!outcome) continue;
        // The UI, not the worker, drops results of an older folder.
        if (!results.send(DecodeResult{std::move(job->key), std::move(*outcome), job->generation})) return;
        repaint();
    }
}

}  // namespace

int decode_worker_count() { return decode_worker_count_for(allowed_cores()); }

int first_screen_worker_count() { return std::max(allowed_cores() - decode_worker_count(), 0); }

void run_decode_worker(DecodeQueue& queue, Sender<DecodeResult> results, const RepaintCallback& repaint,
                       const DecodeFunction& decode) {
    serve_decode_jobs(queue, std::move(results), repaint, decode, next_decode_job);
}

std::optional<DecodeOutcome> decode_job_outcome(ThumbnailCache& cache, const DecodeJob& job) {
    const std::filesystem::path& path = job.key.path();
    const std::uint32_t size = job.key.size();
    if (job.ahead && !job.deliver) {
        // Made only where a later request would decode it: a thumbnail the system has, or the
        // disk cache holds, is left alone, and without a disk cache nothing would be kept.
        if (thumbnail_missing(cache, path, size) && !shell_thumbnail_rgba(path, size, shell_cached_flags)) {
            (void)cached_thumbnail(cache, path, size);
        }
        return std::nullopt;
    }
    if (job.key.use() == ImageUse::centre || job.key.use() == ImageUse::tile) {
        auto part = decode_image_part(path, image_part_of(job.key));
        if (!part) return DecodeFailure{std::move(part.error())};
        return std::move(*part);
    }
    if (job.key.for_screen()) {
        // Decoded for the screen each time it is shown: never worth a place in the disk cache.
        auto animation = decode_animation(path, true, size, viewer_animation_budget);
        if (animation && *animation) return std::move(**animation);
        return still_outcome(decode_image(path, true, size), animation);
    }
    if (size == thumbnail_size) {
        if (auto image = shell_thumbnail_rgba(path, thumbnail_size, shell_cached_flags)) return std::move(*image);
        return still_outcome(cached_thumbnail(cache, path, size), std::nullopt);
    }
    const bool resize = size != native_size;
    auto animation = decode_animation(path, resize, size, resize ? grid_animation_budget : viewer_animation_budget);
    if (animation && *animation) return std::move(**animation);
    // The UI would refuse it at upload: known from the headers, it costs no decode.
    if (size == native_size) {
        if (const auto stored = probe_size(path); stored && std::uint64_t{stored->width} * stored->height * 4 > largest_still_bytes) {
            const bool swaps = orientation_swaps(exif_orientation(path));
            return DecodeFailure{std::string(over_budget_error), swaps ? stored->height : stored->width,
                                 swaps ? stored->width : stored->height};
        }
    }
    return still_outcome(cached_thumbnail(cache, path, size), animation);
}

void decode_worker_loop(std::shared_ptr<ThumbnailCache> cache, std::shared_ptr<DecodeQueue> queue,
                        Sender<DecodeResult> results, RepaintCallback repaint,
                        std::optional<DecodeJob> (*next)(DecodeQueue&)) {
    serve_decode_jobs(*queue, std::move(results), repaint,
                      [&](const DecodeJob& job) { return decode_job_outcome(*cache, job); }, next);
}

void start_decode_workers(const std::shared_ptr<ThumbnailCache>& cache, const std::shared_ptr<DecodeQueue>& queue,
                          const Sender<DecodeResult>& results, const RepaintCallback& repaint, bool first_screen) {
    const int count = decode_worker_count();
    limit_look_ahead(*queue, static_cast<std::size_t>(count - 1));
    for (int i = 0; i < count; ++i) {
        spawn_detached([cache, queue, results, repaint] { decode_worker_loop(cache, queue, results, repaint); });
    }
    for (int i = 0; first_screen && i < first_screen_worker_count(); ++i) {
        spawn_detached([cache, queue, results, repaint] {
            decode_worker_loop(cache, queue, results, repaint, next_first_screen_job);
        });
    }
}

}  // namespace tolvanex
