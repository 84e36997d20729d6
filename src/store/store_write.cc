#include <stdio.h>
#include <string.h>

#include "store/load.h"
#include "store/plist_copy.h"
#include "store/store_write.h"
#include "support/out_stage.h"

// The new store's streams are written through a stage that is flushed at
// the end of every port, so that a program that ends after a port leaves in
// the files what writing each line through stdio would have left.
static out_stage stage;

// Writes "id|" into buf (at least 12 bytes) and returns its length.
static size_t
format_id(char *buf, uint32_t id)
{
	return static_cast<size_t>(snprintf(buf, 12, "%u%c", id, '|'));
}

// Writes the record's index line: the id, then the 13 fields in INDEX order.
static void
write_index_line(store *store, const port_record *record)
{
	char id[12];

	out_stage_start(&stage, store->index_out, store->paths.new_index);
	out_stage_put(&stage, id, format_id(id, record->id));
	for (int field = 0; field < INDEX_FIELDS; field++) {
		const char *text = record->*index_members[field];
		out_stage_put(&stage, text, strlen(text));
		out_stage_put_char(
		    &stage, field < INDEX_FIELDS - 1 ? '|' : '\n');
	}
	out_stage_flush(&stage);
}

void
store_write_port(store *store, const port_record *record)
{
	list_cursor cursor;
	char *file, id[12];
	size_t id_len = format_id(id, record->id);

	store_plist_copy_out(store);
	out_stage_start(&stage, store->plist_out, store->paths.new_plist);
	list_cursor_init(&cursor, &record->files);
	while (list_cursor_next(&cursor, &file)) {
		store->plist_mirror = -1;
		out_stage_put(&stage, id, id_len);
		out_stage_put(&stage, file, strlen(file));
		out_stage_put_char(&stage, '\n');
	}
	out_stage_flush(&stage);
	write_index_line(store, record);
}

// Writes the lines of one stored run under the id text id. The lines are
// copied as they stand, by the kernel, when they already carry it.
static void
write_run(store *store, const plist_run *run, const char *id, size_t id_len,
    uint32_t new_id)
{
	if (run->exact && run->id == new_id) {
		out_stage_flush(&stage);
		store_plist_copy(store, run->begin, run->end);
		return;
	}
	store_plist_copy_out(store);
	store->plist_mirror = -1;
	const char *line = store_run_bytes(store, run);
	const char *end = line + (run->end - run->begin);

	for (;;) {
		const char *file = static_cast<const char *>(
		    memchr(line, '|', static_cast<size_t>(end - line)));
		const char *eol = static_cast<const char *>(
		    memchr(file, '\n', static_cast<size_t>(end - file)));
		if (eol == NULL)
			eol = end;
		out_stage_put(&stage, id, id_len);
		out_stage_put(
		    &stage, file + 1, static_cast<size_t>(eol - file - 1));
		out_stage_put_char(&stage, '\n');
		if (eol == end)
			break;
		line = eol + 1;
	}
}

void
store_write_stored_port(
    store *store, const port_record *record, uint32_t stored_id)
{
	const plist_run *runs;
	size_t nruns = store_find_runs(store, stored_id, &runs);
	char id[12];
	size_t id_len = format_id(id, record->id);

	out_stage_start(&stage, store->plist_out, store->paths.new_plist);
	for (size_t i = 0; i < nruns; i++)
		write_run(store, &runs[i], id, id_len, record->id);
	out_stage_flush(&stage);
	write_index_line(store, record);
}
