// Any libc header, for the macro that names the libc.
#include <stdlib.h>

#include "support/heap.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOLVANE_HEAP_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TOLVANE_HEAP_SANITIZER 1
#endif

#if defined(TOLVANE_HEAP_SANITIZER)
// The sanitizer's interface, which GCC installs no header of.
extern "C" size_t __sanitizer_get_current_allocated_bytes();

int
heap_allocated(size_t *bytes)
{
	*bytes = __sanitizer_get_current_allocated_bytes();
	return 1;
}
#elif defined(__GLIBC__)
#include <malloc.h>

int
heap_allocated(size_t *bytes)
{
	// Every arena's chunks in use, and the blocks mapped on their own.
	struct mallinfo2 info = mallinfo2();

	*bytes = info.uordblks + info.hblkhd;
	return 1;
}
#elif defined(__FreeBSD__)
#include <stdint.h>

#include <malloc_np.h>

int
heap_allocated(size_t *bytes)
{
	// jemalloc's statistics are brought up to date by a new epoch.
	uint64_t epoch = 1;
	size_t length = sizeof(epoch);

	if (mallctl("epoch", &epoch, &length, &epoch, length) != 0)
		return 0;
	length = sizeof(*bytes);
	return mallctl("stats.allocated", bytes, &length, nullptr, 0) == 0;
}
#else
int
heap_allocated(size_t *)
{
	return 0;
}
#endif
