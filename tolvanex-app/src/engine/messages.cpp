/*
 * Builds file fingerprints from the platform's file status query, and joins optional message
 * texts.
 */
#include "engine/messages.hpp"

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace tolvanex {

std::expected<FileFingerprint, std::string> file_fingerprint(const fs::path& path) {
    const auto st = platform::files().stat(path);
    if (!st) return std::unexpected(platform::os_error_text(st.error()));
    // The last-write time is converted from Unix nanoseconds to the 100-ns count that the
    // fingerprint holds.
    return FileFingerprint{path, st->size, platform::filetime_from_unix_ns(st->modified_ns)};
}

std::optional<std::string> joined_lines(std::optional<std::string> first, std::optional<std::string> second) {
    if (!first) return second;
    // A missing second text leaves the first as it is; with both, the second follows on a new
    // line.
    if (second) *first += "\n" + *second;
    return first;
}

}  // namespace tolvanex
