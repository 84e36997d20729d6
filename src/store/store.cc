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
#include <time.h>
#include <unistd.h>

#include <new>

#include "store/format.h"
#include "store/search_index.h"
#include "store/store.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/file_sync.h"
#include "support/pathnames.h"

void
store_alloc(store **out)
{
	store *made = static_cast<store *>(alloc_or_die(sizeof(store)));

	*out = new (made) store {};
}

void
store_free(store *store)
{
	const int fds[] = {store->new_dir_fd, store->index_fd, store->plist_fd,
	    store->flavors_fd, store->search_fd};

	for (int fd : fds) {
		if (fd != -1)
			close(fd);
	}
	flavor_table_free(&store->flavors);
	if (store->search != nullptr) {
		search_index_close(store->search);
		free(store->search);
	}
	free(store);
}

const search_index *
store_search_index(store *store)
{
	if (store->search_read)
		return store->search;
	store->search_read = true;
	if (store->search_fd == -1)
		return nullptr;
	search_index *index
	    = static_cast<search_index *>(alloc_or_die(sizeof(search_index)));
	if (!search_index_open(index, store->search_fd, store->search_size,
		store->plist_size, store->index_size)) {
		free(index);
		return nullptr;
	}
	return store->search = index;
}

void
store_load_flavors(store *store)
{
	flavor_table_free(&store->flavors);
	flavor_table_load(&store->flavors, &store->flavors_fd,
	    store->flavors_size, store->paths.store_flavors);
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

// Formats one path into its 1024-byte buffer.
// Dies: 78 (EX_CONFIG) "store path too long: %s..." when the path does not
// fit: a cut path would name another file.
[[gnu::format(printf, 2, 3)]] static void
set_path(char *buffer, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	int length = vsnprintf(buffer, STORE_PATH_SIZE, format, args);
	va_end(args);
	if (length < 0 || static_cast<size_t>(length) >= STORE_PATH_SIZE)
		errx(EX_CONFIG, "store path too long: %.64s...", buffer);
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
	set_path(paths->new_dir, "%s%s", paths->store_dir, STORE_NEW_SUFFIX);
	set_path(paths->old_dir, "%s%s", paths->store_dir, STORE_OLD_SUFFIX);
	struct {
		const char *dir;
		char *index, *plist, *flavors, *source, *search;
	} const generations[] = {
	    {paths->store_dir, paths->store_index, paths->store_plist,
		paths->store_flavors, paths->store_source, paths->store_search},
	    {paths->new_dir, paths->new_index, paths->new_plist,
		paths->new_flavors, paths->new_source, paths->new_search},
	    {paths->old_dir, paths->old_index, paths->old_plist,
		paths->old_flavors, paths->old_source, paths->old_search},
	};
	for (const auto &g : generations) {
		set_path(g.index, "%s/%s", g.dir, STORE_INDEX_FILE);
		set_path(g.plist, "%s/%s", g.dir, STORE_PLIST_FILE);
		set_path(g.flavors, "%s/%s", g.dir, STORE_FLAVORS_FILE);
		set_path(g.source, "%s/%s", g.dir, STORE_SOURCE_FILE);
		set_path(g.search, "%s/%s", g.dir, STORE_SEARCH_FILE);
	}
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

// Returns 1 when path is a symbolic link.
static bool
is_link(const char *path)
{
	struct stat sb;

	return lstat(path, &sb) == 0 && S_ISLNK(sb.st_mode);
}

// Returns 1 when something, a link included, has the name path.
static bool
is_there(const char *path)
{
	struct stat sb;

	return lstat(path, &sb) == 0;
}

// Opens a directory of the store for reading, never through a symbolic
// link; returns -1 with errno set.
static int
open_dir(const char *path)
{
	return open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opens the file name of the live store in dir for reading and sets *size
// to its size; returns -1 when it does not exist. A FIFO or a device in its
// place is refused without waiting for a writer: the open does not block,
// and the file is known to be regular before it is read.
// Dies: 66 (EX_NOINPUT) "open(): %s" or "%s: not a regular file" with path.
static int
open_live_file(int dir, const char *name, const char *path, off_t *size)
{
	int fd = openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

	if (fd == -1) {
		if (errno == ENOENT)
			return -1;
		err(EX_NOINPUT, "open(): %s", path);
	}
	*size = regular_or_die(fd, path);
	return fd;
}

// Why store_open_live found no store.
enum live_miss {
	LIVE_NO_DIR,	 // there is no live store directory
	LIVE_FILES_GONE, // the directory opened lacks a file
};

// Opens the live store as store_open_live does; when there is none, says
// why in miss, and for a directory that lacks a file, puts the status of
// that directory, as opened, in opened.
static int
open_live(store *store, live_miss *miss, struct stat *opened)
{
	const store_paths *paths = &store->paths;
	int dir = open_dir(paths->store_dir);

	if (dir == -1) {
		if (errno == ENOENT) {
			*miss = LIVE_NO_DIR;
			return 0;
		}
		if (is_link(paths->store_dir))
			errx(EX_NOINPUT,
			    "%s: is a symbolic link, not a store directory",
			    paths->store_dir);
		err(EX_NOINPUT, "open(): %s", paths->store_dir);
	}
	fault_point("store-dir-opened");
	// Both files through the one directory: a swap of the stores between
	// the two opens cannot give files of two generations.
	off_t index_size;
	int index = open_live_file(
	    dir, STORE_INDEX_FILE, paths->store_index, &index_size);
	int plist = index == -1 ? -1
				: open_live_file(dir, STORE_PLIST_FILE,
				    paths->store_plist, &store->plist_size);
	if (plist == -1) {
		if (index != -1)
			close(index);
		*miss = LIVE_FILES_GONE;
		if (fstat(dir, opened) == -1)
			err(EX_OSERR, "fstat(): %s", paths->store_dir);
		close(dir);
		return 0;
	}
	// The flavors file, of the same generation, where the store has one.
	store->flavors_fd = open_live_file(dir, STORE_FLAVORS_FILE,
	    paths->store_flavors, &store->flavors_size);
	// And the search index, where the store has one.
	store->search_fd = open_live_file(
	    dir, STORE_SEARCH_FILE, paths->store_search, &store->search_size);
	close(dir);
	store->index_size = index_size;
	store->index_fd = index;
	store->plist_fd = plist;
	return 1;
}

int
store_open_live(store *store)
{
	live_miss miss;
	struct stat opened;

	return open_live(store, &miss, &opened);
}

// How often, and how long apart, a search tries to open a store that an
// update is swapping in: about a second in all.
static constexpr int SWAP_TRIES = 50;
static constexpr long SWAP_WAIT_NS = 20 * 1000 * 1000;

// Returns 1 when the store seen missing may be on its way in: the
// directory opened has been replaced (a swap took its files to .old), or
// there was no live directory and a swap is between its renames (.new is
// there) or has just ended (the live directory is there now).
static bool
swap_under_way(
    const store_paths *paths, live_miss miss, const struct stat *opened)
{
	struct stat now;

	if (miss == LIVE_FILES_GONE)
		return lstat(paths->store_dir, &now) == -1
		    || now.st_dev != opened->st_dev
		    || now.st_ino != opened->st_ino;
	fault_point("store-missing");
	// .new is looked at first: once it is gone, its rename has put the
	// store in place, which the second look finds.
	return is_there(paths->new_dir) || is_there(paths->store_dir);
}

int
store_open_live_waiting(store *store)
{
	const store_paths *paths = &store->paths;
	struct timespec wait = {0, SWAP_WAIT_NS};

	for (int i = 0;; i++) {
		live_miss miss;
		struct stat opened;
		if (open_live(store, &miss, &opened))
			return 1;
		if (i == SWAP_TRIES || !swap_under_way(paths, miss, &opened))
			return 0;
		// A replaced directory means the next one is complete; only
		// a swap between its renames is waited for.
		if (miss == LIVE_NO_DIR)
			nanosleep(&wait, nullptr);
	}
}

// Returns 1 when path is a regular file, not through a link.
static bool
is_file(const char *path)
{
	struct stat sb;

	return lstat(path, &sb) == 0 && S_ISREG(sb.st_mode);
}

int
store_finish_swap(store *store)
{
	const store_paths *paths = &store->paths;
	struct stat sb;

	if (is_there(paths->store_dir) || !is_there(paths->old_dir)
	    || lstat(paths->new_dir, &sb) == -1 || !S_ISDIR(sb.st_mode)
	    || !is_file(paths->new_index) || !is_file(paths->new_plist))
		return 0;
	// The first rename happens only once .new is complete and synced.
	if (rename(paths->new_dir, paths->store_dir) == -1)
		err(EX_CANTCREAT, "rename(): %s to %s", paths->new_dir,
		    paths->store_dir);
	fsync_dir_or_die(paths->base_dir);
	return 1;
}

// Opens the new store's directory, making it where it is missing; a link
// in its place is removed, never followed.
// Dies: 73 (EX_CANTCREAT) "mkdir(): %s", "unlink(): %s" or "open(): %s" with
// the directory; "fopen(): %s" with its index when it is not a directory.
static int
open_new_dir(const store_paths *paths)
{
	for (;;) {
		// A .new left by an interrupted update is taken over; its
		// files are truncated.
		if (mkdir(paths->new_dir, 0755) == -1 && errno != EEXIST)
			err(EX_CANTCREAT, "mkdir(): %s", paths->new_dir);
		int fd = open_dir(paths->new_dir);
		if (fd != -1)
			return fd;
		int error = errno;
		if (is_link(paths->new_dir)) {
			if (unlink(paths->new_dir) == -1 && errno != ENOENT)
				err(EX_CANTCREAT, "unlink(): %s",
				    paths->new_dir);
			continue;
		}
		errno = error;
		// A file in its place: its index cannot be made.
		if (errno == ENOTDIR)
			err(EX_CANTCREAT, "fopen(): %s", paths->new_index);
		err(EX_CANTCREAT, "open(): %s", paths->new_dir);
	}
}

// Creates the file name of the new store in dir for writing. Whatever has
// the name is removed first, the name itself: a link left there is never
// written through, a FIFO never waited on. The file is then made afresh,
// and an open that would find anything under the name fails.
// Dies: 73 (EX_CANTCREAT) "fopen(): %s" with path.
static FILE *
open_new_file(int dir, const char *name, const char *path)
{
	if (unlinkat(dir, name, 0) == -1 && errno != ENOENT)
		err(EX_CANTCREAT, "fopen(): %s", path);
	int fd = openat(dir, name,
	    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	FILE *stream = fd == -1 ? NULL : fdopen(fd, "w");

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
	store->new_dir_fd = open_new_dir(paths);
	store->index_out = open_new_file(
	    store->new_dir_fd, STORE_INDEX_FILE, paths->new_index);
	store->plist_out = open_new_file(
	    store->new_dir_fd, STORE_PLIST_FILE, paths->new_plist);
	store->flavors_out = open_new_file(
	    store->new_dir_fd, STORE_FLAVORS_FILE, paths->new_flavors);
	store->search_out = open_new_file(
	    store->new_dir_fd, STORE_SEARCH_FILE, paths->new_search);
}

// Deletes the file name of the .old store in dir unless it is already gone.
// Dies: 69 (EX_UNAVAILABLE) "unlink(): %s" with path.
static void
remove_old_file(int dir, const char *name, const char *path)
{
	if (unlinkat(dir, name, 0) == -1 && errno != ENOENT)
		err(EX_UNAVAILABLE, "unlink(): %s", path);
}

void
store_remove_old(store *store)
{
	const store_paths *paths = &store->paths;
	int dir = open_dir(paths->old_dir);

	if (dir == -1) {
		if (errno == ENOENT)
			return;
		// A link is removed itself: what it points to is no store.
		if (is_link(paths->old_dir)) {
			if (unlink(paths->old_dir) == -1 && errno != ENOENT)
				err(EX_UNAVAILABLE, "unlink(): %s",
				    paths->old_dir);
			return;
		}
		if (errno != ENOTDIR)
			err(EX_UNAVAILABLE, "open(): %s", paths->old_dir);
	} else {
		remove_old_file(dir, STORE_INDEX_FILE, paths->old_index);
		remove_old_file(dir, STORE_PLIST_FILE, paths->old_plist);
		remove_old_file(dir, STORE_FLAVORS_FILE, paths->old_flavors);
		remove_old_file(dir, STORE_SOURCE_FILE, paths->old_source);
		remove_old_file(dir, STORE_SEARCH_FILE, paths->old_search);
		close(dir);
	}
	// Only the store's files are deleted: a stranger file keeps the
	// directory, and the update stops rather than lose it.
	if (rmdir(paths->old_dir) == -1 && errno != ENOENT)
		err(EX_UNAVAILABLE, "rmdir(): %s", paths->old_dir);
}
