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

void
read_lines(FILE *stream, line_handler handler, void *context)
{
	byte_source source = {stream, -1, 0, 0, nullptr};
	line_cursor cursor;
	cursor_line line;

	line_cursor_open(&cursor, &source, READ_BLOCK);
	while (line_cursor_line(&cursor, true, &line)) {
		line.bytes[line.length] = '\0';
		handler(line.bytes, context);
	}
	if (line_cursor_close(&cursor) == READ_FAILED)
		err(EX_IOERR, "ferror()");
}

void
line_cursor_open(line_cursor *cursor, const byte_source *source, size_t block)
{
	block_reader_open(&cursor->reader, source, block);
	cursor->at = cursor->whole = cursor->found_end = 0;
	cursor->nul = -1;
	cursor->ended = false;
}

ssize_t
line_cursor_read(line_cursor *c)
{
	block_reader *r = &c->reader;
	size_t before = r->held - c->at;
	ssize_t got = block_reader_fill(r, c->at);

	c->whole -= c->at;
	c->at = 0;
	c->nul = -1;
	if (got == -1)
		return -1;
	if (got == 0) {
		c->ended = true;
		return 0;
	}
	// Only the new bytes can hold the last newline.
	char *from = r->bytes + before;
	char *end = after_last_newline(from, r->bytes + r->held);
	if (end > from)
		c->whole = static_cast<size_t>(end - r->bytes);
	return got;
}

// Makes whole lines the cursor has not given out held, reading on when
// read_on is set; returns false when there are none.
// Dies: 71 (EX_OSERR) "realloc(): %zu".
static bool
hold_lines(line_cursor *c, bool read_on)
{
	block_reader *r = &c->reader;

	while (c->at == c->whole) {
		if (c->ended) {
			if (c->whole == r->held)
				return false;
			// The byte behind the final line is free to end it.
			r->bytes[r->held++] = '\n';
			c->whole = r->held;
			c->nul = -1;
			return true;
		}
		if (!read_on || line_cursor_read(c) == -1)
			return false;
	}
	return true;
}

bool
line_cursor_hold(line_cursor *c, bool read_on)
{
	if (!hold_lines(c, read_on))
		return false;
	// One search for a NUL over the whole lines held, and one more after
	// each line it cuts.
	if (c->nul < static_cast<ssize_t>(c->at)) {
		char *held = c->reader.bytes;
		char *nul = static_cast<char *>(
		    memchr(held + c->at, '\0', c->whole - c->at));
		c->nul = (nul != nullptr ? nul : held + c->whole) - held;
	}
	return true;
}

line_piece
line_cursor_next(line_cursor *c, line_finder finder, const void *finder_context,
    char **bytes, size_t *length)
{
	char *held = c->reader.bytes;

	if (c->found_end == 0) {
		if (!hold_lines(c, true))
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
