// How many bytes the program's allocations hold, as the platform's
// allocator tells: glibc's mallinfo2, FreeBSD's jemalloc ("stats.allocated"),
// or the sanitizer's allocator in the test build.
#pragma once

#include <stddef.h>

// Sets *bytes to the bytes allocated and not freed now, and returns 1; returns
// 0 when the platform does not tell.
int heap_allocated(size_t *bytes);

// Runs run(context) while a thread of its own checks, every millisecond,
// the bytes allocated: when they pass what they were at the start by more
// than limit, it calls over(over_context), which must end the program at
// once (with _exit: the calling thread is still running). Where the platform
// does not tell the bytes allocated, run(context) is only run.
void heap_watch(size_t limit, void (*run)(void *), void *context,
    void (*over)(const void *), const void *over_context);
