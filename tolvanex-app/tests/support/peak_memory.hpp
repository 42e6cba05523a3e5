#pragma once
// The process's peak resident memory, so that a test can tell how much memory a decode touched:
// the peak is reset first (clear_refs), and the growth counted from the memory resident then.
#include <cstdint>
#include <fstream>
#include <string>

namespace tolvanex::testing {

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in bytes; 0 when it cannot be read.
inline std::uint64_t status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// How far the resident memory rose above its level before `run`, at its highest.
template <class Run>
std::uint64_t peak_growth(Run&& run) {
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::uint64_t before = status_bytes("VmRSS:");
    run();
    const std::uint64_t after = status_bytes("VmHWM:");
    return after > before ? after - before : 0;
}

}  // namespace tolvanex::testing
