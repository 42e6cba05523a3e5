#pragma once

namespace tolvanex {

// The program's version, as set by the build.
const char* program_version();

}  // namespace tolvanex
