#include <err.h>
#include <string.h>
#include <sysexits.h>

#include "store/port_record.h"

// Cuts the next field off at *cursor as strsep(cursor, "|") does: returns
// it, ended at its "|" (now a NUL), and moves *cursor behind that "|", or to
// null for the last field. strchr finds the one separator faster than the
// set scan of strsep.
static char *
cut_field(char **cursor)
{
	char *field = *cursor, *bar = strchr(field, '|');

	if (bar != NULL)
		*bar++ = '\0';
	*cursor = bar;
	return field;
}

void
parse_index_line(port_record *record)
{
	char *cursor = record->line;
	int field = 0;

	while (field < INDEX_FIELDS && cursor != NULL)
		record->*index_members[field++] = cut_field(&cursor);
	// Too few fields would leave members unset; too many means a field
	// holds a "|" and everything behind it would shift.
	if (field < INDEX_FIELDS || cursor != NULL)
		index_line_damaged(record->name);
}

void
index_line_damaged(const char *line)
{
	errx(EX_DATAERR, "Cannot parse INDEX line for %.*s",
	    static_cast<int>(strcspn(line, "|")), line);
}

int
index_line_parses(const char *line)
{
	int bars = 0;

	for (const char *p = line; (p = strchr(p, '|')) != NULL; p++)
		bars++;
	return bars == INDEX_FIELDS - 1;
}

int
port_record_compare(const void *a, const void *b)
{
	uint32_t left = (*static_cast<port_record *const *>(a))->id;
	uint32_t right = (*static_cast<port_record *const *>(b))->id;

	return left < right ? -1 : left > right ? 1 : 0;
}
