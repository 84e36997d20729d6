/*
 * Serializes updates through flock on a directory descriptor that is left open, so the lock ends
 * with the process.
 */
#include <sys/file.h>
#include <sys/stat.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <sysexits.h>

#include "store/lock.h"
#include "support/pathnames.h"

// The descriptor that holds this process's update lock, or -1.
static int update_lock = -1;

void
store_lock_update(void)
{
	// A flock belongs to its open(), so locking again would conflict with this process's own
	// descriptor.
	if (update_lock == -1)
		update_lock = store_lock_base(TOLVANE_STORE_BASE);
}

int
store_lock_base(const char *base_dir)
{
	int fd;

	if (mkdir(base_dir, 0755) == -1 && errno != EEXIST)
		err(EX_CANTCREAT, "mkdir(): %s", base_dir);
	// mkdir gives EEXIST for a regular file too; O_DIRECTORY rejects that here.
	fd = open(base_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd == -1)
		err(EX_CANTCREAT, "open(): %s", base_dir);
	if (flock(fd, LOCK_EX | LOCK_NB) == -1) {
		if (errno == EWOULDBLOCK)
			errx(EX_TEMPFAIL, "%s: another update is running",
			    base_dir);
		err(EX_OSERR, "flock(): %s", base_dir);
	}
	return fd;
}
