#include <err.h>
#include <stdio.h>
#include <string.h>
#include <sysexits.h>

#include "store/port_record.h"
#include "store/store.h"

// The record's member for each INDEX position, in line order.
static char *port_record::*const index_members[INDEX_FIELDS] = {
    &port_record::name,
    &port_record::path,
    &port_record::prefix,
    &port_record::comment,
    &port_record::descr,
    &port_record::maint,
    &port_record::categories,
    &port_record::bdep,
    &port_record::rdep,
    &port_record::www,
    &port_record::edep,
    &port_record::pdep,
    &port_record::fdep,
};

void
parse_index_line(port_record *record)
{
	char *cursor = record->line;
	int field = 0;

	while (field < INDEX_FIELDS && cursor != NULL)
		record->*index_members[field++] = strsep(&cursor, "|");
	// Too few fields would leave members unset; too many means a field
	// holds a "|" and everything behind it would shift.
	if (field < INDEX_FIELDS || cursor != NULL)
		errx(
		    EX_DATAERR, "Cannot parse INDEX line for %s", record->name);
}

void
store_write_port(store *store, const port_record *record)
{
	list_cursor cursor;
	char *file;

	list_cursor_init(&cursor, &record->files);
	while (list_cursor_next(&cursor, &file)) {
		if (fprintf(store->plist_out, "%u%c%s%c", record->id, '|', file,
			'\n')
		    < 0)
			err(EX_IOERR, "fprintf(): %s", store->paths.new_plist);
	}
	if (fprintf(store->index_out,
		"%u%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c%s%c",
		record->id, '|', record->name, '|', record->path, '|',
		record->prefix, '|', record->comment, '|', record->descr, '|',
		record->maint, '|', record->categories, '|', record->bdep, '|',
		record->rdep, '|', record->www, '|', record->edep, '|',
		record->pdep, '|', record->fdep, '\n')
	    < 0)
		err(EX_IOERR, "fprintf(): %s", store->paths.new_index);
}
