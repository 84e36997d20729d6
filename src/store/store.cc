#include <sys/stat.h>
#include <sys/utsname.h>

#include <err.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/store.h"
#include "support/diag.h"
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
	FILE *stream = fopen(path, "w");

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

void
store_commit(store *store)
{
	const store_paths *paths = &store->paths;

	fclose_or_die(store->index_out, paths->new_index);
	store->index_out = NULL;
	fclose_or_die(store->plist_out, paths->new_plist);
	store->plist_out = NULL;
	store_remove_old(store);
	// At the first update there is no live store to move aside.
	if (rename(paths->store_dir, paths->old_dir) == -1 && errno != ENOENT)
		err(EX_CANTCREAT, "rename(): %s to %s", paths->store_dir,
		    paths->old_dir);
	if (rename(paths->new_dir, paths->store_dir) == -1)
		err(EX_CANTCREAT, "rename(): %s to %s", paths->new_dir,
		    paths->store_dir);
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
