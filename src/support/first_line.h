// The first line of a short program's output, asked within a time bound,
// for the questions a process may still ask while it exits (which make is
// on the PATH): a program that hangs costs it the bound, never more.
#pragma once

#include <stddef.h>

// Runs program (found through PATH) with argv, its standard input and error
// on /dev/null, in a process group of its own, and copies the first line of
// its standard output, without its newline and cut to size - 1 bytes, into
// line. After the line, the end of the output or timeout_ms milliseconds,
// whichever comes first, the group is killed (SIGKILL) and the program
// reaped, given a moment more to go; one that is not gone by then is left.
// Returns whether the line came, ended by its newline or the output's end,
// within the bound; with false, line is empty.
bool first_line_within(const char *program, char *const argv[], int timeout_ms,
    char *line, size_t size);
