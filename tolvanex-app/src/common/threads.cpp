#include "common/threads.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "platform/os_error.hpp"

namespace tolvanex {

void spawn_detached(std::move_only_function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", platform::os_error_text(error.code().value()).c_str());
        // Detached threads may still run: leave without static destructors racing them.
        std::fflush(stderr);
        std::_Exit(101);
    }
}

}  // namespace tolvanex
