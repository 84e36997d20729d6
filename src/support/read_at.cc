/*
 * Repeats pread until the range is full, leaving the descriptor's own file position unmoved.
 */
#include <errno.h>
#include <unistd.h>

#include "support/read_at.h"

ssize_t
read_at(int fd, void *bytes, size_t length, off_t at)
{
	char *p = static_cast<char *>(bytes);
	size_t done = 0;

	while (done < length) {
		ssize_t got = pread(
		    fd, p + done, length - done, at + static_cast<off_t>(done));
		if (got == -1 && errno == EINTR)
			continue;
		if (got == -1)
			return -1;
		// End of file: the short count is returned.
		if (got == 0)
			break;
		done += static_cast<size_t>(got);
	}
	return static_cast<ssize_t>(done);
}
