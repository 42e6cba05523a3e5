#pragma once
// The reader of settings.json's text: one pass over the bytes that checks each member against
// its record as it goes, keeping only what the records hold, so that its memory follows what it
// keeps and not how the document is laid out or how deep an ignored member nests.
#include <cstddef>
#include <optional>
#include <string_view>

#include "settings/settings.hpp"

namespace tolvanex {

// Larger files are not read at all.
inline constexpr std::size_t max_settings_file_size = 1 << 20;

// Entries of `shortcuts` under keys that name no action are kept and written back, but only this
// many: a file cannot grow a list of them that the writer would then blow up.
inline constexpr std::size_t max_unknown_shortcuts = 64;

// The settings a document holds; none when it breaks a rule of the format anywhere. A path holding
// a NUL character names no file: that member (the last folder, or the whole resume point) is left
// out and the rest is kept. The thumbnail size is returned as read (not yet fixed or clamped).
std::optional<Settings> parse_settings(std::string_view bytes);

}  // namespace tolvanex
