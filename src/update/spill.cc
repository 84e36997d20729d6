/*
 * Packs string lists into one temporary file as NUL-terminated bytes and reads them back by
 * offset. After spill_init, the first append makes the file; each put records where its bytes
 * begin, then moves end past them. The puts and releases share the count in waiting: the release
 * that brings it to 0 empties the file, after which places handed out earlier no longer hold.
 */
#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include "support/diag.h"
#include "support/read_at.h"
#include "update/spill.h"

void
spill_init(spill_file *spill, const char *dir)
{
	*spill = spill_file {};
	// 0 is a valid descriptor, so the zeroed struct alone would not read as unopened.
	spill->fd = -1;
	snprintf(spill->path, sizeof(spill->path), "%s/spill.XXXXXX", dir);
}

static void
spill_open(spill_file *spill)
{
	spill->fd = mkstemp(spill->path);
	if (spill->fd == -1)
		err(EX_CANTCREAT, "mkstemp(): %s", spill->path);
	if (fcntl(spill->fd, F_SETFD, FD_CLOEXEC) == -1)
		err(EX_OSERR, "fcntl(): %d", spill->fd);
	// The open descriptor keeps the data reachable without a name; path, filled in by mkstemp,
	// serves only messages from here on.
	if (unlink(spill->path) == -1)
		err(EX_CANTCREAT, "unlink(): %s", spill->path);
}

// Writes length bytes at the file's end, opening it first when need be.
// Dies: as spill_put.
static void
append(spill_file *spill, const char *bytes, size_t length)
{
	if (spill->fd == -1)
		spill_open(spill);
	// pwrite may take only part: of 10 bytes with 6 taken, the next turn writes 4 at end + 6.
	for (size_t done = 0; done < length;) {
		ssize_t put = pwrite(spill->fd, bytes + done, length - done,
		    spill->end + static_cast<off_t>(done));
		if (put == -1 && errno == EINTR)
			continue;
		if (put <= 0)
			err(EX_IOERR, "write(): %s", spill->path);
		done += static_cast<size_t>(put);
	}
	spill->end += static_cast<off_t>(length);
}

spilled_list
spill_put(spill_file *spill, const string_list *files)
{
	size_t len = 0;
	for (size_t i = 0; i < files->nstrings; i++)
		len += strlen(files->strings[i]) + 1;
	char *bytes = static_cast<char *>(alloc_or_die(len > 0 ? len : 1));
	char *p = bytes;
	for (size_t i = 0; i < files->nstrings; i++) {
		// The NUL is stored too, as spill_get splits on it: "a" and "bc" take 2 + 3 = 5 bytes.
		size_t n = strlen(files->strings[i]) + 1;
		memcpy(p, files->strings[i], n);
		p += n;
	}
	spilled_list where = spill_put_bytes(spill, bytes, len);
	free(bytes);
	return where;
}

spilled_list
spill_put_bytes(spill_file *spill, const char *bytes, size_t length)
{
	// Taken before append moves end.
	spilled_list where = {spill->end, length};
	append(spill, bytes, length);
	spill->waiting++;
	return where;
}

bool
spill_ends(const spill_file *spill, spilled_list where)
{
	// A list at 100 of 20 bytes ends the file while end is 120; once 5 more bytes are put
	// elsewhere, end is 125 and it can't grow.
	return spill->waiting > 0
	    && where.at + static_cast<off_t>(where.len) == spill->end;
}

void
spill_grow(
    spill_file *spill, spilled_list *where, const char *bytes, size_t length)
{
	append(spill, bytes, length);
	where->len += length;
}

// Reads length bytes at offset at into bytes.
// Dies: as spill_get.
static void
read_piece(spill_file *spill, off_t at, char *bytes, size_t length)
{
	// A short read sets no errno, so EIO stands in for err to report.
	ssize_t got = read_at(spill->fd, bytes, length, at);
	if (got >= 0 && static_cast<size_t>(got) < length)
		errno = EIO;
	if (got < 0 || static_cast<size_t>(got) < length)
		err(EX_IOERR, "read(): %s", spill->path);
}

void
spill_copy_out(spill_file *spill, spilled_list where, FILE *out)
{
	char piece[64 * 1024];
	for (size_t done = 0; done < where.len;) {
		size_t n = where.len - done < sizeof(piece) ? where.len - done
							    : sizeof(piece);
		read_piece(
		    spill, where.at + static_cast<off_t>(done), piece, n);
		fwrite(piece, 1, n, out);
		done += n;
	}
}

void
spill_get(spill_file *spill, spilled_list where, string_list *files)
{
	char *bytes = static_cast<char *>(alloc_or_die(where.len + 1));
	read_piece(spill, where.at, bytes, where.len);
	for (size_t at = 0; at < where.len;) {
		size_t n = strlen(bytes + at) + 1;
		string_list_add(files, bytes + at, n);
		at += n;
	}
	free(bytes);
}

void
spill_release(spill_file *spill)
{
	// Release each put once, grown or not: waiting is unsigned and would wrap below 0.
	if (--spill->waiting > 0)
		return;
	if (ftruncate(spill->fd, 0) == -1)
		err(EX_IOERR, "ftruncate(): %s", spill->path);
	spill->end = 0;
}

void
spill_close(spill_file *spill)
{
	if (spill->fd != -1)
		close(spill->fd);
	spill->fd = -1;
}
