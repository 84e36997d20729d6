// The names a show-plist run prints before its list when the update asks
// for them (a port directory with several INDEX lines, one per flavor):
// the port's PKGNAME, the FLAVOR it was evaluated with and its FLAVORS, so
// that each INDEX line can be given the list of the flavor whose package
// it names.
#pragma once

#include <stddef.h>

// The make variable that asks the auxiliary Makefile's show-plist for the
// name lines, as a command-line assignment.
inline constexpr char ASK_NAMES[] = "TOLVANE_NAMES=yes";

// The name lines of one run, as far as they have come.
struct run_names {
	char *pkgname; // null until its line came
	char *flavor;
	char *flavors;
	unsigned taken; // name lines taken, up to three
	bool done;	// the list proper has begun
};

// Takes line when it is the next name line of the run and returns true;
// returns false for every line once one was not, so that a show-plist that
// prints no names (a port's own) gives its list whole.
bool run_names_take(run_names *names, const char *line);

// Returns whether the run printed all three name lines.
bool run_names_known(const run_names *names);

// Returns a new array of the words of FLAVORS other than FLAVOR, each its
// own block, and sets *count; null with 0 when the names are not known.
// Words are split at runs of blanks (spaces, tabs, ...) as make splits them.
char **run_names_others(const run_names *names, size_t *count);

// Releases what run_names_take kept.
void run_names_free(run_names *names);

// Returns whether the package name holds flavor as one of its "-"-separated
// parts, as flavored packages' names mostly do (py311-foo-1.0 for py311).
bool name_holds_flavor(const char *name, const char *flavor);

// Returns the length of a package name but for its version: up to its last
// "-", or the whole name without one.
size_t package_length(const char *name);

// Returns whether two package names are the same but for their versions:
// equal up to their last "-" (a name without one is compared whole).
bool same_package(const char *a, const char *b);
