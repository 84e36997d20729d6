/*
 * Keeps each list as its strings end to end, every one with its terminating NUL, so an offset and
 * a length are enough to find it again. A put appends at end, a get only reads, and the release
 * that brings waiting to zero empties the file. Each put therefore needs exactly one release,
 * after its last get.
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
#include "update/spill.h"

void
spill_init(spill_file *spill, const char *dir)
{
	*spill = spill_file {};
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
	if (unlink(spill->path) == -1)
		err(EX_CANTCREAT, "unlink(): %s", spill->path);
}

spilled_list
spill_put(spill_file *spill, const string_list *files)
{
	if (spill->fd == -1)
		spill_open(spill);
	// The length counts each NUL: "ab" and "c" make 3 + 2 = 5 bytes, and an empty list makes 0.
	size_t len = 0;
	for (size_t i = 0; i < files->nstrings; i++)
		len += strlen(files->strings[i]) + 1;
	char *bytes = static_cast<char *>(alloc_or_die(len > 0 ? len : 1));
	char *p = bytes;
	for (size_t i = 0; i < files->nstrings; i++) {
		size_t n = strlen(files->strings[i]) + 1;
		memcpy(p, files->strings[i], n);
		p += n;
	}
	spilled_list where = {spill->end, len};
	for (size_t done = 0; done < len;) {
		ssize_t put = pwrite(spill->fd, bytes + done, len - done,
		    spill->end + static_cast<off_t>(done));
		if (put == -1 && errno == EINTR)
			continue;
		if (put <= 0)
			err(EX_IOERR, "write(): %s", spill->path);
		done += static_cast<size_t>(put);
	}
	free(bytes);
	spill->end += static_cast<off_t>(len);
	spill->waiting++;
	return where;
}

void
spill_get(spill_file *spill, spilled_list where, string_list *files)
{
	char *bytes = static_cast<char *>(alloc_or_die(where.len + 1));
	for (size_t done = 0; done < where.len;) {
		ssize_t got = pread(spill->fd, bytes + done, where.len - done,
		    where.at + static_cast<off_t>(done));
		if (got == -1 && errno == EINTR)
			continue;
		// End of file before the whole list is read sets no errno, so err would otherwise print a
		// stale reason.
		if (got == 0)
			errno = EIO;
		if (got <= 0)
			err(EX_IOERR, "read(): %s", spill->path);
		done += static_cast<size_t>(got);
	}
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
	// Offsets handed out must stay valid while any list waits, so the file is cut only at zero.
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
