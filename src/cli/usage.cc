/*
 * Writes the usage text to standard error and ends the process with EX_USAGE. The lines for the
 * field criteria come from criterion_rows, the table the parser also takes their letters from,
 * while the other options are written out by hand and must be kept in step with take_option.
 * usage_because puts a reason in front and then goes through usage, so neither function returns to
 * its caller.
 */
#include <err.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sysexits.h>

#include "cli/cli.h"
#include "search/fields.h"
#include "support/compat.h"

void
usage(void)
{
	const char *prog = getprogname();
	fprintf(stderr, "Usage:\n");
	fprintf(stderr, "\n");
	fprintf(stderr, "update/create database:\n");
	fprintf(stderr, "  $ %s -u [-H portshome] [-vvv]\n", prog);
	fprintf(stderr, "\n");
	fprintf(stderr, "search for ports:\n");
	fprintf(stderr, "  $ %s search_options\n", prog);
	fprintf(
	    stderr, "  serching is based on extended regular expressions,\n");
	fprintf(stderr, "  the following options are available:\n");
	// The field criteria, one line each: "  -n name\tname (...)".
	for (const field_row *row : criterion_rows)
		fprintf(stderr, "  -%c %s\t%s\n", row->letter, row->keyword,
		    row->meaning);
	// -f and -b set the file pattern and have no row in the criteria table, hence their own lines.
	fprintf(stderr, "  -f file\tpacking list file\n");
	fprintf(stderr,
	    "  -b file\tpacking list file's basename - same as "
	    "-f '(^|/)file$'\n");
	// Matches the parser's starting values, icase_fields 1 and icase_files 0.
	fprintf(stderr,
	    "  by default case is ignored for all fields except pfiles\n");
	fprintf(stderr, "  -I\t\tignore case even for pfiles\n");
	fprintf(stderr, "  -S\t\tforce case sensitivity for all fields\n");
	// The parser uses the same two constants, so the text follows a change to either; a variable
	// set to empty text still counts as set.
	fprintf(stderr,
	    "  -o fields\toutput fields, default: $%s if it is set in\n",
	    ENV_OUTFIELDS);
	fprintf(
	    stderr, "\t\tthe environment or otherwise %s\n", DEFAULT_OUTFIELDS);
	fprintf(stderr,
	    "\t\tspecial field `rawfiles' outputs only pfiles, one per line\n");
	fprintf(stderr, "\t\tand can be used only with -f or -b\n");
	fprintf(stderr,
	    "  -X\t\twhen `-o rawfiles' is specified, prefix each "
	    "filename with\n");
	fprintf(stderr, "\t\tport's path even if only one port is found\n");
	fprintf(stderr, "\n");
	fprintf(stderr,
	    "show the packing list (recorded in the database) for "
	    "the given port(s):\n");
	// take_option does this literally for -L: it sets the path, the file pattern ".*" and the
	// output fields rawfiles.
	fprintf(stderr, "  $ %s -L path\n", prog);
	fprintf(stderr, "  which is essentially the same as:\n");
	fprintf(stderr, "  $ %s -p path -f '.*' -o rawfiles\n", prog);
	fprintf(stderr, "\n");
	fprintf(stderr, "print version information:\n");
	fprintf(stderr, "  $ %s -V\n", prog);
	fprintf(stderr, "\n");
	// Without -u, -K is refused as a misuse.
	fprintf(stderr,
	    "update/create database, going on past ports whose make fails:\n");
	fprintf(stderr, "  $ %s -u -K [-H portshome] [-vvv]\n", prog);
	fprintf(stderr, "\n");
	fprintf(stderr, "further search options:\n");
	fprintf(stderr,
	    "  -Q\t\tevery pattern is fixed text, found anywhere in its "
	    "field or file\n");
	// With -Q, -b a.b becomes "(^|/)a\.b$": the name is escaped and the anchors stay.
	fprintf(stderr,
	    "\t\tname (as grep -F); -b still takes a whole "
	    "base name\n");
	fprintf(stderr,
	    "  -t\t\tone line per port: the values of the -o fields, "
	    "separated by\n");
	fprintf(stderr, "\t\ta tab, and nothing else\n");
	fprintf(stderr,
	    "  -W file\tinstalled file, as fixed text: the whole path; an "
	    "absolute\n");
	fprintf(stderr,
	    "\t\tpath is also a list entry relative to the port's "
	    "prefix\n");
	fprintf(stderr,
	    "  -j\t\tJSON Lines: one object per port, the -o fields under "
	    "their\n");
	fprintf(stderr,
	    "\t\tnames and a file search's entries under files, and "
	    "nothing else\n");
	// The UsageText test looks for each output field after rawfiles in a list of this form,
	// "output fields a, b and c:", so a new field has to be named in it.
	fprintf(stderr,
	    "  output fields pkg, version and origin: the package name "
	    "without its\n");
	fprintf(stderr,
	    "\t\tversion, the version, and category/port (@flavor for a "
	    "flavor\n");
	fprintf(stderr, "\t\tthat is not the default)\n");
	// Keeps the [[noreturn]] promise that callers such as parse_command_line rely on, having no
	// return after the call.
	exit(EX_USAGE);
}

void
usage_because(const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	// Adds the program's name before the reason and a newline after it, but no errno text, since a
	// misuse is no system error.
	vwarnx(format, ap);
	// Has to come before usage, which does not come back.
	va_end(ap);
	usage();
}
