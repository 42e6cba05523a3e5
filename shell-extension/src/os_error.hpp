#pragma once
#include <string>

namespace tolvanex::shell {

// The system's message for an errno value, as "{message} (os error {code})".
std::string os_error_text(int code);

}  // namespace tolvanex::shell
