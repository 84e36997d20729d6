#include <sys/stat.h>

#include <err.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/file_window.h"
#include "support/diag.h"
#include "support/read_at.h"

void
file_window_open(file_window *window, int *fd, const char *path, size_t ahead)
{
	struct stat st;

	*window = {*fd, 0, path, ahead, nullptr, 0, 0, 0};
	*fd = -1;
	if (window->fd == -1
	    && (window->fd = open(path, O_RDONLY | O_CLOEXEC)) == -1)
		err(EX_NOINPUT, "open(): %s", path);
	if (fstat(window->fd, &st) == -1)
		err(EX_OSERR, "fstat(): %s", path);
	window->size = st.st_size;
}

// How far past the window a piece may lie and still have the read take a
// block ahead.
static constexpr size_t NEAR_BYTES = 4096;

const char *
file_window_read(file_window *window, off_t offset, size_t length)
{
	if (window->bytes != nullptr && offset >= window->at
	    && offset + static_cast<off_t>(length)
		<= window->at + static_cast<off_t>(window->len))
		return window->bytes + (offset - window->at);
	// A piece far from the last one (or the first) is read alone: pieces
	// asked for sparsely would otherwise read the whole file ahead.
	bool near = window->bytes != nullptr && offset >= window->at
	    && offset - (window->at + static_cast<off_t>(window->len))
		<= static_cast<off_t>(NEAR_BYTES);
	size_t want = length > window->ahead || !near ? length : window->ahead;
	if (static_cast<off_t>(want) > window->size - offset)
		want = static_cast<size_t>(window->size - offset);
	if (want + 1 > window->room) {
		free(window->bytes);
		window->room = want + 1;
		window->bytes = static_cast<char *>(alloc_or_die(window->room));
	}
	window->len = 0;
	ssize_t got = read_at(window->fd, window->bytes, want, offset);
	if (got == -1)
		err(EX_IOERR, "read(): %s", window->path);
	if (static_cast<size_t>(got) < want)
		store_check_size(window->path, window->size, offset + got);
	window->bytes[want] = '\0';
	window->at = offset;
	window->len = want;
	return window->bytes;
}

void
file_window_close(file_window *window)
{
	if (window->fd >= 0)
		close(window->fd);
	free(window->bytes);
	window->fd = -1;
	window->bytes = nullptr;
	window->len = window->room = 0;
}

void
store_check_size(const char *path, off_t size, off_t total)
{
	// clang-format off
	if (total != size)
		errx(EX_PROTOCOL, "while reading %s: fstat returned %u bytes for file size but we got %u from it",
		    path, static_cast<unsigned>(size), static_cast<unsigned>(total));
	// clang-format on
}
