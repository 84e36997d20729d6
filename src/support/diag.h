// Progress messages and the fatal-error wrappers around library calls that
// fail in many places. None of the wrappers returns a failure: each ends the
// process with a message on standard error and a sysexits status.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <sys/types.h>

// Prints the message on standard error when verbosity reaches level (1 to 3;
// level 0 always prints, any other level never), then flushes standard error.
[[gnu::format(printf, 3, 4)]] void verbose(
    int level, int verbosity, const char *format, ...);

// Returns a new block of size bytes.
// Dies: 71 (EX_OSERR) "malloc(): %zu" with the byte count.
void *alloc_or_die(size_t size);

// Returns block (from malloc, or null) resized to size bytes.
// Dies: 71 (EX_OSERR) "realloc(): %zu" with the byte count.
void *realloc_or_die(void *block, size_t size);

// The size from which alloc_large_or_die asks for large pages.
inline constexpr size_t LARGE_PAGE = 2 * 1024 * 1024;

// Like alloc_or_die; a block of LARGE_PAGE bytes or more is aligned to, and
// asked to be backed by, large pages: a fresh block costs a page fault for
// every small page otherwise. free releases it.
void *alloc_large_or_die(size_t size);

// Returns a new copy of text.
// Dies: 71 (EX_OSERR) "strdup(): %s" with the text.
char *strdup_or_die(const char *text);

// Opens path as a stdio stream (used for reading).
// Dies: 66 (EX_NOINPUT) "fopen(): %s" with the path.
FILE *fopen_or_die(const char *path, const char *mode);

// Opens path for reading as fopen_or_die does, never waiting on a FIFO,
// and checks that it is a regular file.
// Dies: as fopen_or_die; 66 (EX_NOINPUT) "%s: not a regular file".
FILE *fopen_regular_or_die(const char *path);

// Checks that fd, opened from path with O_NONBLOCK so that the open did not
// wait, is a regular file, clears O_NONBLOCK and returns the file's size.
// Dies: 66 (EX_NOINPUT) "%s: not a regular file"; 71 (EX_OSERR) "fstat(): %s"
// or "fcntl(): %s" with path.
off_t regular_or_die(int fd, const char *path);

// Closes stream; path names the file in the message and may be null.
// Dies: 74 (EX_IOERR) "fclose(): %s" with the path, or "fclose()" without one.
void fclose_or_die(FILE *stream, const char *path);

// Returns the first occurrence of c in text.
// Dies: 65 (EX_DATAERR) "strchr(): cannot locate %c in %s" when there is none.
char *strchr_or_die(char *text, int c);
