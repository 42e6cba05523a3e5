#pragma once
// The bytes of every regular file below a folder, sorted: equal before and after an operation
// means that no file was lost, duplicated or overwritten, wherever it was moved.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvanex::testing {

inline std::vector<std::string> file_contents_below(const std::filesystem::path& root) {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.is_symlink()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

}  // namespace tolvanex::testing
