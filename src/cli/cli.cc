#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "cli/cli.h"
#include "pattern/ere_quote.h"
#include "search/fields.h"
#include "search/search.h"
#include "search/whole_path.h"
#include "support/compat.h"
#include "support/config.h"
#include "support/diag.h"
#include "support/first_line.h"
#include "support/hint.h"
#include "support/make_run.h"
#include "support/out_stage.h"
#include "support/pathnames.h"
#include "update/update.h"

// The options that are no field criterion; those are the field table's.
static constexpr std::string_view OTHER_OPTIONS = "H:uKvIQSXb:f:o:L:VhtW:j";

// getopt's option string: every criterion's letter, taking an argument, and
// the other options.
static constexpr auto OPTSTRING = [] {
	std::array<char, 2 * FIELD_CRITERIA + OTHER_OPTIONS.size() + 1> text {};
	size_t n = 0;
	for (const field_row *row : criterion_rows) {
		text[n++] = row->letter;
		text[n++] = ':';
	}
	for (char c : OTHER_OPTIONS)
		text[n++] = c;
	text[n] = '\0';
	return text;
}();

// The last line make printed for the ports-directory query, whole.
static char *ports_dir_answer;

void
take_ports_dir(char *line, void *context)
{
	free(ports_dir_answer);
	ports_dir_answer = strdup_or_die(line);
	*static_cast<const char **>(context) = ports_dir_answer;
}

// Applies a field-criterion option; returns false when ch is none.
static bool
take_field_option(search_options *opts, int ch, const char *arg)
{
	for (int i = 0; i < FIELD_CRITERIA; i++) {
		if (criterion_rows[i]->letter == ch) {
			opts->*criterion_rows[i]->pattern = arg;
			opts->criteria |= criterion_bit(i);
			return true;
		}
	}
	return false;
}

// The pattern of the last -b: the base name between "(^|/)" and "$", in a
// block of its own length, kept for the whole run.
static char *basename_buffer;

// Returns the file pattern of -b name.
// Dies: 71 (EX_OSERR) "malloc(): %u".
static const char *
basename_pattern(const char *name)
{
	size_t size = strlen(name) + sizeof("(^|/)$");

	free(basename_buffer);
	basename_buffer = static_cast<char *>(alloc_or_die(size));
	snprintf(basename_buffer, size, "(^|/)%s$", name);
	return basename_buffer;
}

// Which option gave the file pattern, and its argument: -Q rewrites the
// pattern from them once the whole command line is read.
static int file_option;
static const char *file_argument;

// The pattern of the last -W, kept for the whole run.
static char *whole_path_buffer;

// Makes the file criterion the file given by its whole path (-W), or, for
// the other file options, no longer that.
static void
take_whole_path(search_options *opts, const char *path)
{
	opts->whole_path_arg = path;
	if (path == nullptr)
		return;
	free(whole_path_buffer);
	whole_path_buffer = whole_path_pattern(path);
	opts->file_pattern = whole_path_buffer;
	opts->criteria |= CRIT_FILE;
}

// The expressions -Q made of the field patterns, kept for the whole run.
static char *fixed_fields[FIELD_CRITERIA];
static char *fixed_file;

// Rewrites every pattern argument of opts as an expression matching it as
// fixed text; -b keeps its anchors around the escaped base name.
// Dies: 71 (EX_OSERR) "malloc(): %u".
static void
take_fixed_strings(search_options *opts)
{
	for (int i = 0; i < FIELD_CRITERIA; i++) {
		const char *&pattern = opts->*criterion_rows[i]->pattern;
		if ((opts->criteria & criterion_bit(i)) == 0
		    || pattern == nullptr)
			continue;
		free(fixed_fields[i]);
		fixed_fields[i] = ere_substring(pattern);
		pattern = fixed_fields[i];
	}
	if ((opts->criteria & CRIT_FILE) == 0)
		return;
	free(fixed_file);
	fixed_file = nullptr;
	if (file_option == 'f') {
		fixed_file = ere_substring(file_argument);
		opts->file_pattern = fixed_file;
	} else if (file_option == 'b') {
		fixed_file = ere_escape(file_argument);
		opts->file_pattern = basename_pattern(fixed_file);
	}
	// -L's ".*" is no argument of the user's.
}

// Prints the version line on standard output.
// Dies: 74 (EX_IOERR) as out_stage_finish.
static void
print_version(void)
{
	static out_stage line;

	out_stage_start(&line, stdout, STDOUT_NAME);
	out_stage_put_text(&line, "tolvane " TOLVANE_VERSION "\n");
	out_stage_finish(&line);
}

static void
take_option(search_options *opts, int ch, const char *arg)
{
	if (take_field_option(opts, ch, arg))
		return;
	switch (ch) {
	case 'H':
		opts->ports_dir = arg;
		break;
	case 'u':
		opts->update = 1;
		break;
	case 'K':
		opts->keep_going = true;
		break;
	case 'v':
		opts->verbosity++;
		break;
	case 'f':
		opts->file_pattern = arg;
		opts->criteria |= CRIT_FILE;
		file_option = ch;
		file_argument = arg;
		take_whole_path(opts, nullptr);
		break;
	case 'b':
		opts->file_pattern = basename_pattern(arg);
		opts->criteria |= CRIT_FILE;
		file_option = ch;
		file_argument = arg;
		take_whole_path(opts, nullptr);
		break;
	case 'W':
		// Fixed text already: -Q leaves it alone.
		file_option = ch;
		file_argument = arg;
		take_whole_path(opts, arg);
		break;
	case 'L':
		take_whole_path(opts, nullptr);
		opts->file_pattern = ".*";
		file_option = ch;
		file_argument = nullptr;
		opts->path = arg;
		opts->criteria |= CRIT_FILE | CRIT_PATH;
		opts->outfields = "rawfiles";
		break;
	case 'I':
		opts->icase_files = 1;
		break;
	case 'S':
		opts->icase_fields = 0;
		break;
	case 'X':
		opts->prefix_path = 1;
		break;
	case 'o':
		opts->outfields = arg;
		break;
	case 'Q':
		opts->fixed_strings = 1;
		break;
	case 't':
		opts->tab_layout = 1;
		break;
	case 'j':
		opts->json_layout = 1;
		break;
	case 'V':
		print_version();
		exit(0);
	default: // 'h', and getopt's '?' after its own complaint
		usage();
	}
}

// Returns whether arg is a name= or key= argument.
static bool
is_operand(std::string_view arg)
{
	return arg.starts_with("name=") || arg.starts_with("key=");
}

// Refuses the first argument after the options that is no name= or key=,
// saying why: an option given after them, a path, or a bare word.
// Dies: 64 (EX_USAGE) with a reason and the usage text.
static void
check_positionals(int count, char **args)
{
	for (int i = 0; i < count; i++) {
		if (is_operand(args[i]))
			continue;
		if (args[i][0] == '-' && args[i][1] != '\0')
			usage_because("%s: options go before the name= and "
				      "key= arguments",
			    args[i]);
		if (args[i][0] == '/')
			usage_because("%s: a path needs -W before it (the "
				      "ports that install it), or -f",
			    args[i]);
		usage_because("%s: a pattern needs an option that says what "
			      "it matches, such as -n or -b (or name= or key=)",
		    args[i]);
	}
}

// Applies the name= and key= arguments, the first of a kind winning.
static void
take_positionals(search_options *opts, int count, char **args)
{
	check_positionals(count, args);
	for (int i = count - 1; i >= 0; i--) {
		std::string_view arg(args[i]);
		if (arg.starts_with("name=")) {
			opts->name = args[i] + 5;
			opts->criteria |= CRIT_NAME;
		} else {
			opts->key = args[i] + 4;
			opts->criteria |= CRIT_KEY;
		}
	}
}

// Refuses a JSON layout together with another layout: -t, or the raw one
// (a field list that names rawfiles anywhere, as -L's does).
// Dies: 64 (EX_USAGE) with a reason and the usage text.
static void
check_json_layout(const search_options *opts)
{
	if (!opts->json_layout)
		return;
	if (opts->tab_layout)
		usage_because("-j and -t are two layouts; give one of them");
	if (strstr(opts->outfields, "rawfiles") != nullptr)
		usage_because(
		    "-j does not take the raw layout (-o rawfiles, -L)");
}

// The mode of a search, once -Q has rewritten its patterns.
// Dies: as check_json_layout.
static run_mode
searching(search_options *opts)
{
	check_json_layout(opts);
	if (opts->fixed_strings)
		take_fixed_strings(opts);
	return MODE_SEARCH;
}

run_mode
parse_command_line(search_options *opts, int argc, char **argv)
{
	const char *env = getenv(ENV_OUTFIELDS);
	opts->outfields = env != nullptr ? env : DEFAULT_OUTFIELDS;
	opts->icase_fields = 1;
	opts->icase_files = 0;
	file_option = 0;

	int ch;
	while ((ch = getopt_posix(argc, argv, OPTSTRING.data())) != -1)
		take_option(opts, ch, optarg);
	// -K is about an update alone.
	if (opts->keep_going && !opts->update)
		usage_because("-K is for an update (-u), not for a search");

	int npositional = argc - optind;
	if (npositional > 0)
		take_positionals(opts, npositional, argv + optind);
	if (opts->update && opts->criteria != 0)
		usage_because("-u updates the store and takes no search "
			      "criteria");
	if (opts->update)
		return MODE_UPDATE;
	if (opts->criteria != 0)
		return searching(opts);
	// Nothing but the program's name asks for the usage text alone.
	if (argc <= 1)
		usage();
	usage_because("no search criterion (such as -n, -f or name=) and "
		      "no -u");
}

// How long the hint waits for make's version line: a make that does not
// answer at once gives no hint, and holds the exit no longer.
static constexpr int VERSION_WAIT_MS = 1000;

// A hint_fn for the ports-directory query: when the make on the PATH is GNU
// make, which cannot read BSD makefiles, says that a BSD make is needed.
static void
gnu_make_hint(const void *)
{
	char make[] = "make", version[] = "--version";
	char *argv[] = {make, version, nullptr};
	char line[256];
	if (!first_line_within(
		"make", argv, VERSION_WAIT_MS, line, sizeof(line))
	    || strncmp(line, "GNU Make", 8) != 0)
		return;
	hint_print("make is GNU make, and tolvane needs a BSD make: on Linux, "
		   "bmake first on the PATH as make");
}

int
tolvane_main(int argc, char **argv)
{
	search_options opts {};
	char make[] = "make", f[] = "-f", aux[] = PATH_AUX_MAKEFILE, v[] = "-V",
	     portsdir[] = "PORTSDIR";
	char *query[] = {make, f, aux, v, portsdir, nullptr};
	hint_set(gnu_make_hint, nullptr);
	run_make("make", query, take_ports_dir, &opts.ports_dir);
	hint_clear();
	if (opts.ports_dir == nullptr || opts.ports_dir[0] == '\0')
		opts.ports_dir = PATH_DEFAULT_PORTSDIR;

	if (parse_command_line(&opts, argc, argv) == MODE_UPDATE)
		update_store(&opts);
	else
		run_search(&opts);
	return 0;
}
