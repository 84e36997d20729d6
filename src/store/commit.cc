#include <sys/mman.h>
#include <sys/stat.h>

#include <err.h>
#include <fcntl.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/commit.h"
#include "store/format.h"
#include "store/plist_copy.h"
#include "store/search_index.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/file_sync.h"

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
	fsync_or_die(fileno(stream), path);
	fclose_or_die(stream, path);
}

// Whether the new index file, open at fd with size bytes, holds the bytes
// of the live one (of the same size, by its name in the live directory,
// which the update's lock keeps in place).
static bool
same_index(const store *store, int fd, off_t size)
{
	if (size != store->index_size)
		return false;
	if (size == 0)
		return true;
	int live = open(store->paths.store_index, O_RDONLY | O_CLOEXEC);
	if (live == -1)
		return false;
	struct stat st;
	bool same = false;
	size_t length = static_cast<size_t>(size);
	if (fstat(live, &st) == 0 && st.st_size == size) {
		void *a = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
		void *b
		    = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, live, 0);
		same = a != MAP_FAILED && b != MAP_FAILED
		    && memcmp(a, b, length) == 0;
		if (a != MAP_FAILED)
			munmap(a, length);
		if (b != MAP_FAILED)
			munmap(b, length);
	}
	close(live);
	return same;
}

// Writes the new store's search index into the file opened for it, and
// syncs and closes it: when the new plist and index are the live ones byte
// for byte (the plist copied whole from the live one in order, the index
// compared), the live store's index is carried over where it checks out;
// else it is built from the finished files.
// Dies: 74 (EX_IOERR) "open(): %s", "fstat(): %s", "write(): %s" or
// "fsync(): %s" with the path of the file at fault.
static void
write_search_index(store *store)
{
	const store_paths *paths = &store->paths;
	int dir = store->new_dir_fd;
	int out = fileno(store->search_out);
	struct stat plist_st, index_st;

	int plist = openat(dir, STORE_PLIST_FILE, O_RDONLY | O_CLOEXEC);
	if (plist == -1)
		err(EX_IOERR, "open(): %s", paths->new_plist);
	if (fstat(plist, &plist_st) == -1)
		err(EX_IOERR, "fstat(): %s", paths->new_plist);
	int index = openat(dir, STORE_INDEX_FILE, O_RDONLY | O_CLOEXEC);
	if (index == -1)
		err(EX_IOERR, "open(): %s", paths->new_index);
	if (fstat(index, &index_st) == -1)
		err(EX_IOERR, "fstat(): %s", paths->new_index);
	int reused = 0;
	if (store->plist_mirror != -1
	    && store->plist_mirror == store->plist_size
	    && plist_st.st_size == store->plist_size
	    && same_index(store, index, index_st.st_size))
		reused
		    = search_index_reuse(store->search_fd, store->search_size,
			plist_st.st_size, index_st.st_size, out);
	if (reused == -1
	    || (reused == 0
		&& search_index_build(
		       plist, plist_st.st_size, index, index_st.st_size, out, 0)
		    == -1))
		err(EX_IOERR, "write(): %s", paths->new_search);
	close(plist);
	close(index);
	sync_and_close(store->search_out, paths->new_search);
	store->search_out = NULL;
}

void
store_commit(store *store)
{
	const store_paths *paths = &store->paths;

	// The new store is on the disk, its files and their names, before the
	// live one is moved: a crash after the swap finds it whole.
	sync_and_close(store->index_out, paths->new_index);
	store->index_out = NULL;
	store_plist_copy_out(store);
	sync_and_close(store->plist_out, paths->new_plist);
	store->plist_out = NULL;
	sync_and_close(store->flavors_out, paths->new_flavors);
	store->flavors_out = NULL;
	write_search_index(store);
	fsync_or_die(store->new_dir_fd, paths->new_dir);
	close(store->new_dir_fd);
	store->new_dir_fd = -1;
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
	fsync_dir_or_die(paths->base_dir);
	store_remove_old(store);
}
