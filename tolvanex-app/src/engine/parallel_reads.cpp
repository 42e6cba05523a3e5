#include "engine/parallel_reads.hpp"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace tolvanex {

namespace {

constexpr std::size_t solid_state_readers = 32;
constexpr std::size_t spinning_readers = 4;  // enough for its command queue to order the seeks
constexpr std::size_t network_readers = 4;

bool network_file_system(const fs::path& folder) {
    struct statfs info;
    if (::statfs(folder.c_str(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and the like)
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x6B414653:  // AFS
        return true;
    default:
        return false;
    }
}

// What the block layer says of the device that holds `folder`; none for a device without a
// queue of its own (tmpfs, overlays, network shares) and for a virtual machine's disk, which
// calls itself rotational whatever its host keeps it on.
std::optional<bool> rotational_device(const fs::path& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt;
    const std::string device = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::error_code error;
    const std::string where = fs::canonical(device, error).native();
    if (error || where.find("/virtio") != std::string::npos || where.find("/xen") != std::string::npos) return std::nullopt;
    // A partition's queue is its disk's, one level up.
    for (const char* queue : {"/queue/rotational", "/../queue/rotational"}) {
        std::ifstream in(device + queue);
        int flag = 0;
        if (in >> flag) return flag != 0;
    }
    return std::nullopt;
}

}  // namespace

std::size_t folder_readers(const fs::path& folder) {
    if (network_file_system(folder)) return network_readers;
    return rotational_device(folder).value_or(false) ? spinning_readers : solid_state_readers;
}

void for_each_index(std::size_t count, std::size_t readers, const std::function<void(std::size_t)>& body) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
             i = next.fetch_add(1, std::memory_order_relaxed)) {
            body(i);
        }
    };
    std::vector<std::jthread> helpers;
    const std::size_t wanted = std::min(readers, count);
    for (std::size_t helper = 1; helper < wanted; ++helper) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no thread to spare: the others take its share
        }
    }
    work();
    // The helpers are joined as they go.
}

}  // namespace tolvanex
