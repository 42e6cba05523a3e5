#pragma once
// The decode workers: each takes the most urgent live job from the queue, produces its image and
// sends it to the UI thread, then asks for a repaint.
#include <functional>
#include <memory>
#include <optional>

#include "common/channel.hpp"
#include "common/repaint.hpp"
#include "image/thumbnail_cache.hpp"
#include "textures/decode_queue.hpp"
#include "textures/decode_result.hpp"

namespace tolvanex {

// How many decode workers run: the cores this process may use less two, for the UI thread and the
// graphics driver, but at least four and at most eight. A fast scroll through large camera files
// brings more photos on screen a second than four workers decode on a machine with cores to spare.
int decode_worker_count_for(int cores);
int decode_worker_count();

// How many workers help the decode workers with the start folder's first screen, so that every
// core this process may use decodes it while nothing else waits: the cores the decode workers leave.
int first_screen_worker_count();

// A job's outcome; none when nobody waits for it (a look-ahead job not to be delivered).
using DecodeFunction = std::function<std::optional<DecodeOutcome>(const DecodeJob&)>;

// One worker's loop over `decode`. Ends when the queue is closing and empty, or when the result
// receiver is gone (a send blocked on a full channel then fails). A job whose decode throws gets
// a failure: "Cannot decode {path}: out of memory" for std::bad_alloc, else the exception's text.
// A look-ahead job, or a job without an outcome, sends nothing and asks for no repaint; one to be
// delivered sends its image, and asks for a repaint, only when the channel has room at once.
void run_decode_worker(DecodeQueue& queue, Sender<DecodeResult> results, const RepaintCallback& repaint,
                       const DecodeFunction& decode);

// The image of one job by its key: the viewer's centre square or tile of a full image decoded
// apart from the rest; the grid thumbnail from the system's thumbnail cache when it has one at
// least that large, else the disk cache; any other size first as a GIF animation, else as a still
// (size 0 never cached, and refused with over_budget_error from its headers when its pixels would
// pass largest_still_bytes). Only the still decode's error is reported. A look-ahead job only
// makes sure that the grid thumbnail is in one of the caches, and has no outcome, unless it is to
// be delivered: then its outcome is a request's.
std::optional<DecodeOutcome> decode_job_outcome(ThumbnailCache& cache, const DecodeJob& job);

// The body of each decode thread, which takes its jobs with `next`.
void decode_worker_loop(std::shared_ptr<ThumbnailCache> cache, std::shared_ptr<DecodeQueue> queue,
                        Sender<DecodeResult> results, RepaintCallback repaint,
                        std::optional<DecodeJob> (*next)(DecodeQueue&) = next_decode_job);

// Starts the detached decode threads, each with its own share of everything; a thread that
// cannot be started ends the program. With `first_screen`, first_screen_worker_count() more
// threads take their jobs with next_first_screen_job and end when it gives none.
void start_decode_workers(const std::shared_ptr<ThumbnailCache>& cache, const std::shared_ptr<DecodeQueue>& queue,
                          const Sender<DecodeResult>& results, const RepaintCallback& repaint,
                          bool first_screen = false);

}  // namespace tolvanex
