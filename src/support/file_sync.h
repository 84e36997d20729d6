// What was written made to last: a file's or a directory's bytes and names
// forced onto the disk before the program goes on.
#pragma once

// Forces what was written to fd onto the disk. A file or directory on which
// syncing means nothing (EINVAL: a device, a file system that cannot sync
// directories) is taken as it is.
// Dies: 74 (EX_IOERR) "fsync(): %s" with path.
void fsync_or_die(int fd, const char *path);

// Syncs a directory, so that the entries made or renamed in it last.
// Dies: 74 (EX_IOERR) "open(): %s" or "fsync(): %s" with path.
void fsync_dir_or_die(const char *path);
