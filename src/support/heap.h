// How many bytes the program's allocations hold, as the platform's
// allocator tells: glibc's mallinfo2, FreeBSD's jemalloc ("stats.allocated"),
// or the sanitizer's allocator in the test build.
#pragma once

#include <stddef.h>

// Sets *bytes to the bytes allocated and not freed now, and returns 1; returns
// 0 when the platform does not tell.
int heap_allocated(size_t *bytes);
