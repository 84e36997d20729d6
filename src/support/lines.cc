#include <err.h>
#include <string.h>
#include <sysexits.h>

#include "support/lines.h"

// Input is read in large blocks and split at newlines in place; a block
// holds whole lines and the start of the next one, and grows by doubling
// when a single line does not fit. Blocks stay small enough for the cache:
// larger reads were slower to copy in.
static constexpr size_t READ_BLOCK = 64 * 1024;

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

// Where read_lines hands its lines.
struct line_sink {
	line_handler handler;
	void *context;
};

// Hands one line to the sink's handler, ended by a NUL in place of its
// newline; a placed_line_handler whose context is the sink.
static int
hand_line(char *line, size_t length, off_t, bool, void *context)
{
	const line_sink *sink = static_cast<const line_sink *>(context);

	line[length] = '\0';
	sink->handler(line, sink->context);
	return 1;
}

// split_lines into the sink; a block_taker whose context is the sink.
static ssize_t
take_block(char *bytes, size_t length, off_t offset, bool last, void *context)
{
	return split_lines(bytes, length, offset, last, hand_line, context);
}

void
read_lines(FILE *stream, line_handler handler, void *context)
{
	byte_source source = {stream, -1, 0, 0};
	line_sink sink = {handler, context};
	off_t got_to;

	if (read_blocks(&source, READ_BLOCK, take_block, &sink, &got_to)
	    == READ_FAILED)
		err(EX_IOERR, "ferror()");
}

void
line_cursor_open(line_cursor *cursor, const byte_source *source, size_t block)
{
	block_reader_open(&cursor->reader, source, block);
	cursor->at = cursor->whole = cursor->found_end = 0;
	cursor->ended = false;
}

// Makes whole lines the cursor has not given out held, reading on as
// needed; returns false when there are none left.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
static bool
hold_lines(line_cursor *c)
{
	block_reader *r = &c->reader;

	while (c->at == c->whole) {
		if (c->ended) {
			if (c->whole == r->held)
				return false;
			// The byte behind the final line is free to end it.
			r->bytes[r->held++] = '\n';
			c->whole = r->held;
			return true;
		}
		size_t before = r->held - c->at;
		ssize_t got = block_reader_fill(r, c->at);
		c->at = c->whole = 0;
		if (got == -1)
			return false;
		if (got == 0) {
			c->ended = true;
			continue;
		}
		// Only the new bytes can hold the last newline.
		char *from = r->bytes + before;
		char *end = after_last_newline(from, r->bytes + r->held);
		if (end > from)
			c->whole = static_cast<size_t>(end - r->bytes);
	}
	return true;
}

line_piece
line_cursor_next(line_cursor *c, line_finder finder, const void *finder_context,
    char **bytes, size_t *length)
{
	char *held = c->reader.bytes;

	if (c->found_end == 0) {
		if (!hold_lines(c))
			return LINES_END;
		held = c->reader.bytes;
		// The finder sees the incomplete line behind the whole ones
		// too, as a find may run on into the next line.
		char *line = held + c->at, *end = held + c->whole;
		char *tail = held + c->reader.held;
		const char *found = finder == nullptr
		    ? nullptr
		    : finder(
			line, static_cast<size_t>(tail - line), finder_context);
		char *nl = found == nullptr
		    ? nullptr
		    : static_cast<char *>(memchr(const_cast<char *>(found),
			'\n', static_cast<size_t>(tail - found)));
		char *start = nl == nullptr
		    ? end
		    : after_last_newline(line, const_cast<char *>(found));
		if (nl != nullptr)
			c->found_end = static_cast<size_t>(nl + 1 - held);
		if (start > line) {
			*bytes = line;
			*length = static_cast<size_t>(start - line);
			c->at = static_cast<size_t>(start - held);
			return LINES_RUN;
		}
	}
	*bytes = held + c->at;
	*length = c->found_end - 1 - c->at;
	(*bytes)[*length] = '\0';
	c->at = c->found_end;
	c->found_end = 0;
	return LINES_FOUND;
}

read_end
line_cursor_close(line_cursor *cursor)
{
	read_end how = cursor->ended || cursor->reader.how == READ_FAILED
	    ? cursor->reader.how
	    : READ_STOPPED;

	block_reader_close(&cursor->reader);
	return how;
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
