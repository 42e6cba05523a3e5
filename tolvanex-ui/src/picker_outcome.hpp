#pragma once
// What a folder picker reports, once.
#include <filesystem>
#include <string>
#include <variant>

namespace tolvanex {

struct PickedFolder {
    std::filesystem::path path;
};
struct PickerCancelled {};
struct PickerFailed {
    std::string error;
};

using PickerOutcome = std::variant<PickedFolder, PickerCancelled, PickerFailed>;

}  // namespace tolvanex
