// The spill file of an update: finished packing lists that cannot be
// written to the store yet, beyond what is held in memory, wait there. It
// lies in the new store's directory and is removed as soon as it is made,
// so that nothing of it is left behind however the update ends; its space
// is given back whenever no list waits in it.
#pragma once

#include <sys/types.h>

#include <stddef.h>
#include <stdio.h>

#include "support/string_list.h"

struct spill_file {
	int fd; // -1 until the first list is put
	off_t end;
	size_t waiting; // lists put and not released
	char path[1024];
};

// Where a list lies in the spill file.
struct spilled_list {
	off_t at;
	size_t len;
};

// Sets spill up, to be made in dir when the first list is put.
void spill_init(spill_file *spill, const char *dir);

// Appends the strings of files and returns where they lie.
// Dies: 73 (EX_CANTCREAT) "mkstemp(): %s"; 74 (EX_IOERR) "write(): %s"
// with the file's path.
spilled_list spill_put(spill_file *spill, const string_list *files);

// Appends length bytes as they are and returns where they lie.
// Dies: as spill_put.
spilled_list spill_put_bytes(
    spill_file *spill, const char *bytes, size_t length);

// Returns whether the put list at where ends the file, so that bytes put
// next would follow on from it.
bool spill_ends(const spill_file *spill, spilled_list where);

// Appends length bytes to the put list at where, which ends the file
// (spill_ends); it is still one list to release.
// Dies: as spill_put.
void spill_grow(
    spill_file *spill, spilled_list *where, const char *bytes, size_t length);

// Writes the bytes of a list put by spill_put_bytes to out, a piece at a
// time; a failed write to out is let go.
// Dies: 74 (EX_IOERR) "read(): %s" with the file's path.
void spill_copy_out(spill_file *spill, spilled_list where, FILE *out);

// Fills files (set up empty by the caller) with the strings of a put list.
// Dies: 74 (EX_IOERR) "read(): %s" with the file's path.
void spill_get(spill_file *spill, spilled_list where, string_list *files);

// Tells that a put list is no longer needed.
// Dies: 74 (EX_IOERR) "ftruncate(): %s" with the file's path.
void spill_release(spill_file *spill);

// Closes the file.
void spill_close(spill_file *spill);
