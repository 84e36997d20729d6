#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/diag.h"
#include "support/lines.h"

// Input is read in large blocks and split at newlines in place; a block
// holds whole lines and the start of the next one, and grows by doubling
// when a single line does not fit. Blocks stay small enough for the cache:
// larger reads were slower to copy in.
static constexpr size_t READ_BLOCK = 64 * 1024;

// Where the lines of one reader go.
struct line_sink {
	line_finder finder;
	const void *finder_context;
	line_handler handler;
	lines_handler rest; // null: every line goes to handler
	void *context;
};

char *
after_last_newline(char *begin, char *end)
{
	while (end > begin && end[-1] != '\n')
		end--;
	return end;
}

// Hands every complete line of [begin, end) to handler one by one and
// returns the start of the incomplete line that follows them.
static char *
deliver_each(char *begin, char *end, const line_sink *sink)
{
	char *line = begin, *nl;

	while ((nl = static_cast<char *>(memchr(line, '\n', end - line)))
	    != nullptr) {
		*nl = '\0';
		sink->handler(line, sink->context);
		line = nl + 1;
	}
	return line;
}

// Hands the complete lines of [begin, end) to the sink, the lines the finder
// finds something in to handler and those between them to rest, and returns
// the start of the incomplete line that follows them.
static char *
deliver_found(char *begin, char *end, const line_sink *sink)
{
	char *line = begin;

	for (;;) {
		const char *found = sink->finder == nullptr
		    ? nullptr
		    : sink->finder(line, static_cast<size_t>(end - line),
			sink->finder_context);
		char *nl = found == nullptr
		    ? nullptr
		    : static_cast<char *>(
			memchr(const_cast<char *>(found), '\n', end - found));
		if (nl == nullptr) {
			// Nothing found before the incomplete line.
			char *tail = after_last_newline(line, end);
			if (tail > line)
				sink->rest(line,
				    static_cast<size_t>(tail - line),
				    sink->context);
			return tail;
		}
		char *start
		    = after_last_newline(line, const_cast<char *>(found));
		if (start > line)
			sink->rest(line, static_cast<size_t>(start - line),
			    sink->context);
		*nl = '\0';
		sink->handler(start, sink->context);
		line = nl + 1;
	}
}

// Hands the complete lines of [begin, end) to the sink and returns the start
// of the incomplete line that follows them.
static char *
deliver_lines(char *begin, char *end, const line_sink *sink)
{
	return sink->rest == nullptr ? deliver_each(begin, end, sink)
				     : deliver_found(begin, end, sink);
}

// Reads stream to its end through the sink.
// Dies: as read_lines.
static void
read_into(FILE *stream, const line_sink *sink)
{
	size_t size = READ_BLOCK;
	char *buf = static_cast<char *>(malloc(size));
	if (buf == nullptr)
		err(EX_OSERR, "malloc(): %zu", size);
	size_t end = 0, scanned = 0;

	for (;;) {
		// Bytes already searched for a newline are not searched again
		// while a long line fills the block piece by piece.
		if (memchr(buf + scanned, '\n', end - scanned) != nullptr) {
			char *rest = deliver_lines(buf, buf + end, sink);
			size_t start = static_cast<size_t>(rest - buf);
			memmove(buf, rest, end - start);
			end -= start;
		}
		scanned = end;
		// One byte stays free to end an unterminated last line.
		if (end + 1 >= size) {
			size *= 2;
			buf = static_cast<char *>(realloc_or_die(buf, size));
		}
		size_t n = fread(buf + end, 1, size - 1 - end, stream);
		if (n == 0) {
			if (ferror(stream))
				err(EX_IOERR, "ferror()");
			break;
		}
		end += n;
	}
	if (end > 0) {
		buf[end] = '\n';
		deliver_lines(buf, buf + end + 1, sink);
	}
	free(buf);
}

void
read_lines(FILE *stream, line_handler handler, void *context)
{
	line_sink sink = {nullptr, nullptr, handler, nullptr, context};

	read_into(stream, &sink);
}

void
read_lines_found(FILE *stream, line_finder finder, const void *finder_context,
    line_handler handler, lines_handler rest, void *context)
{
	line_sink sink = {finder, finder_context, handler, rest, context};

	read_into(stream, &sink);
}
