#pragma once
// A stand-in for the metadata reads of the probe: capture times come from the file names.
#include <cctype>
#include <string>

#include "engine/probe_worker.hpp"

namespace tolvanex::testing {

// The number a file name starts with ("10.jpg" -> 10), else -1.
inline std::int64_t time_from_name(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) return -1;
    return std::stoll(name);
}

// Capture times from the names and no aspect ratios: "9.jpg" comes before "10.jpg", the reverse
// of path order.
inline FileProber name_time_prober() {
    return FileProber{time_from_name, [](const fs::path&) -> std::optional<float> { return std::nullopt; }, nullptr};
}

}  // namespace tolvanex::testing
