#include "platform/os_error.hpp"

#include <cstring>

namespace tolvanex::platform {

std::string os_error_text(int code) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    std::string text(message);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t')) {
        text.pop_back();
    }
    return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolvanex::platform
