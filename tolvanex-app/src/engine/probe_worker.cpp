/*
 * Measures capture times and aspect ratios of photo groups, through the shared memo when the
 * prober has one and otherwise directly across reader threads, and runs the worker loop that
 * probes only the newest waiting request.
 */
#include "engine/probe_worker.hpp"

#include <algorithm>
#include <utility>

#include "engine/catalog.hpp"
#include "engine/parallel_reads.hpp"
#include "engine/probe_memo.hpp"
#include "image/metadata.hpp"

namespace tolvanex {

std::optional<PhotoProbe> photo_probe_step(const PhotoGroup& group, const FileProber& prober) {
    if (group.files.empty()) return std::nullopt;
    PhotoProbe probe;
    probe.path = group.files.front();
    std::optional<std::int64_t> date;
    for (const fs::path& file : group.files) {
        // Stops at the first file whose prober finds a date.
        if ((date = prober.capture_time(file))) break;
    }
    probe.capture_time = date ? *date : modification_time(group.files.front());
    probe.aspect = prober.probe_aspect(primary_file(group, false)).value_or(1.5f);
    return probe;
}

std::size_t probe_readers(const std::vector<PhotoGroup>& photos, const FileProber& prober) {
    // No readers function, an empty listing or a first photo without files means one reader; max
    // turns a returned 0 into 1.
    if (!prober.readers || photos.empty() || photos.front().files.empty()) return 1;
    return std::max<std::size_t>(prober.readers(photos.front().files.front().parent_path()), 1);
}

std::vector<PhotoProbe> collect_photo_probes(const std::vector<PhotoGroup>& photos, const FileProber& prober) {
    if (prober.memo) return prober.memo->probe_all(photos, prober);
    // Indexed by photo so the probes keep listing order whatever order the threads finish in.
    std::vector<std::optional<PhotoProbe>> measured(photos.size());
    for_each_index(photos.size(), probe_readers(photos, prober),
                   [&](std::size_t i) { measured[i] = photo_probe_step(photos[i], prober); });
    std::vector<PhotoProbe> probes;
    probes.reserve(photos.size());
    for (auto& probe : measured) {
        if (probe) probes.push_back(std::move(*probe));
    }
    return probes;
}

void probe_worker_loop(Receiver<ProbeRequest> requests, Sender<ProbeReply> replies, FileProber prober) {
    while (true) {
        auto request = requests.recv();
        if (!request) return;
        // Requests overtaken by a newer one are freed unprobed: only the folder opened last counts.
        while (auto newer = requests.try_recv()) request = std::move(newer);
        ProbeReply reply{collect_photo_probes(request->photos, prober), request->generation};
        // Frees the listing now rather than while the loop waits in recv for the next request.
        request->photos = {};
        if (!replies.send(std::move(reply))) return;
    }
}

}  // namespace tolvanex
