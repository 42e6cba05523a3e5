#pragma once
// The reader of settings.json's text: one pass over the bytes that checks each member against
// its record as it goes, keeping only what the records hold, so that its memory follows what it
// keeps and not how the document is laid out or how deep an ignored member nests.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "settings/settings.hpp"

namespace tolvanex {

// Larger files are not read at all.
inline constexpr std::size_t max_settings_file_size = 1 << 20;

// The fewest bytes that one entry of `shortcuts` takes in the written file (an empty key, no key
// name, every flag false).
inline constexpr std::size_t min_written_shortcut = 96;

// Entries of `shortcuts` under keys that name no action are kept and written back. No more than
// this many could ever be written within the size limit; a file with more keeps this many, which
// every save then refuses to write, so that the file stays as it is rather than lose entries.
inline constexpr std::size_t max_unknown_shortcuts = max_settings_file_size / min_written_shortcut + 1;

// The settings a document holds; when it breaks a rule of the format anywhere, the first rule it
// breaks and where: "line {l}, column {c}: {reason}". A path holding a NUL character names no
// file: that member (the last folder, or the whole resume point) is left out and the rest is kept.
// The thumbnail size is returned as read (not yet fixed or clamped).
std::expected<Settings, std::string> parse_settings(std::string_view bytes);

}  // namespace tolvanex
