#include <pthread.h>
#include <time.h>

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

// What the watching thread watches, and how it is told to stop.
struct heap_watcher {
	size_t start;
	size_t limit;
	void (*over)(const void *);
	const void *over_context;
	pthread_mutex_t lock;
	pthread_cond_t stop;
	bool done;
};

// Checks the bytes allocated every millisecond until the watcher is done;
// a thread's start routine.
static void *
watch(void *context)
{
	heap_watcher *watcher = static_cast<heap_watcher *>(context);

	pthread_mutex_lock(&watcher->lock);
	while (!watcher->done) {
		timespec deadline;
		clock_gettime(CLOCK_REALTIME, &deadline);
		deadline.tv_nsec += 1000 * 1000;
		if (deadline.tv_nsec >= 1000 * 1000 * 1000) {
			deadline.tv_sec++;
			deadline.tv_nsec -= 1000 * 1000 * 1000;
		}
		pthread_cond_timedwait(
		    &watcher->stop, &watcher->lock, &deadline);
		if (watcher->done)
			break;
		pthread_mutex_unlock(&watcher->lock);
		size_t now;
		if (heap_allocated(&now) && now > watcher->start
		    && now - watcher->start > watcher->limit)
			watcher->over(watcher->over_context);
		pthread_mutex_lock(&watcher->lock);
	}
	pthread_mutex_unlock(&watcher->lock);
	return nullptr;
}

void
heap_watch(size_t limit, void (*run)(void *), void *context,
    void (*over)(const void *), const void *over_context)
{
	heap_watcher watcher = {0, limit, over, over_context,
	    PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
	pthread_t id;

	// Without the bytes or a thread, nothing is watched.
	if (!heap_allocated(&watcher.start)
	    || pthread_create(&id, nullptr, watch, &watcher) != 0) {
		run(context);
		return;
	}
	run(context);
	pthread_mutex_lock(&watcher.lock);
	watcher.done = true;
	pthread_cond_signal(&watcher.stop);
	pthread_mutex_unlock(&watcher.lock);
	pthread_join(id, nullptr);
}
