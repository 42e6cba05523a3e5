#pragma once
// The probe worker: reads capture times and aspect ratios of a freshly opened folder off the
// engine thread. Only the newest waiting request is probed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/channel.hpp"
#include "engine/messages.hpp"

namespace tolvanex {

struct ProbeRequest {
    std::vector<PhotoGroup> photos;  // the listing right after the open, owned by the request
    std::uint64_t generation = 0;
};

struct PhotoProbe {
    fs::path path;  // the photo's first file: what identifies the photo when the probe is applied
    std::int64_t capture_time = 0;
    float aspect = 1.5f;
};

struct ProbeReply {
    std::vector<PhotoProbe> probes;  // in the order of the request's photos
    std::uint64_t generation = 0;    // copied from the request
};

class ProbeMemo;

// How one file is measured: the metadata module's capture_date and probe_aspect in the program,
// fakes in tests; when set, the memory of earlier probes that the threads which probe share; and
// how many photos of a folder are measured at once (none: one after another).
struct FileProber {
    std::function<std::optional<std::int64_t>(const fs::path&)> capture_time;  // none: the file holds no date
    std::function<std::optional<float>(const fs::path&)> probe_aspect;
    std::shared_ptr<ProbeMemo> memo;
    std::function<std::size_t(const fs::path& folder)> readers = {};
};

// The capture time of the first of the group's files that holds one (a raw container without a
// date the reader knows is followed by the JPEG beside it), else the first file's modification
// time; and the aspect ratio of its primary file (raw not preferred; 1.5 when it has none). None
// for a group without files.
std::optional<PhotoProbe> photo_probe_step(const PhotoGroup& group, const FileProber& prober);

// The probes of every photo that has files, in listing order, whatever order they are measured
// in. With a memo, photos whose files are unchanged since an earlier probe are not read again, and
// photos not in `photos` are forgotten.
std::vector<PhotoProbe> collect_photo_probes(const std::vector<PhotoGroup>& photos, const FileProber& prober);

// How many photos of the listing `prober` measures at once: at least one.
std::size_t probe_readers(const std::vector<PhotoGroup>& photos, const FileProber& prober);

// The body of the probe worker thread. Returns when the request channel is closed and empty, or
// when a reply cannot be delivered.
void probe_worker_loop(Receiver<ProbeRequest> requests, Sender<ProbeReply> replies, FileProber prober);

}  // namespace tolvanex
