#include "engine/probe_worker.hpp"

#include <utility>

#include "engine/catalog.hpp"
#include "engine/probe_memo.hpp"
#include "image/metadata.hpp"

namespace tolvanex {

std::optional<PhotoProbe> photo_probe_step(const PhotoGroup& group, const FileProber& prober) {
    if (group.files.empty()) return std::nullopt;
    PhotoProbe probe;
    probe.path = group.files.front();
    std::optional<std::int64_t> date;
    for (const fs::path& file : group.files) {
        if ((date = prober.capture_time(file))) break;
    }
    probe.capture_time = date ? *date : modification_time(group.files.front());
    probe.aspect = prober.probe_aspect(primary_file(group, false)).value_or(1.5f);
    return probe;
}

std::vector<PhotoProbe> collect_photo_probes(const std::vector<PhotoGroup>& photos, const FileProber& prober) {
    if (prober.memo) return prober.memo->probe_all(photos, prober);
    std::vector<PhotoProbe> probes;
    probes.reserve(photos.size());
    for (const PhotoGroup& group : photos) {
        if (auto probe = photo_probe_step(group, prober)) probes.push_back(std::move(*probe));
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
        request->photos = {};
        if (!replies.send(std::move(reply))) return;
    }
}

}  // namespace tolvanex
