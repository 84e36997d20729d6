#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/diag.h"
#include "update/held_stderr.h"

// Text of a make goes out on standard error between these two: the
// progress line erased before it (a line that another run's text left open
// ended), and due again at once after it, the last byte written telling
// whether the text ended its line. A failed write is let go, as for every
// other message.
static void
begin_text(stderr_pool *pool)
{
	progress_meter_clear(pool->meter);
}

static void
end_text(stderr_pool *pool, char last)
{
	fflush(stderr);
	progress_meter_passed(pool->meter, last);
}

// Moves the bytes in memory to the spill file, after the pieces before
// them: onto the last piece when it ends the file.
static void
spill_bytes(stderr_pool *pool, held_stderr *text)
{
	if (text->length == 0)
		return;
	text->spilled_last = text->bytes[text->length - 1];
	if (text->npieces > 0
	    && spill_ends(pool->spill, text->pieces[text->npieces - 1])) {
		spill_grow(pool->spill, &text->pieces[text->npieces - 1],
		    text->bytes, text->length);
	} else {
		if (text->npieces == text->pieces_room) {
			text->pieces_room
			    = text->pieces_room > 0 ? text->pieces_room * 2 : 4;
			text->pieces = static_cast<spilled_list *>(
			    realloc_or_die(text->pieces,
				text->pieces_room * sizeof(spilled_list)));
		}
		text->pieces[text->npieces++]
		    = spill_put_bytes(pool->spill, text->bytes, text->length);
	}
	text->length = 0;
}

// The bytes at the end of memory that a make still writing may go on with:
// those after the last newline (all of them without one), as long as they
// stay within the bound of a run; none once the make's text has ended.
static size_t
open_tail(const held_stderr *text)
{
	if (text->ended)
		return 0;
	size_t tail = 0;
	while (
	    tail < text->length && text->bytes[text->length - 1 - tail] != '\n')
		tail++;
	return tail < STDERR_RUN_HOLD ? tail : 0;
}

// Writes the bytes in memory but the last keep ones, which are kept.
static void
write_bytes(held_stderr *text, size_t keep)
{
	size_t n = text->length - keep;
	if (n == 0)
		return;
	fwrite(text->bytes, 1, n, stderr);
	memmove(text->bytes, text->bytes + n, keep);
	text->length = keep;
}

// Writes the bytes in memory of a text that is shown, but an open tail.
static void
write_shown(stderr_pool *pool, held_stderr *text)
{
	size_t keep = open_tail(text);
	if (text->length == keep)
		return;
	char last = text->bytes[text->length - keep - 1];
	begin_text(pool);
	write_bytes(text, keep);
	end_text(pool, last);
}

void
stderr_add(
    stderr_pool *pool, held_stderr *text, const char *bytes, size_t length)
{
	if (length == 0)
		return;
	if (text->length + length > text->room) {
		size_t room = text->room > 0 ? text->room : 1024;
		while (room < text->length + length)
			room *= 2;
		text->bytes
		    = static_cast<char *>(realloc_or_die(text->bytes, room));
		text->room = room;
	}
	memcpy(text->bytes + text->length, bytes, length);
	text->length += length;
	if (text->shown)
		write_shown(pool, text);
	else if (text->length >= STDERR_RUN_HOLD)
		spill_bytes(pool, text);
}

// Frees the bytes in memory, which no longer count against the budget.
static void
drop_bytes(stderr_pool *pool, held_stderr *text)
{
	if (text->counted)
		pool->held -= text->length;
	text->counted = false;
	free(text->bytes);
	text->bytes = nullptr;
	text->length = text->room = 0;
}

void
stderr_end(stderr_pool *pool, held_stderr *text)
{
	if (text->ended)
		return;
	text->ended = true;
	if (text->shown) {
		write_shown(pool, text);
		drop_bytes(pool, text);
		return;
	}
	if (text->length == 0) {
		drop_bytes(pool, text);
		return;
	}
	if (pool->held + text->length <= pool->budget) {
		pool->held += text->length;
		text->counted = true;
		return;
	}
	spill_bytes(pool, text);
	drop_bytes(pool, text);
}

void
stderr_show(stderr_pool *pool, held_stderr *text)
{
	if (text->shown)
		return;
	text->shown = true;
	// What it holds in memory goes out now, and no longer counts.
	if (text->counted)
		pool->held -= text->length;
	text->counted = false;
	size_t keep = open_tail(text);
	if (text->npieces == 0 && text->length == keep)
		return;
	begin_text(pool);
	for (size_t i = 0; i < text->npieces; i++) {
		spill_copy_out(pool->spill, text->pieces[i], stderr);
		spill_release(pool->spill);
	}
	text->npieces = 0;
	char last = text->length > keep ? text->bytes[text->length - keep - 1]
					: text->spilled_last;
	write_bytes(text, keep);
	end_text(pool, last);
	if (text->ended)
		drop_bytes(pool, text);
}

void
stderr_show_all(stderr_pool *pool, held_stderr *text)
{
	stderr_show(pool, text);
	if (text->length == 0)
		return;
	char last = text->bytes[text->length - 1];
	begin_text(pool);
	write_bytes(text, 0);
	end_text(pool, last);
}

void
stderr_free(stderr_pool *pool, held_stderr *text)
{
	for (size_t i = 0; i < text->npieces; i++)
		spill_release(pool->spill);
	free(text->pieces);
	drop_bytes(pool, text);
	*text = held_stderr {};
}
