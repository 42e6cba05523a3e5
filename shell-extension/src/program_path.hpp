#pragma once
#include <filesystem>

#include "failure.hpp"

namespace tolvanex::shell {

// The program `tolvanex` in the folder that holds this library, wherever the host loaded it from;
// looked for once, when the library is loaded.
Result<std::filesystem::path> main_program_path();

}  // namespace tolvanex::shell
