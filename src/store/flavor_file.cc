/*
 * Loads the lines of id and flavor into parallel arrays for binary search, and writes such lines
 * out. Loading reads the whole file into one block, cuts it into strings in place and stores
 * pointers into that block, so a flavor found is valid only until the table is freed. Ids that do
 * not strictly ascend lead to a sort, since the lookup relies on their order.
 */
#include <err.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>

#include "store/flavor_file.h"
#include "support/diag.h"
#include "support/line_id.h"

// Reads the size bytes of fd into a new block, ended by a NUL; returns how
// many it read (fewer when the file shrank).
// Dies: 74 (EX_IOERR) "read(): %s".
static size_t
read_whole(int fd, size_t size, const char *path, char **out)
{
	char *text = static_cast<char *>(alloc_or_die(size + 1));
	size_t got = 0;

	while (got < size) {
		ssize_t n = read(fd, text + got, size - got);
		if (n == -1 && errno == EINTR)
			continue;
		if (n == -1)
			err(EX_IOERR, "read(): %s", path);
		if (n == 0)
			break;
		got += static_cast<size_t>(n);
	}
	text[got] = '\0';
	*out = text;
	return got;
}

void
flavor_table_load(flavor_table *table, int *fd, off_t size, const char *path)
{
	*table = flavor_table {};
	if (*fd == -1)
		return;
	table->known = true;
	size_t length
	    = read_whole(*fd, static_cast<size_t>(size), path, &table->text);
	close(*fd);
	*fd = -1;

	size_t room = 0;
	for (size_t i = 0; i < length; i++)
		room += table->text[i] == '\n';
	// One more for a last line without a newline; it also gives the arrays room when the file is
	// empty.
	room++;
	table->ids = static_cast<uint32_t *>(alloc_or_die(room * 4));
	table->flavors = static_cast<const char **>(
	    alloc_or_die(room * sizeof(const char *)));
	bool sorted = true;
	unsigned lineno = 0;
	for (char *line = table->text; line < table->text + length;) {
		char *eol = static_cast<char *>(
		    memchr(line, '\n', table->text + length - line));
		// The last line may lack its newline; the cut then lands on the NUL that read_whole put
		// behind the text.
		if (eol == nullptr)
			eol = table->text + length;
		*eol = '\0';
		lineno++;
		if (eol > line) {
			char *bar = strchr(line, '|');
			// clang-format off
			if (bar == nullptr)
				errx(EX_DATAERR, "corrupted datafile: %s: ``%c'' not found on line %u",
				    path, '|', lineno);
			// clang-format on
			uint32_t id = read_line_id(line, bar, nullptr);
			if (table->count > 0
			    && table->ids[table->count - 1] >= id)
				sorted = false;
			table->ids[table->count] = id;
			table->flavors[table->count++] = bar + 1;
		}
		line = eol + 1;
	}
	if (!sorted) {
		// Written in id order; a file put together otherwise is
		// still read, the first line of an id winning.
		size_t *order = static_cast<size_t *>(
		    alloc_or_die((table->count + 1) * sizeof(size_t)));
		for (size_t i = 0; i < table->count; i++)
			order[i] = i;
		// Sorting positions rather than ids lets both arrays be rearranged alike: ids 10, 2, 7
		// give the order 1, 2, 0. Being stable, the sort keeps equal ids in file order, and
		// lower_bound then finds the first.
		std::stable_sort(
		    order, order + table->count, [&](size_t a, size_t b) {
			    return table->ids[a] < table->ids[b];
		    });
		uint32_t *ids = static_cast<uint32_t *>(
		    alloc_or_die((table->count + 1) * 4));
		const char **flavors = static_cast<const char **>(
		    alloc_or_die((table->count + 1) * sizeof(const char *)));
		for (size_t i = 0; i < table->count; i++) {
			ids[i] = table->ids[order[i]];
			flavors[i] = table->flavors[order[i]];
		}
		free(order);
		free(table->ids);
		free(table->flavors);
		table->ids = ids;
		table->flavors = flavors;
	}
}

const char *
flavor_table_find(const flavor_table *table, uint32_t id)
{
	const uint32_t *begin = table->ids, *end = begin + table->count;
	const uint32_t *at = std::lower_bound(begin, end, id);

	// lower_bound gives the first id not below the one asked for, so with 2, 7, 10 a search for 8
	// stops at 10 and finds nothing.
	if (at == end || *at != id)
		return nullptr;
	return table->flavors[at - table->ids];
}

void
flavor_table_free(flavor_table *table)
{
	free(table->text);
	free(table->ids);
	free(table->flavors);
	*table = flavor_table {};
}

void
flavor_line_write(FILE *out, const char *path, uint32_t id, const char *flavor)
{
	if (fprintf(out, "%u|%s\n", id, flavor) < 0)
		err(EX_IOERR, "fprintf(): %s", path);
}
