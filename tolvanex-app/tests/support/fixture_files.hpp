#pragma once
// Reading the files a test made or changed.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvanex::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The bytes of every regular file below a folder, sorted: equal before and after an operation
// means that no file was lost, duplicated or overwritten, wherever it was moved.
inline std::vector<std::string> file_contents_below(const std::filesystem::path& root) {
    std::vector<std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !entry.is_regular_file()) continue;  // a link loop is no file
        contents.push_back(read_file(entry.path()));
    }
    std::sort(contents.begin(), contents.end());
    return contents;
}

}  // namespace tolvanex::testing
