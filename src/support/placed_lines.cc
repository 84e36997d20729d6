#include <string.h>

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

// What take_placed hands the lines to.
struct placed_sink {
	placed_line_handler handler;
	void *context;
};

// take_lines as a block_taker; context is the placed_sink.
static ssize_t
take_placed(char *bytes, size_t length, off_t offset, bool last, void *context)
{
	const placed_sink *sink = static_cast<const placed_sink *>(context);

	return take_lines(
	    bytes, length, offset, last, sink->handler, sink->context);
}

read_end
read_placed_lines(int fd, off_t begin, off_t end, size_t block,
    placed_line_handler handler, void *context, off_t *got_to)
{
	byte_source source = {nullptr, fd, begin, end};
	placed_sink sink = {handler, context};

	return read_blocks(&source, block, take_placed, &sink, got_to);
}
