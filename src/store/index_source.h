// Which INDEX file a store was built from: the update records its path and
// its modification time in the file "source" of the new store's directory,
// beside index and plist and swapped in with them, so that a search can
// tell when the tree's INDEX has changed since. A store without the file
// (written before it was kept, or damaged) just has no such record.
//
// The file holds two lines: the INDEX file's path, and its modification
// time as "<seconds> <nanoseconds>".
#pragma once

#include <stddef.h>

#include "store/store.h"

// Writes the record of the INDEX file open at index_fd, read from path,
// into the new store being written (store_open_new), synced.
// Dies: 71 (EX_OSERR) "fstat(): %s" with path; 73 (EX_CANTCREAT)
// "fopen(): %s" with the record's path; 74 (EX_IOERR) "fclose(): %s" or
// "fsync(): %s".
void index_source_write(const store *store, int index_fd, const char *path);

// Returns whether the record at record_path (a live store's source) names an
// INDEX file that has been modified since the update read it, and then
// copies its path into index_path (size bytes). A missing or unreadable record,
// or an INDEX that is gone, gives false. Reads the record and makes one stat.
bool index_source_newer(const char *record_path, char *index_path, size_t size);
