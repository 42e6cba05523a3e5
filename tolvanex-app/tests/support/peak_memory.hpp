#pragma once
// The process's peak resident memory, so that a test can tell that a decode never touched the
// pixels a file only claims. CTest runs every test in a process of its own, so the peak before a
// test is small; run together, an earlier test's peak can only hide a growth, never invent one.
#include <cstdint>
#include <fstream>
#include <string>

namespace tolvanex::testing {

// VmHWM of /proc/self/status in bytes; 0 when it cannot be read.
inline std::uint64_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            std::uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// How much higher the peak stands after `run` than before.
template <class Run>
std::uint64_t peak_growth(Run&& run) {
    const std::uint64_t before = peak_resident_bytes();
    run();
    const std::uint64_t after = peak_resident_bytes();
    return after > before ? after - before : 0;
}

}  // namespace tolvanex::testing
