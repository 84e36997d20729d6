/*
 * Wraps library calls so that callers need no error checks: a wrapper returns a usable result or
 * ends the process through err, which adds errno's text, or errx, which does not. Opening a
 * regular file takes a fixed order: open without blocking, check the type and restore blocking on
 * the descriptor, and only then build the stream on it. verbose stands apart and just prints.
 */
#include <sys/mman.h>
#include <sys/stat.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/diag.h"

void
verbose(int level, int verbosity, const char *format, ...)
{
	// Level 0 skips the verbosity test; level 2 with verbosity 1 returns here.
	if (level < 0 || level > 3 || (level > 0 && verbosity < level))
		return;
	va_list ap;
	va_start(ap, format);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fflush(stderr);
}

void *
alloc_or_die(size_t size)
{
	void *block = malloc(size);
	if (block == nullptr)
		err(EX_OSERR, "malloc(): %zu", size);
	return block;
}

void *
realloc_or_die(void *block, size_t size)
{
	void *grown = realloc(block, size);
	if (grown == nullptr)
		err(EX_OSERR, "realloc(): %zu", size);
	return grown;
}

void *
alloc_large_or_die(size_t size)
{
	void *block;
	int error;

	if (size < LARGE_PAGE)
		return alloc_or_die(size);
	// posix_memalign returns its error instead of setting errno, so it is copied there for err to
	// print.
	if ((error = posix_memalign(&block, LARGE_PAGE, size)) != 0) {
		errno = error;
		err(EX_OSERR, "malloc(): %zu", size);
	}
#ifdef MADV_HUGEPAGE
	// Where large pages come only on request; the advice is a hint, so
	// its failure changes nothing.
	(void)madvise(block, size & ~(LARGE_PAGE - 1), MADV_HUGEPAGE);
#endif
	return block;
}

char *
strdup_or_die(const char *text)
{
	char *copy = strdup(text);
	if (copy == nullptr)
		err(EX_OSERR, "strdup(): %s", text);
	return copy;
}

FILE *
fopen_or_die(const char *path, const char *mode)
{
	// Room for six mode characters, the "e" and the NUL; "r" becomes "re".
	char cloexec_mode[8];

	// "e": close-on-exec, so that no make inherits the stream.
	snprintf(cloexec_mode, sizeof(cloexec_mode), "%.6se", mode);
	FILE *stream = fopen(path, cloexec_mode);
	if (stream == nullptr)
		err(EX_NOINPUT, "fopen(): %s", path);
	return stream;
}

off_t
regular_or_die(int fd, const char *path)
{
	struct stat sb;
	int flags;

	// The check runs on the open descriptor, not the path, so the file checked is the one that
	// will be read.
	if (fstat(fd, &sb) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	if (!S_ISREG(sb.st_mode))
		errx(EX_NOINPUT, "%s: not a regular file", path);
	// Reads the flags first so that only O_NONBLOCK changes and the others stay set.
	if ((flags = fcntl(fd, F_GETFL)) == -1
	    || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
		err(EX_OSERR, "fcntl(): %s", path);
	return sb.st_size;
}

FILE *
fopen_regular_or_die(const char *path)
{
	// Without O_NONBLOCK the open of a FIFO would wait for a writer.
	int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);

	if (fd == -1)
		err(EX_NOINPUT, "fopen(): %s", path);
	regular_or_die(fd, path);
	FILE *stream = fdopen(fd, "r");
	if (stream == nullptr)
		err(EX_NOINPUT, "fopen(): %s", path);
	return stream;
}

void
fclose_or_die(FILE *stream, const char *path)
{
	// fclose writes out what is still buffered, so an earlier write's failure may first show here.
	if (fclose(stream) == EOF)
		err(EX_IOERR, "fclose()%s%s", path != nullptr ? ": " : "",
		    path != nullptr ? path : "");
}

char *
strchr_or_die(char *text, int c)
{
	char *found = strchr(text, c);
	if (found == nullptr)
		errx(EX_DATAERR, "strchr(): cannot locate %c in %s", c, text);
	return found;
}
