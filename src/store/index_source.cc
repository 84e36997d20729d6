/*
 * Saves an INDEX file's path and modification time as two text lines, and later checks that time
 * against a new stat of the saved path. Both directions read the time through mtime_of, so
 * nanoseconds count on either platform. Writing exits on failure; checking returns false and
 * leaves the caller's buffer untouched.
 */
#include <sys/stat.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/format.h"
#include "store/index_source.h"
#include "support/diag.h"

// The modification time of sb as seconds and nanoseconds.
static void
mtime_of(const struct stat *sb, int64_t *sec, long *nsec)
{
#if defined(__APPLE__)
	*sec = sb->st_mtimespec.tv_sec;
	*nsec = sb->st_mtimespec.tv_nsec;
#else
	*sec = sb->st_mtim.tv_sec;
	*nsec = sb->st_mtim.tv_nsec;
#endif
}

void
index_source_write(const store *store, int index_fd, const char *path)
{
	const char *record_path = store->paths.new_source;

	struct stat sb;
	// Asks the descriptor, so the time belongs to the file opened even if path now names another.
	if (fstat(index_fd, &sb) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	int64_t sec;
	long nsec;
	mtime_of(&sb, &sec, &nsec);

	int dir = store->new_dir_fd;
	// Clearing an old entry first lets O_EXCL below insist on a new file.
	if (unlinkat(dir, STORE_SOURCE_FILE, 0) == -1 && errno != ENOENT)
		err(EX_CANTCREAT, "fopen(): %s", record_path);
	int fd = openat(dir, STORE_SOURCE_FILE,
	    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	FILE *out = fd == -1 ? nullptr : fdopen(fd, "w");
	if (out == nullptr)
		err(EX_CANTCREAT, "fopen(): %s", record_path);
	if (fprintf(out, "%s\n%" PRId64 " %ld\n", path, sec, nsec) < 0
	    || fflush(out) == EOF)
		err(EX_IOERR, "fclose(): %s", record_path);
	// EINVAL means this kind of file cannot be synced, which is tolerated.
	if (fsync(fileno(out)) == -1 && errno != EINVAL)
		err(EX_IOERR, "fsync(): %s", record_path);
	fclose_or_die(out, record_path);
}

bool
index_source_newer(const char *record_path, char *index_path, size_t size)
{
	int fd = open(record_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd == -1)
		return false;
	char text[STORE_PATH_SIZE + 64];
	ssize_t got = read(fd, text, sizeof(text) - 1);
	close(fd);
	if (got <= 0)
		return false;
	text[got] = '\0';

	char *newline = strchr(text, '\n');
	// The NUL needs room too: with size 8, a path of 7 bytes fits and one of 8 is refused.
	if (newline == nullptr || newline == text
	    || static_cast<size_t>(newline - text) >= size)
		return false;
	*newline = '\0';
	int64_t sec;
	long nsec;
	if (sscanf(newline + 1, "%" SCNd64 " %ld", &sec, &nsec) != 2)
		return false;

	struct stat sb;
	if (stat(text, &sb) == -1)
		return false;
	int64_t now_sec;
	long now_nsec;
	mtime_of(&sb, &now_sec, &now_nsec);
	// Equal times count as unchanged: against a recorded 1700000000 499, nanosecond 500 is newer,
	// 499 is not.
	if (now_sec < sec || (now_sec == sec && now_nsec <= nsec))
		return false;
	memcpy(index_path, text, static_cast<size_t>(newline - text) + 1);
	return true;
}
