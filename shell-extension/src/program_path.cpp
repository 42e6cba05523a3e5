#include "program_path.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "os_error.hpp"

namespace tolvanex::shell {

namespace {

// The program's path, or why it cannot be found.
std::expected<std::filesystem::path, std::string> find_main_program() {
    Dl_info info{};
    // Any address inside this library names the library's own file.
    if (dladdr(reinterpret_cast<void*>(&find_main_program), &info) == 0 || info.dli_fname == nullptr) {
        return std::unexpected("The library cannot find its own file");
    }
    const std::unique_ptr<char, decltype(&std::free)> library(realpath(info.dli_fname, nullptr), &std::free);
    if (!library) return std::unexpected(os_error_text(errno));
    return std::filesystem::path(library.get()).parent_path() / "tolvanex";
}

// Found while the library is loaded: the name the host loaded it by may be relative to a working
// folder that the host leaves afterwards.
const std::expected<std::filesystem::path, std::string> main_program = find_main_program();

}  // namespace

Result<std::filesystem::path> main_program_path() {
    if (!main_program) return std::unexpected(Failure::with_message(com::E_FAIL, main_program.error()));
    return *main_program;
}

}  // namespace tolvanex::shell
