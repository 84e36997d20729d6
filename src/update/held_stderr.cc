#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/diag.h"
#include "update/held_stderr.h"

// Writes bytes that a make wrote to standard error as they are; a failed
// write is let go, as for every other message.
static void
pass_on(stderr_pool *pool, const char *bytes, size_t length)
{
	progress_meter_before_passed(pool->meter);
	fwrite(bytes, 1, length, stderr);
	fflush(stderr);
	progress_meter_passed(pool->meter, bytes[length - 1]);
}

// Moves the bytes in memory to the spill file, after the pieces before
// them: onto the last piece when it ends the file.
static void
spill_bytes(stderr_pool *pool, held_stderr *text)
{
	if (text->length == 0)
		return;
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

void
stderr_add(
    stderr_pool *pool, held_stderr *text, const char *bytes, size_t length)
{
	if (length == 0)
		return;
	text->last = bytes[length - 1];
	if (text->shown) {
		pass_on(pool, bytes, length);
		return;
	}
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
	if (text->length >= STDERR_RUN_HOLD)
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
	if (text->shown || text->length == 0) {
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
	if (text->npieces == 0 && text->length == 0)
		return;
	progress_meter_before_passed(pool->meter);
	for (size_t i = 0; i < text->npieces; i++) {
		spill_copy_out(pool->spill, text->pieces[i], stderr);
		spill_release(pool->spill);
	}
	text->npieces = 0;
	if (text->length > 0)
		fwrite(text->bytes, 1, text->length, stderr);
	fflush(stderr);
	progress_meter_passed(pool->meter, text->last);
	drop_bytes(pool, text);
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
