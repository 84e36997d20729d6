// A growable array of owned NUL-terminated strings and its forward cursor;
// a port's file names are held in one.
#pragma once

#include <stddef.h>

struct string_list {
	char **strings;	 // slots 0 .. nstrings - 1 are in use
	size_t room;	 // pointer slots allocated
	size_t nstrings; // strings stored
};

struct list_cursor {
	const string_list *list; // not owned
	size_t position;	 // index of the next string to yield
};

// Sets list up empty with room for capacity (at least 1) strings.
// Dies: 71 (EX_OSERR) "malloc(): %zu" with the pointer array's byte count.
void string_list_init(string_list *list, size_t capacity);

// Appends a copy of the size bytes at bytes (callers pass a text and its
// length plus one), doubling the room when the list is full.
// Dies: 71 (EX_OSERR) "realloc(): %zu" or "malloc(): %zu" with the byte count.
void string_list_add(string_list *list, const char *bytes, size_t size);

// Releases every string and the array; the list is then empty and unset.
void string_list_free(string_list *list);

// Starts cursor at the first string of list.
void list_cursor_init(list_cursor *cursor, const string_list *list);

// Stores the next string through text and returns 1, or returns 0 at the end
// leaving text alone. Strings added during the walk are yielded too.
int list_cursor_next(list_cursor *cursor, char **text);
