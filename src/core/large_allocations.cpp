#include "core/large_allocations.h"

#include <cstdlib> // defines __GLIBC__ where it applies

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

void map_large_allocations()
{
#if defined(__GLIBC__)
    // Setting it also stops the library from moving it later.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

} // namespace corvane
