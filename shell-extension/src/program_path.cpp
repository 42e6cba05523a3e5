#include "program_path.hpp"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "os_error.hpp"

namespace tolvanex::shell {

Result<std::filesystem::path> main_program_path() {
    Dl_info info{};
    // Any address inside this library names the library's own file.
    if (dladdr(reinterpret_cast<void*>(&main_program_path), &info) == 0 || info.dli_fname == nullptr) {
        return std::unexpected(Failure::with_message(com::E_FAIL, "The library cannot find its own file"));
    }
    const std::unique_ptr<char, decltype(&std::free)> library(realpath(info.dli_fname, nullptr), &std::free);
    if (!library) return std::unexpected(Failure::with_message(com::E_FAIL, os_error_text(errno)));
    return std::filesystem::path(library.get()).parent_path() / "tolvanex";
}

}  // namespace tolvanex::shell
