#pragma once
// The per-user data folder of the program and its thumbnail cache folder. Both read the
// environment on every call and touch no file.
#include <filesystem>

namespace tolvanex {

// $LOCALAPPDATA/Tolvanex when the variable is set (even empty), else the user's data folder
// ($XDG_DATA_HOME or ~/.local/share) plus "Tolvanex"; the temporary directory plus "Tolvanex"
// only when neither is known.
std::filesystem::path data_dir();

// data_dir() plus "cache".
std::filesystem::path cache_dir();

}  // namespace tolvanex
