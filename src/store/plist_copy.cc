#include <err.h>
#include <errno.h>
#include <stdio.h>
#include <sysexits.h>
#include <unistd.h>

#include "store/plist_copy.h"

// The most a single copy or read of the fallback takes.
static constexpr size_t COPY_PIECE = 1 << 30;
static constexpr size_t READ_PIECE = 1 << 20;

// Returns how much of the bytes from begin to end one call takes.
static size_t
piece(off_t begin, off_t end, size_t most)
{
	size_t left = static_cast<size_t>(end - begin);

	return left < most ? left : most;
}

// Ends the program for a failed write of the new plist.
[[noreturn]] static void
write_failed(const store *store)
{
	err(EX_IOERR, "fprintf(): %s", store->paths.new_plist);
}

// Whether a failed copy_file_range only says that the kernel does not copy
// between these files (another file system, a device, an old system), so
// that the bytes are to be copied through the program.
static bool
copy_unsupported(int error)
{
	return error == EXDEV || error == EINVAL || error == ENOSYS
	    || error == EOPNOTSUPP || error == ENOTSUP || error == EBADF;
}

// Copies the bytes from begin to end of the live plist to plist_out through
// the file's window.
static void
copy_through(store *store, off_t begin, off_t end)
{
	file_window *file = &store->plist->file;

	while (begin < end) {
		size_t want = piece(begin, end, READ_PIECE);
		const char *bytes = file_window_read(file, begin, want);
		if (fwrite(bytes, 1, want, store->plist_out) != want)
			write_failed(store);
		begin += static_cast<off_t>(want);
	}
}

// Copies the bytes from begin to end of the live plist behind what the new
// plist's file holds; plist_out has been flushed.
static void
copy_bytes(store *store, off_t begin, off_t end)
{
	int in = store->plist->file.fd, out = fileno(store->plist_out);

	while (begin < end) {
		size_t want = piece(begin, end, COPY_PIECE);
		ssize_t got
		    = copy_file_range(in, &begin, out, nullptr, want, 0);
		if (got > 0 || (got == -1 && errno == EINTR))
			continue;
		if (got == -1 && !copy_unsupported(errno))
			write_failed(store);
		// The kernel does not copy between these files, or the file
		// ended early, which the window reports.
		copy_through(store, begin, end);
		return;
	}
}

void
store_plist_copy(store *store, off_t begin, off_t end)
{
	// The copy goes on the live plist's bytes in order, newline included.
	if (store->plist_mirror != -1)
		store->plist_mirror
		    = begin == store->plist_mirror ? end + 1 : -1;
	// A run that begins just behind the newline that ends the last one
	// joins its copy.
	if (store->copy_begin != -1 && begin == store->copy_end + 1) {
		store->copy_end = end;
		return;
	}
	store_plist_copy_out(store);
	store->copy_begin = begin;
	store->copy_end = end;
}

void
store_plist_copy_out(store *store)
{
	if (store->copy_begin == -1)
		return;
	if (fflush(store->plist_out) == EOF)
		write_failed(store);
	copy_bytes(store, store->copy_begin, store->copy_end);
	store->copy_begin = store->copy_end = -1;
	if (putc('\n', store->plist_out) == EOF)
		write_failed(store);
}
