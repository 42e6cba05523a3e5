#pragma once
// The files a harness run leaves in its probe directory. Each is written whole, never through a
// link, into regular files only, and without blocking (a FIFO planted under a result name is
// refused). A result that cannot be written is remembered: the run then has no verdict, which
// the program reports on its way out instead of ending as if it had passed.
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tolvanex {

// Opens `file` to be written from its start: created (mode 0644) or emptied, never through a
// link, a regular file only, never blocking. The descriptor (close-on-exec), or the errno value.
std::expected<int, int> open_result_file(const std::filesystem::path& file);

// Creates or empties `probe_dir / name` and writes `text` as it is. Never throws. A failure is
// returned as "Cannot write {file}: {message} (os error {code})" and remembered.
std::expected<void, std::string> write_result_file(const std::filesystem::path& probe_dir, std::string_view name,
                                                   std::string_view text);

// The first result file of this process that could not be written, with the reason.
std::optional<std::string> unwritten_result();

// Removes the named files left in `probe_dir` by an earlier run, so that a run that never reaches
// its verdict cannot look passed or failed by an old file. Errors are ignored.
void remove_stale_results(const std::filesystem::path& probe_dir, std::initializer_list<std::string_view> names);

}  // namespace tolvanex
