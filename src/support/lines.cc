#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/lines.h"

// Input is read in large blocks and split at newlines in place; a block
// holds whole lines and the start of the next one, and grows by doubling
// when a single line does not fit.
static constexpr size_t READ_BLOCK = 64 * 1024;

void
read_lines(FILE *stream, line_handler handler, void *context)
{
	size_t size = READ_BLOCK;
	char *buf = static_cast<char *>(malloc(size));
	if (buf == nullptr)
		err(EX_OSERR, "malloc(): %u", (unsigned)size);
	size_t start = 0, scan = 0, end = 0;

	for (;;) {
		char *nl;
		while ((nl = static_cast<char *>(
			    memchr(buf + scan, '\n', end - scan)))
		    != nullptr) {
			*nl = '\0';
			handler(buf + start, context);
			start = scan = static_cast<size_t>(nl - buf) + 1;
		}
		scan = end;
		if (start > 0) {
			memmove(buf, buf + start, end - start);
			end -= start;
			scan -= start;
			start = 0;
		}
		// One byte stays free for the NUL of an unterminated last line.
		if (end + 1 >= size) {
			size *= 2;
			char *grown = static_cast<char *>(realloc(buf, size));
			if (grown == nullptr)
				err(EX_OSERR, "realloc(): %u", (unsigned)size);
			buf = grown;
		}
		size_t n = fread(buf + end, 1, size - 1 - end, stream);
		if (n == 0) {
			if (ferror(stream))
				errx(EX_IOERR, "ferror()");
			break;
		}
		end += n;
	}
	if (end > 0) {
		buf[end] = '\0';
		handler(buf, context);
	}
	free(buf);
}
