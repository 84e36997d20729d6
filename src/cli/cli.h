// The entry point: asks make for the ports directory, reads the command line
// into one search_options record and runs the chosen mode.
#pragma once

#include "support/options.h"

// The mode the command line asks for.
enum run_mode { MODE_UPDATE, MODE_SEARCH };

// Runs the whole program; returns 0 after -V, an update or a search.
// Dies: 64 (EX_USAGE) with the usage text on any misuse; see run_make.
int tolvane_main(int argc, char **argv);

// Line handler for the ports-directory query: keeps a copy of the last line
// (never cut) and points *(const char **)context at it.
// Dies: 71 (EX_OSERR) "strdup(): %s".
void take_ports_dir(char *line, void *context);

// Fills opts from the environment and the command line (after the
// ports-directory query) and returns the mode. Prints the version and exits 0
// on -V.
// Dies: 64 (EX_USAGE) with the usage text on any misuse.
run_mode parse_command_line(search_options *opts, int argc, char **argv);

// Writes the usage text to standard error.
// Dies: 64 (EX_USAGE), always.
[[noreturn]] void usage(void);

// Writes "<program>: " and the formatted reason for a misuse, then the usage
// text, to standard error.
// Dies: 64 (EX_USAGE), always.
[[noreturn, gnu::format(printf, 1, 2)]] void usage_because(
    const char *format, ...);
