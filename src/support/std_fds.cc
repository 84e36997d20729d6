#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include "support/std_fds.h"

void
open_std_fds(void)
{
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
		if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
			continue;
		// The lowest free number is fd itself: those below are open.
		int flags = fd == STDERR_FILENO ? O_WRONLY : O_RDONLY;
		int got = open("/dev/null", flags);
		if (got != fd) {
			if (got != -1)
				errno = EBADF;
			err(EX_OSERR, "open(): /dev/null");
		}
	}
}
