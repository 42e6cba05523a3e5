/*
 * Returns the version string the build supplies as TOLVANEX_VERSION.
 */
#include "version.hpp"

namespace tolvanex {

const char* program_version() { return TOLVANEX_VERSION; }

}  // namespace tolvanex
