#pragma once
// Bytes this process has read from files so far (rchar of /proc/self/io), so that a test can
// count what a decode reads.
#include <cstdint>
#include <fstream>
#include <string>

namespace tolvanex::testing {

inline std::uint64_t bytes_read_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

}  // namespace tolvanex::testing
