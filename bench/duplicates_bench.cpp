// The duplicate pass over a generated folder of 200 same-size 25 MB JPEG files (four of them
// copies). On a warm page cache: the first analysis on a fresh duplicate worker, against SHA-256's
// own throughput over 16 KiB blocks measured in the same run, then a repeated analysis of the
// unchanged folder on the same worker. Then, with the files no longer in the page cache (the whole
// cache dropped where the machine allows, else the files' pages evicted): reading the files front
// to back alone, and the first analysis on another fresh worker, against the longer of that read
// and hashing the same bytes.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.hpp"
#include "engine/catalog.hpp"
#include "engine/duplicate_worker.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int file_count = 200;
constexpr int copy_count = 4;  // the last four files repeat the first four
constexpr std::size_t file_size = 25'000'000;

std::vector<char> random_bytes(std::uint64_t seed) {
    std::vector<char> bytes(file_size);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        std::memcpy(&bytes[i], &state, 8);
    }
    return bytes;
}

void write_folder(const fs::path& folder) {
    for (int i = 0; i < file_count; ++i) {
        const int content = i < file_count - copy_count ? i : i - (file_count - copy_count);
        const std::vector<char> bytes = random_bytes(static_cast<std::uint64_t>(content));
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
        std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
}

void read_all(const fs::path& folder) {
    std::vector<char> buffer(1 << 20);
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

// Drops the folder's files from the page cache, so that the next reads come from the disk: the
// whole cache where the machine allows it (as root), else each file's pages. Says which.
const char* evict_all(const fs::path& folder) {
    ::sync();
    if (std::FILE* drop = std::fopen("/proc/sys/vm/drop_caches", "w")) {
        const bool dropped = std::fputs("3\n", drop) >= 0;
        if (std::fclose(drop) == 0 && dropped) return "page cache dropped";
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    return "files evicted from the page cache (cannot drop the whole cache)";
}

// Reads every file front to back in 64 KiB reads, as the analysis does, without hashing.
double read_seconds(const fs::path& folder) {
    std::vector<char> block(64 * 1024);
    const auto start = Clock::now();
    for (const auto& entry : fs::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        while (::read(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What `openssl speed -evp sha256` measures for 16 KiB blocks, in bytes per second.
double sha256_throughput() {
    std::vector<unsigned char> block(16 * 1024, 0x5a);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    std::uint64_t bytes = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(3);
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i) {
            EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
            EVP_DigestUpdate(context, block.data(), block.size());
            EVP_DigestFinal_ex(context, digest, nullptr);
            bytes += block.size();
        }
    }
    EVP_MD_CTX_free(context);
    return static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    const tolvanex::testing::TempDir folder;  // removed with the 5 GB at the end
    std::printf("writing %d files of %zu bytes into %s\n", file_count, file_size, folder.path().c_str());
    write_folder(folder.path());
    ::sync();  // so that write-back does not compete with the measurement
    read_all(folder.path());  // warm page cache

    const double sha = sha256_throughput();
    std::printf("SHA-256 (EVP, 16 KiB blocks): %.0f MB/s\n", sha / 1e6);

    auto listing = tolvanex::scan_folder(folder.path());
    if (!listing || listing->size() != file_count) {
        std::fprintf(stderr, "unexpected listing\n");
        return 1;
    }

    // Analyses on one fresh duplicate worker: the seconds each took, none on an unexpected report.
    auto analyses = [&](int count, const std::function<void()>& before_first) -> std::optional<std::vector<double>> {
        auto requests = tolvanex::bounded_channel<tolvanex::DuplicateRequest>(1);
        auto reports = tolvanex::bounded_channel<tolvanex::DuplicateReport>(1);
        std::thread worker(tolvanex::duplicate_worker_loop, std::move(requests.receiver), std::move(reports.sender),
                           std::function<void()>{});
        std::vector<double> seconds;
        {
            tolvanex::Sender<tolvanex::DuplicateRequest> sender = std::move(requests.sender);
            if (before_first) before_first();
            for (int i = 0; i < count; ++i) {
                const auto start = Clock::now();
                if (!sender.send(tolvanex::DuplicateRequest{*listing, 1})) break;
                const auto report = reports.receiver.recv();
                if (!report || report->ids.size() != copy_count || report->message) break;
                seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
        }
        worker.join();  // the closed request channel ends it
        if (seconds.size() != static_cast<std::size_t>(count)) return std::nullopt;
        return seconds;
    };
    const double folder_bytes = static_cast<double>(file_count) * file_size;

    const double hash_seconds = folder_bytes / sha;
    bool ok = true;
    for (int round = 0; ok && round < 3; ++round) {
        const auto warm = analyses(2, {});
        ok = warm.has_value();
        if (!ok) break;
        const double throughput = folder_bytes / (*warm)[0];
        std::printf("first analysis, warm: %.3f s, %.0f MB/s, %.1f%% of SHA-256\n", (*warm)[0], throughput / 1e6,
                    100.0 * throughput / sha);
        std::printf("repeated analysis of the unchanged folder: %.1f ms\n", (*warm)[1] * 1e3);
    }
    for (int round = 0; ok && round < 2; ++round) {
        const char* how = evict_all(folder.path());
        const double read = read_seconds(folder.path());
        std::printf("%s; reading the files alone: %.3f s, %.0f MB/s\n", how, read, folder_bytes / read / 1e6);
        const auto cold = analyses(1, [&] { (void)evict_all(folder.path()); });
        ok = cold.has_value();
        if (!ok) break;
        const double bound = std::max(read, hash_seconds);
        std::printf("first analysis, cold: %.3f s, %.0f MB/s, %.1f%% of SHA-256, %.2fx the longer of reading "
                    "(%.3f s) and hashing (%.3f s)\n",
                    (*cold)[0], folder_bytes / (*cold)[0] / 1e6, 100.0 * folder_bytes / (*cold)[0] / sha,
                    (*cold)[0] / bound, read, hash_seconds);
    }
    if (!ok) std::fprintf(stderr, "unexpected report\n");
    return ok ? 0 : 1;
}
