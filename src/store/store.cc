#include <sys/stat.h>
#include <sys/utsname.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/store.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/pathnames.h"

void
store_alloc(store **out)
{
	store *made = static_cast<store *>(alloc_or_die(sizeof(store)));

	memset(made, 0, sizeof(*made));
	*out = made;
}

void
store_free(store *store)
{
	free(store);
}

void
store_paths_build(store_paths *paths)
{
	struct utsname names;

	if (uname(&names) == -1)
		err(EX_OSERR, "uname()");
	store_paths_build_from(
	    paths, TOLVANE_STORE_BASE, names.release, names.machine);
}

// Formats one path into its 1024-byte buffer; a longer one is cut at 1023
// characters. Through vsnprintf, since the compiler flags every snprintf
// whose intended cut it can foresee.
[[gnu::format(printf, 2, 3)]] static void
set_path(char *buffer, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vsnprintf(buffer, STORE_PATH_SIZE, format, args);
	va_end(args);
}

void
store_paths_build_from(store_paths *paths, const char *base,
    const char *release, const char *machine)
{
	size_t digits = strspn(release, "0123456789");

	// A release such as CURRENT has no number: it names the store whole.
	if (digits == 0)
		digits = strlen(release);
	set_path(paths->base_dir, "%s", base);
	set_path(paths->store_dir, "%s/%.*s-%s", base, static_cast<int>(digits),
	    release, machine);
	set_path(paths->new_dir, "%s.new", paths->store_dir);
	set_path(paths->old_dir, "%s.old", paths->store_dir);
	set_path(paths->store_index, "%s/index", paths->store_dir);
	set_path(paths->store_plist, "%s/plist", paths->store_dir);
	set_path(paths->new_index, "%s/index", paths->new_dir);
	set_path(paths->new_plist, "%s/plist", paths->new_dir);
	set_path(paths->old_index, "%s/index", paths->old_dir);
	set_path(paths->old_plist, "%s/plist", paths->old_dir);
}

int
store_exists(void)
{
	store_paths paths;

	store_paths_build(&paths);
	return store_exists_at(&paths);
}

int
store_exists_at(const store_paths *paths)
{
	return access(paths->store_index, F_OK) == 0
	    && access(paths->store_plist, F_OK) == 0;
}

void
store_open_new(store *store)
{
	store_paths_build(&store->paths);
	store_open_new_at(store);
}

// Opens one file of the new store for writing, created or truncated.
static FILE *
open_new_file(const char *path)
{
	FILE *stream = fopen(path, "we");

	if (stream == NULL)
		err(EX_CANTCREAT, "fopen(): %s", path);
	return stream;
}

void
store_open_new_at(store *store)
{
	const store_paths *paths = &store->paths;

	if (mkdir(paths->base_dir, 0755) == -1 && errno != EEXIST)
		err(EX_CANTCREAT, "mkdir(): %s", paths->base_dir);
	// A .new left by an interrupted update is taken over; its files are
	// truncated below.
	if (mkdir(paths->new_dir, 0755) == -1 && errno != EEXIST)
		err(EX_CANTCREAT, "mkdir(): %s", paths->new_dir);
	store->index_out = open_new_file(paths->new_index);
	store->plist_out = open_new_file(paths->new_plist);
}

// Forces what was written to fd onto the disk. A file or directory on which
// syncing means nothing (EINVAL: a device, a file system that cannot sync
// directories) is taken as it is.
// Dies: 74 (EX_IOERR) "fsync(): %s" with path.
static void
sync_fd(int fd, const char *path)
{
	if (fsync(fd) == -1 && errno != EINVAL)
		err(EX_IOERR, "fsync(): %s", path);
}

// Writes out what the stream still buffers, syncs the file and closes it. A
// write error met while flushing is the one that the close would have
// reported, and is reported as such.
// Dies: 74 (EX_IOERR) "fclose(): %s" or "fsync(): %s" with path.
static void
sync_and_close(FILE *stream, const char *path)
{
	if (fflush(stream) == EOF) {
		int saved = errno;
		fclose(stream);
		errno = saved;
		err(EX_IOERR, "fclose(): %s", path);
	}
	sync_fd(fileno(stream), path);
	fclose_or_die(stream, path);
}

// Syncs a directory, so that the entries made or renamed in it last.
// Dies: 74 (EX_IOERR) "open(): %s" or "fsync(): %s" with path.
static void
sync_dir(const char *path)
{
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);

	if (fd == -1)
		err(EX_IOERR, "open(): %s", path);
	sync_fd(fd, path);
	close(fd);
}

void
store_commit(store *store)
{
	const store_paths *paths = &store->paths;

	// The new store is on the disk, its files and their names, before the
	// live one is moved: a crash after the swap finds it whole.
	sync_and_close(store->index_out, paths->new_index);
	store->index_out = NULL;
	sync_and_close(store->plist_out, paths->new_plist);
	store->plist_out = NULL;
	sync_dir(paths->new_dir);
	store_remove_old(store);
	fault_point("before-renames");
	// At the first update there is no live store to move aside.
	if (rename(paths->store_dir, paths->old_dir) == -1 && errno != ENOENT)
		err(EX_CANTCREAT, "rename(): %s to %s", paths->store_dir,
		    paths->old_dir);
	fault_point("between-renames");
	if (rename(paths->new_dir, paths->store_dir) == -1)
		err(EX_CANTCREAT, "rename(): %s to %s", paths->new_dir,
		    paths->store_dir);
	fault_point("after-renames");
	// The renames themselves last once the base directory is synced. If
	// that fails, the new store is in place but may not survive a crash:
	// the update fails, and the next commit clears the .old store left.
	sync_dir(paths->base_dir);
	store_remove_old(store);
}

// Deletes one file of the .old store unless it is already gone.
static void
remove_old_file(const char *path)
{
	if (unlink(path) == -1 && errno != ENOENT)
		err(EX_UNAVAILABLE, "unlink(): %s", path);
}

void
store_remove_old(store *store)
{
	const store_paths *paths = &store->paths;

	remove_old_file(paths->old_index);
	remove_old_file(paths->old_plist);
	// Only the two store files are deleted: a stranger file keeps the
	// directory, and the update stops rather than lose it.
	if (rmdir(paths->old_dir) == -1 && errno != ENOENT)
		err(EX_UNAVAILABLE, "rmdir(): %s", paths->old_dir);
}
