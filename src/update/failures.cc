/*
 * Turns a failed make child into a record that can be reported after the run. failure_of builds
 * the naming line at once, while failure_end derives the closing message and exit status from the
 * copied child. Failures can be printed singly or gathered in a list, whose first entry decides
 * how the program ends.
 */
#include <err.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "support/diag.h"
#include "update/failures.h"

// Returns a new block holding the text that format gives.
[[gnu::format(printf, 1, 2)]] static char *
text_of(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	// The first pass only measures; it uses up ap, hence the second va_start before the text is
	// written.
	int n = vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	size_t size = static_cast<size_t>(n) + 1;
	char *text = static_cast<char *>(alloc_or_die(size));
	va_start(ap, format);
	vsnprintf(text, size, format, ap);
	va_end(ap);
	return text;
}

port_failure
failure_of(const char *shown, const char *flavor, const make_child *child)
{
	port_failure failure {};
	failure.child = *child;
	// The copy keeps the outcome but drops the child's output cursor and its link to another
	// child.
	failure.child.out = line_cursor {};
	failure.child.next_live = nullptr;
	failure.shown = strdup_or_die(shown);
	// The command that failed, as a porter would type it in the port's
	// directory.
	const char *with = flavor != nullptr ? " FLAVOR=" : "";
	const char *name = flavor != nullptr ? flavor : "";
	// too_long covers both limits, and the byte count tells them apart: with max_bytes 100, 101
	// bytes got blames bytes, 40 blames lines. failure_end repeats this test so both messages
	// agree.
	if (child->too_long && child->got_bytes > child->max_bytes)
		failure.line = text_of("%s: make%s%s show-plist printed more "
				       "than %zu bytes",
		    shown, with, name, child->max_bytes);
	else if (child->too_long)
		failure.line = text_of("%s: make%s%s show-plist printed more "
				       "than %zu lines",
		    shown, with, name, child->max_lines);
	else
		failure.line = text_of(
		    "%s: make%s%s show-plist failed", shown, with, name);
	return failure;
}

void
failure_say(const port_failure *failure)
{
	warnx("%s", failure->line);
}

void
failure_end(const port_failure *failure)
{
	const make_child *child = &failure->child;
	if (child->too_long && child->got_bytes > child->max_bytes)
		errx(EX_DATAERR, "packing list of %s exceeds %zu bytes",
		    failure->shown, child->max_bytes);
	if (child->too_long)
		errx(EX_DATAERR, "packing list of %s exceeds %zu lines",
		    failure->shown, child->max_lines);
	make_fail(child, "make");
}

void
failure_add(failure_list *list, port_failure failure)
{
	if (list->count == list->room) {
		// Room grows 0, 16, 32 and so on, so a zeroed list needs no setup.
		list->room = list->room > 0 ? list->room * 2 : 16;
		list->items = static_cast<port_failure *>(realloc_or_die(
		    list->items, list->room * sizeof(port_failure)));
	}
	list->items[list->count++] = failure;
}

void
failures_report(const failure_list *list)
{
	for (size_t i = 0; i < list->count; i++)
		failure_say(&list->items[i]);
	// Reads the first item unchecked, hence the need for a non-empty list.
	failure_end(&list->items[0]);
}

void
failure_free(port_failure *failure)
{
	free(failure->line);
	free(failure->shown);
	*failure = port_failure {};
}
