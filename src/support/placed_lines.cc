#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "support/diag.h"
#include "support/placed_lines.h"

// Hands the complete lines of the length bytes at text, which lie at offset
// in the file, to handler, and with last the rest as a line too; returns how
// many bytes were taken, or -1 when the handler ended the read.
static ssize_t
take_lines(const char *text, size_t length, off_t offset, bool last,
    placed_line_handler handler, void *context)
{
	const char *line = text, *end = text + length, *nl;
	// The first NUL not before line, or end.
	const char *nul = static_cast<const char *>(memchr(text, '\0', length));

	if (nul == NULL)
		nul = end;
	while ((nl = static_cast<const char *>(
		    memchr(line, '\n', static_cast<size_t>(end - line))))
	    != NULL) {
		bool cut = nul < nl;
		if (!handler(line, static_cast<size_t>((cut ? nul : nl) - line),
			offset + (line - text), cut, context))
			return -1;
		if (cut) {
			nul = static_cast<const char *>(memchr(
			    nl + 1, '\0', static_cast<size_t>(end - nl - 1)));
			if (nul == NULL)
				nul = end;
		}
		line = nl + 1;
	}
	if (last && line < end) {
		if (!handler(line, static_cast<size_t>(nul - line),
			offset + (line - text), nul < end, context))
			return -1;
		line = end;
	}
	return line - text;
}

placed_end
read_placed_lines(int fd, off_t begin, off_t end, size_t block,
    placed_line_handler handler, void *context, off_t *got_to)
{
	size_t room = block, held = 0;
	char *bytes = static_cast<char *>(alloc_or_die(room));
	off_t at = begin, held_at = begin;
	placed_end how = PLACED_DONE;

	for (;;) {
		// A line longer than the block makes it grow.
		if (held == room) {
			room *= 2;
			bytes
			    = static_cast<char *>(realloc_or_die(bytes, room));
		}
		size_t want = room - held;
		if (static_cast<off_t>(want) > end - at)
			want = static_cast<size_t>(end - at);
		ssize_t got = want > 0 ? pread(fd, bytes + held, want, at) : 0;
		if (got == -1) {
			how = PLACED_FAILED;
			break;
		}
		at += got;
		held += static_cast<size_t>(got);
		bool last = got == 0;
		ssize_t taken
		    = take_lines(bytes, held, held_at, last, handler, context);
		if (taken == -1) {
			how = PLACED_STOPPED;
			break;
		}
		if (last) {
			if (at < end) {
				how = PLACED_SHORT;
				*got_to = at;
			}
			break;
		}
		memmove(
		    bytes, bytes + taken, held - static_cast<size_t>(taken));
		held -= static_cast<size_t>(taken);
		held_at += taken;
	}
	free(bytes);
	return how;
}
