/*
 * Merges neighbouring ranges into one pending range and requests it with posix_fadvise once a
 * range beyond the gap arrives or the reader closes.
 */
#include <fcntl.h>

#include "support/read_ahead.h"

// Asks for the bytes from begin to end of the file at fd.
static void
request(int fd, off_t begin, off_t end)
{
	if (end > begin)
		(void)posix_fadvise(
		    fd, begin, end - begin, POSIX_FADV_WILLNEED);
}

void
read_ahead_open(read_ahead *ahead, int fd)
{
	*ahead = {fd, 0, 0};
}

void
read_ahead_add(read_ahead *ahead, off_t begin, off_t end)
{
	// An empty pending range never merges, so the first add just replaces it.
	if (ahead->end > ahead->begin && begin - ahead->end <= READ_AHEAD_GAP) {
		if (end > ahead->end)
			ahead->end = end;
		return;
	}
	request(ahead->fd, ahead->begin, ahead->end);
	ahead->begin = begin;
	ahead->end = end;
}

void
read_ahead_close(read_ahead *ahead)
{
	request(ahead->fd, ahead->begin, ahead->end);
	ahead->begin = ahead->end = 0;
}
