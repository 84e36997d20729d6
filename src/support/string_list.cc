/*
 * Keeps copies of byte blocks in a pointer array and walks them by index. A list must be set up
 * before the first add, and again after a free, which leaves it with no room.
 */
#include <err.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/diag.h"
#include "support/string_list.h"

void
string_list_init(string_list *list, size_t capacity)
{
	size_t bytes = capacity * sizeof(char *);
	list->strings = static_cast<char **>(malloc(bytes));
	if (list->strings == nullptr)
		err(EX_OSERR, "malloc(): %zu", bytes);
	list->room = capacity;
	list->nstrings = 0;
}

void
string_list_add(string_list *list, const char *bytes, size_t size)
{
	if (list->nstrings >= list->room) {
		// Doubling needs a room of at least 1; from 2 it goes to 4, then 8.
		size_t room = list->room * 2;
		size_t array_bytes = room * sizeof(char *);
		list->strings = static_cast<char **>(
		    realloc_or_die(list->strings, array_bytes));
		list->room = room;
	}
	char *block = static_cast<char *>(alloc_or_die(size));
	memcpy(block, bytes, size);
	list->strings[list->nstrings++] = block;
}

void
string_list_free(string_list *list)
{
	for (size_t i = 0; i < list->nstrings; i++)
		free(list->strings[i]);
	free(list->strings);
	list->strings = nullptr;
	list->room = 0;
	list->nstrings = 0;
}

void
list_cursor_init(list_cursor *cursor, const string_list *list)
{
	cursor->list = list;
	cursor->position = 0;
}

int
list_cursor_next(list_cursor *cursor, char **text)
{
	// Count and array are read through the list on each call, so a cursor stays valid when an add
	// moves the array.
	if (cursor->position >= cursor->list->nstrings)
		return 0;
	*text = cursor->list->strings[cursor->position++];
	return 1;
}
