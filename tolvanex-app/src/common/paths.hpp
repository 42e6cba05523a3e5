#pragma once
// Path order and equality as the engine uses them: component by component (root, then the names
// between separators; "a/b/" equals "a/b"), names in code-point order, case-sensitive, no numeric
// rule: "Z.jpg" < "a.jpg", "IMG_10" < "IMG_2".
#include <compare>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvanex {

namespace fs = std::filesystem;

std::strong_ordering compare_paths(std::string_view a, std::string_view b);
inline std::strong_ordering compare_paths(const fs::path& a, const fs::path& b) {
    return compare_paths(std::string_view(a.native()), std::string_view(b.native()));
}
inline bool paths_equal(const fs::path& a, const fs::path& b) { return compare_paths(a, b) == 0; }

// The path as bytes whose plain byte order is `compare_paths`'s order (equal for equal paths), so
// that a key compared many times is parsed only once.
std::string path_order_key(std::string_view path);

// Comparator for ordered maps and sorts keyed by a path.
struct PathLess {
    bool operator()(const fs::path& a, const fs::path& b) const { return compare_paths(a, b) < 0; }
};

// Extension and stem of a file name (the last component of a path): the extension is the text
// after the last "."; a name without ".", whose only "." is its first character, or "..", has
// none (it is all stem). "x." has an empty extension.
struct NameParts {
    std::string_view stem;
    std::string_view extension;
    bool has_extension;
};
NameParts split_name(std::string_view name);

// The last name of a path ("" when it has none, as for "/" or "a/..").
std::string_view last_name(std::string_view path);

}  // namespace tolvanex
