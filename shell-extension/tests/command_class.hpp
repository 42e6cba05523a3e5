#pragma once
#include "com_types.hpp"

namespace tolvanex::testing {

// The class that the library serves, as a host knows it from the registration.
constexpr com::GUID command_class{0x46DE7F78, 0xC29E, 0x4A6C, {0xA1, 0xD7, 0xAA, 0x3A, 0x6C, 0x96, 0x02, 0x81}};

}  // namespace tolvanex::testing
