#include <err.h>
#include <string.h>
#include <sysexits.h>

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
	const int *stop; // the read ends once it is non-zero; may be null
};

// Returns whether a handler has ended the read.
static bool
stopped(const line_sink *sink)
{
	return sink->stop != nullptr && *sink->stop != 0;
}

// Returns the byte after the last newline in [begin, end), or begin when
// there is none: where the incomplete line behind whole lines starts.
static char *
after_last_newline(char *begin, char *end)
{
	while (end > begin && end[-1] != '\n')
		end--;
	return end;
}

ssize_t
split_lines(char *text, size_t length, off_t offset, bool last,
    placed_line_handler handler, void *context)
{
	char *line = text, *end = text + length, *nl;
	// The first NUL not before line, or end: one search per block, and
	// one more after each line it cuts.
	char *nul = static_cast<char *>(memchr(text, '\0', length));

	if (nul == nullptr)
		nul = end;
	while ((nl = static_cast<char *>(
		    memchr(line, '\n', static_cast<size_t>(end - line))))
	    != nullptr) {
		bool cut = nul < nl;
		if (!handler(line, static_cast<size_t>((cut ? nul : nl) - line),
			offset + (line - text), cut, context))
			return -1;
		if (cut) {
			nul = static_cast<char *>(memchr(
			    nl + 1, '\0', static_cast<size_t>(end - nl - 1)));
			if (nul == nullptr)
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

// Hands one line to the sink's handler, ended by a NUL in place of its
// newline; a placed_line_handler whose context is the sink.
static int
hand_line(char *line, size_t length, off_t, bool, void *context)
{
	const line_sink *sink = static_cast<const line_sink *>(context);

	line[length] = '\0';
	sink->handler(line, sink->context);
	return !stopped(sink);
}

// Hands the complete lines of [begin, end) to the sink, the lines the finder
// finds something in to handler and those between them to rest, and returns
// the start of the incomplete line that follows them, or null when a
// handler ended the read.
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
			return stopped(sink) ? nullptr : tail;
		}
		char *start
		    = after_last_newline(line, const_cast<char *>(found));
		if (start > line) {
			sink->rest(line, static_cast<size_t>(start - line),
			    sink->context);
			if (stopped(sink))
				return nullptr;
		}
		*nl = '\0';
		sink->handler(start, sink->context);
		if (stopped(sink))
			return nullptr;
		line = nl + 1;
	}
}

// Hands the whole lines of the length bytes at bytes to the sink, and at the
// end the rest as a line too; a block_taker whose context is the sink.
static ssize_t
take_block(char *bytes, size_t length, off_t offset, bool last, void *context)
{
	const line_sink *sink = static_cast<const line_sink *>(context);
	char *end = bytes + length;

	if (sink->rest == nullptr)
		return split_lines(bytes, length, offset, last, hand_line,
		    const_cast<line_sink *>(sink));
	// The byte behind the last line is free to end it.
	if (last && length > 0 && end[-1] != '\n')
		*end++ = '\n';
	char *rest = deliver_found(bytes, end, sink);
	return rest == nullptr ? -1 : rest - bytes;
}

// Reads source to its end through the sink.
// Dies: 71 (EX_OSERR) "malloc(): %zu", "realloc(): %zu".
static read_end
read_into(const byte_source *source, size_t block, const line_sink *sink)
{
	off_t got_to;

	return read_blocks(
	    source, block, take_block, const_cast<line_sink *>(sink), &got_to);
}

// Reads stream to its end through the sink.
// Dies: as read_lines.
static void
read_stream(FILE *stream, const line_sink *sink)
{
	byte_source source = {stream, -1, 0, 0};

	if (read_into(&source, READ_BLOCK, sink) == READ_FAILED)
		err(EX_IOERR, "ferror()");
}

void
read_lines(FILE *stream, line_handler handler, void *context)
{
	line_sink sink = {nullptr, nullptr, handler, nullptr, context, nullptr};

	read_stream(stream, &sink);
}

void
read_lines_found(FILE *stream, line_finder finder, const void *finder_context,
    line_handler handler, lines_handler rest, void *context)
{
	line_sink sink
	    = {finder, finder_context, handler, rest, context, nullptr};

	read_stream(stream, &sink);
}

read_end
read_range_lines_found(const byte_source *range, size_t block,
    line_finder finder, const void *finder_context, line_handler handler,
    lines_handler rest, void *context, const int *stop)
{
	line_sink sink = {finder, finder_context, handler, rest, context, stop};

	return read_into(range, block, &sink);
}

// What take_placed hands the lines to.
struct placed_sink {
	placed_line_handler handler;
	void *context;
};

// split_lines as a block_taker; context is the placed_sink.
static ssize_t
take_placed(char *bytes, size_t length, off_t offset, bool last, void *context)
{
	const placed_sink *sink = static_cast<const placed_sink *>(context);

	return split_lines(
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
