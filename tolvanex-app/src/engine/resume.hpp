#pragma once
// The user interface's saved place in a folder (the settings' "resume" value).
#include <cstdint>
#include <filesystem>

namespace tolvanex {

struct Resume {
    std::filesystem::path folder;  // as the latest engine reply named it (canonical)
    std::filesystem::path photo;   // the photo's primary file, raw not preferred
    std::uint64_t index = 0;       // position in the list as shown (newest-first reversal included)
    float fraction = 0.0f;         // 0 to 1: how far the view's top lies into that photo's row
    bool operator==(const Resume&) const = default;
};

}  // namespace tolvanex
