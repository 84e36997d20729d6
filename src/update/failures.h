// The ports whose show-plist failed: the line that names each one (its
// shown path, the flavor asked for, what failed) and how the update ends
// for the first of them, whether it ends there or, with -K, after storing
// every other port.
#pragma once

#include <stddef.h>

#include "support/make_run.h"

// One failed port: its naming line and what its make did.
struct port_failure {
	char *line;	  // "<shown path>: <what failed>", without the program
	make_child child; // a copy: status, exec error, whether it was cut off
	char *shown;	  // the shown path, for the last message
};

struct failure_list {
	port_failure *items;
	size_t count;
	size_t room;
};

// Returns a failure of the port at shown (with its flavor, or null for the
// one make picks) whose show-plist run ended as child did.
port_failure failure_of(
    const char *shown, const char *flavor, const make_child *child);

// Prints the failure's naming line: "tolvane: <shown path>: ...".
void failure_say(const port_failure *failure);

// Ends the program as the failed make ends it: for output cut off, 65
// (EX_DATAERR) "packing list of %s exceeds %zu bytes" or "... lines" with
// the shown path; else as make_fail.
[[noreturn]] void failure_end(const port_failure *failure);

// Appends failure to list, which takes it over.
void failure_add(failure_list *list, port_failure failure);

// Prints every naming line of list, in the order they came, then ends the
// program as its first failure does (failure_end). list is not empty.
[[noreturn]] void failures_report(const failure_list *list);

// Releases the failure's texts.
void failure_free(port_failure *failure);
