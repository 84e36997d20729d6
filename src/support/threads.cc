#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include "support/compat.h"
#include "support/threads.h"

int
worker_threads(int wanted)
{
	long usable = usable_processors();

	if (wanted > 0)
		return wanted < MOST_THREADS ? wanted : MOST_THREADS;
	return usable > MOST_THREADS ? MOST_THREADS
	    : usable > 1	     ? static_cast<int>(usable)
				     : 1;
}

void
run_in_threads(void *(*start)(void *), void *items, size_t item_size, int n)
{
	pthread_t ids[MOST_THREADS];
	bool started[MOST_THREADS];
	char *first = static_cast<char *>(items);

	for (int done = 0; done < n; done += MOST_THREADS) {
		int count = n - done < MOST_THREADS ? n - done : MOST_THREADS;
		for (int i = 0; i < count; i++)
			started[i] = pthread_create(&ids[i], nullptr, start,
					 first + (done + i) * item_size)
			    == 0;
		for (int i = 0; i < count; i++) {
			if (started[i])
				pthread_join(ids[i], nullptr);
			else
				start(first + (done + i) * item_size);
		}
	}
}

// Returns the first line start at or behind offset (greater than 0) in the
// file of size bytes open at fd: offset when a newline stands before it,
// else the byte after the next newline, else size; -1 when reading fails.
static off_t
next_line_start(int fd, off_t offset, off_t size)
{
	char bytes[4096];
	off_t at = offset - 1;

	while (at < size) {
		ssize_t got = pread(fd, bytes, sizeof(bytes), at);
		if (got == -1)
			return -1;
		if (got == 0)
			break;
		const char *nl = static_cast<const char *>(
		    memchr(bytes, '\n', static_cast<size_t>(got)));
		if (nl != nullptr)
			return at + (nl - bytes) + 1;
		at += got;
	}
	return size;
}

int
cut_file_parts(
    int fd, off_t begin, off_t size, off_t want, int most, file_part *parts)
{
	int n = 0;

	do {
		off_t end = begin + want;
		if (end >= size)
			end = size;
		else if ((end = next_line_start(fd, end, size)) == -1)
			return -1;
		parts[n++] = {begin, end};
		begin = end;
	} while (n < most && begin < size);
	return n;
}
