#pragma once
// The files a harness run leaves in its probe directory. Each is written whole; a write error is
// ignored, since the run must still close its window and the missing file is the failure signal.
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace tolvanex {

// Creates or truncates `probe_dir / name` and writes `text` as it is. Never throws.
void write_result_file(const std::filesystem::path& probe_dir, std::string_view name, std::string_view text);

// Removes the named files left in `probe_dir` by an earlier run, so that a run that never reaches
// its verdict cannot look passed or failed by an old file. Errors are ignored.
void remove_stale_results(const std::filesystem::path& probe_dir, std::initializer_list<std::string_view> names);

}  // namespace tolvanex
