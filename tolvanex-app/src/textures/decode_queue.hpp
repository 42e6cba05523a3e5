#pragma once
// The shared queue of decode requests: one live job per image key, served by priority, then the
// newer frame's requests first and a frame's requests in their order; a new folder starts a new
// generation that invalidates every older job. Below every request lies the look-ahead: grid
// thumbnails that no frame asks for yet, taken in their order only while nothing is asked for, to
// be made ahead into the disk cache.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "textures/image_key.hpp"

namespace tolvanex {

// Who asks: the viewer, a visible grid cell, a prefetch row, a size tier whose thumbnail is not ready.
inline constexpr std::uint8_t priority_viewer = 3;
inline constexpr std::uint8_t priority_visible = 2;
inline constexpr std::uint8_t priority_prefetch = 1;
inline constexpr std::uint8_t priority_tier_early = 0;

struct DecodeJob {
    ImageKey key;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;  // unique: never reset, not even for a new generation
    std::uint8_t priority = 0;
    std::uint64_t frame = 0;  // withdrawals before the request: one per frame of the user interface
    bool ahead = false;       // from the look-ahead: nobody waits for its image
    bool first_screen = false;  // a look-ahead job a first-screen worker took, beside the look-ahead's share
    bool deliver = false;       // a look-ahead job whose image goes to the UI too, which will want it soon
};

// The one live job of a key; a job in the heap whose key maps to another entry is stale.
struct QueuedEntry {
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
    std::uint8_t priority = 0;
    friend bool operator==(const QueuedEntry&, const QueuedEntry&) = default;
};

class DecodeQueue {
public:
    DecodeQueue() = default;
    DecodeQueue(const DecodeQueue&) = delete;
    DecodeQueue& operator=(const DecodeQueue&) = delete;

private:
    // Higher priority first, then the newer frame, then the older request; sequences are unique,
    // so nothing else decides. In a fast scroll the cells that came in last stay on screen
    // longest, while those asked for frames ago are about to leave.
    struct ServedLater {
        bool operator()(const DecodeJob& a, const DecodeJob& b) const {
            if (a.priority != b.priority) return a.priority < b.priority;
            if (a.frame != b.frame) return a.frame < b.frame;
            return a.sequence > b.sequence;
        }
    };

    void discard_all();
    // The most urgent live job, else the look-ahead's next key: for a first-screen worker while
    // nothing was asked, for another while fewer than the share run. None, without waiting, when
    // there is neither.
    std::optional<DecodeJob> take(bool first_screen);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<DecodeJob> jobs_;  // a heap in ServedLater order; may hold stale jobs
    std::uint64_t generation_ = 0;
    std::uint64_t sequence_ = 0;
    std::uint64_t frame_ = 0;
    std::map<ImageKey, QueuedEntry> queued_;
    std::vector<ImageKey> ahead_;  // the look-ahead, of `generation_`
    bool ahead_deliver_ = false;   // its images go to the UI too
    std::size_t ahead_next_ = 0;   // its first key not yet taken
    std::set<ImageKey> ahead_taken_;  // every look-ahead key of `generation_` taken so far
    std::size_t ahead_workers_ = SIZE_MAX;  // at most this many look-ahead jobs at once
    std::size_t ahead_running_ = 0;
    std::multiset<ImageKey> ahead_making_;  // the keys of the look-ahead jobs that run
    std::vector<DecodeJob> parked_;  // requests taken while their key's look-ahead job ran
    bool asked_ = false;     // a request of `generation_` was queued: first-screen workers take no look-ahead
    bool had_work_ = false;  // a job or a look-ahead key was ever given
    bool closing_ = false;

    friend void queue_decode_job(DecodeQueue&, const ImageKey&, std::uint8_t, std::uint64_t);
    friend void reset_decode_queue(DecodeQueue&, std::uint64_t);
    friend void withdraw_decode_jobs(DecodeQueue&, std::uint64_t, const std::set<ImageKey>&);
    friend std::optional<DecodeJob> next_decode_job(DecodeQueue&);
    friend std::optional<DecodeJob> next_first_screen_job(DecodeQueue&);
    friend void close_decode_queue(DecodeQueue&);
    friend void look_ahead(DecodeQueue&, std::uint64_t, std::vector<ImageKey>, bool);
    friend void limit_look_ahead(DecodeQueue&, std::size_t);
    friend void look_ahead_done(DecodeQueue&, const DecodeJob&, bool);
};

// Queues `key` unless it is live at this priority or higher, the request is of an older
// generation, or the queue is closing. A newer generation is adopted first (every job dropped).
void queue_decode_job(DecodeQueue& queue, const ImageKey& key, std::uint8_t priority, std::uint64_t generation);

// A new folder: takes `generation` and drops every job. Wakes nobody.
void reset_decode_queue(DecodeQueue& queue, std::uint64_t generation);

// Once per frame, after its requests: withdraws every live job of another generation or whose key
// is not in `wanted`, and begins the next frame. The heap keeps them until a worker pops and drops
// them; a job a worker has taken already is finished.
void withdraw_decode_jobs(DecodeQueue& queue, std::uint64_t generation, const std::set<ImageKey>& wanted);

// Replaces the look-ahead with `keys` (nearest first) unless the generation is older or the queue
// is closing; a newer generation is adopted first. A key that a look-ahead of this generation gave
// a worker before is passed over. Withdrawals leave it alone; a reset or the close empties it.
// With `deliver`, its jobs are marked to hand their images to the UI as well, and it is not held
// to its share of the workers.
void look_ahead(DecodeQueue& queue, std::uint64_t generation, std::vector<ImageKey> keys, bool deliver = false);

// At most `workers` look-ahead jobs at once (at least one), so that a worker stays free for what a
// frame asks for.
void limit_look_ahead(DecodeQueue& queue, std::size_t workers);

// A worker has finished the look-ahead job `job`. A request for its key that came meanwhile waited
// for it, rather than decoding the same file beside it, and now finds the disk cache filled; when
// the job `delivered` its image to the UI, that image answers every request of its key that is
// queued or waits, and they are dropped.
void look_ahead_done(DecodeQueue& queue, const DecodeJob& job, bool delivered = false);

// The most urgent live job (a request whose key a look-ahead job is making waits for that job),
// else the look-ahead's next key while fewer look-ahead jobs than allowed run, waiting while there
// is neither; none when the worker must end (the queue is closing and
// empty). A look-ahead key that a request has had decoded already costs its worker a look into
// the disk cache.
std::optional<DecodeJob> next_decode_job(DecodeQueue& queue);

// As next_decode_job for a worker that helps with the start folder's first screen: it waits only
// until the queue is given its first work, takes look-ahead keys beyond the look-ahead's share but
// only until a frame asks for anything, and gets none once there is nothing to take, or at the
// close.
std::optional<DecodeJob> next_first_screen_job(DecodeQueue& queue);

// At program end: drops every job, refuses further requests and wakes every waiting worker.
void close_decode_queue(DecodeQueue& queue);

}  // namespace tolvanex
