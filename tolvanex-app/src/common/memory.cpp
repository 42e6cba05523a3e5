#include "common/memory.hpp"

#include <malloc.h>

namespace tolvanex {

void return_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tolvanex
