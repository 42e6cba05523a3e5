#pragma once
// The one message a folder picker sends back to the UI thread.
#include <filesystem>
#include <string>
#include <variant>

namespace tolvanex {

struct Picked {
    std::filesystem::path path;
};
struct Cancelled {};
struct Failed {
    std::string error;
};

using PickerOutcome = std::variant<Picked, Cancelled, Failed>;

}  // namespace tolvanex
