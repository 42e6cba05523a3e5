#include "engine/probe_memo.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "engine/catalog.hpp"
#include "engine/probe_worker.hpp"

namespace tolvanex {

struct ProbeMemo::Identities {
    FileIdentity first;
    std::optional<FileIdentity> primary;
};

namespace {

using Identities = ProbeMemo::Identities;

// None when one cannot be read. `primary` is one of the group's files, so the same reference
// means the same file.
std::optional<Identities> read_identities(const FolderIdentities& folder, const fs::path& first,
                                          const fs::path& primary) {
    const auto first_identity = folder.read(first);
    if (!first_identity) return std::nullopt;
    Identities identities{*first_identity, std::nullopt};
    if (&first != &primary) {
        const auto primary_identity = folder.read(primary);
        if (!primary_identity) return std::nullopt;
        identities.primary = *primary_identity;
    }
    return identities;
}

// Reading the identities is most of the time of a pass whose photos are remembered: the reads
// are spread over a few threads, each taking one slice of the listing.
std::vector<std::optional<Identities>> read_all_identities(const std::vector<PhotoGroup>& photos,
                                                           const FolderIdentities& folder) {
    std::vector<std::optional<Identities>> identities(photos.size());
    const auto read_slice = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const PhotoGroup& group = photos[i];
            if (!group.files.empty()) identities[i] = read_identities(folder, group.files.front(), primary_file(group, false));
        }
    };
    constexpr std::size_t photos_per_slice = 1000;
    constexpr std::size_t most_slices = 4;
    const std::size_t slices = std::clamp<std::size_t>(photos.size() / photos_per_slice, 1, most_slices);
    const std::size_t step = (photos.size() + slices - 1) / slices;
    {
        std::vector<std::jthread> helpers;
        for (std::size_t slice = 1; slice < slices; ++slice) {
            const std::size_t begin = slice * step;
            const std::size_t end = std::min(photos.size(), begin + step);
            try {
                helpers.emplace_back(read_slice, begin, end);
            } catch (const std::system_error&) {
                read_slice(begin, end);  // no thread to spare: read it here
            }
        }
        read_slice(0, std::min(photos.size(), step));
    }  // the helpers are joined here
    return identities;
}

}  // namespace

std::vector<PhotoProbe> ProbeMemo::probe_all(const std::vector<PhotoGroup>& photos, const FileProber& prober) {
    std::vector<PhotoProbe> probes;
    probes.reserve(photos.size());
    if (photos.empty()) return probes;
    std::uint64_t pass = 0;
    {
        const std::lock_guard lock(mutex_);
        pass = ++passes_;
    }
    // A listing is one folder's: its files are read through one handle of it.
    const FolderIdentities folder(photos.front().files.front().parent_path());
    const auto identities = read_all_identities(photos, folder);
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (!photos[i].files.empty()) probes.push_back(probe(photos[i], prober, folder, identities[i], pass));
    }
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.pass != pass; });
    return probes;
}

PhotoProbe ProbeMemo::probe(const PhotoGroup& group, const FileProber& prober, const FolderIdentities& folder,
                            const std::optional<Identities>& seen, std::uint64_t pass) {
    const fs::path& first = group.files.front();
    const fs::path& primary = primary_file(group, false);
    {
        const std::lock_guard lock(mutex_);
        const auto found = entries_.find(std::string_view(first.native()));
        if (found != entries_.end()) {
            Entry& entry = found->second;
            if (seen && entry.primary == primary.native() && entry.first_identity == seen->first &&
                entry.primary_identity == seen->primary) {
                entry.pass = pass;
                return PhotoProbe{first, entry.capture_time, entry.aspect};
            }
            entries_.erase(found);
        }
        ++photos_measured_;
    }
    const std::int64_t started_ns = file_clock_now_ns();
    PhotoProbe measured = *photo_probe_step(group, prober);
    if (!seen) return measured;
    const bool keep =
        may_keep_result(seen->first, folder.read(first), started_ns, settle_time_) &&
        (!seen->primary || may_keep_result(*seen->primary, folder.read(primary), started_ns, settle_time_)) &&
        folder.unmoved();
    if (keep) {
        const std::lock_guard lock(mutex_);
        entries_.insert_or_assign(first.native(), Entry{primary.native(), seen->first, seen->primary,
                                                        measured.capture_time, measured.aspect, pass});
    }
    return measured;
}

std::uint64_t ProbeMemo::photos_measured() const {
    const std::lock_guard lock(mutex_);
    return photos_measured_;
}

}  // namespace tolvanex
