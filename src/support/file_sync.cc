/*
 * Wraps fsync so that failure ends the process, opening directories itself.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

#include "support/file_sync.h"

void
fsync_or_die(int fd, const char *path)
{
	if (fsync(fd) == -1 && errno != EINVAL)
		err(EX_IOERR, "fsync(): %s", path);
}

void
fsync_dir_or_die(const char *path)
{
	// O_DIRECTORY makes any other kind of file fail here.
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	if (fd == -1)
		err(EX_IOERR, "open(): %s", path);
	fsync_or_die(fd, path);
	close(fd);
}
