#include "os_error.hpp"

#include <cstring>

namespace tolvanex::shell {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r hands back the message, in the buffer or elsewhere.
    return std::string(strerror_r(code, buffer, sizeof buffer)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvanex::shell
