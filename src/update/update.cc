#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "store/load.h"
#include "support/diag.h"
#include "support/make_run.h"
#include "support/pathnames.h"
#include "update/update.h"

char index_path[1024];
uint32_t next_port_id = 1;

void
set_index_path(char *line, void *ports_dir)
{
	snprintf(index_path, sizeof(index_path), "%s/%s",
	    static_cast<const char *>(ports_dir), line);
}

void
add_plist_line(char *line, void *record)
{
	if (line[0] == '@')
		return;
	string_list_add(
	    &static_cast<port_record *>(record)->files, line, strlen(line) + 1);
}

// The port's path as messages show it: without the ports directory's length
// of leading characters and one "/" behind them. A path shorter than the
// ports directory is shown whole.
static const char *
shown_path(const char *path, const char *ports_dir)
{
	size_t n = strlen(ports_dir);
	if (strlen(path) < n)
		return path;
	path += n;
	return *path == '/' ? path + 1 : path;
}

// The text after the last "-" of a package name; the whole name without one.
static const char *
version_of(const char *name)
{
	const char *dash = strrchr(name, '-');
	return dash != nullptr ? dash + 1 : name;
}

// Returns "<dir>/Makefile" in a new block; the directory is never cut.
static char *
makefile_in(const char *dir)
{
	size_t size = strlen(dir) + sizeof("/Makefile");
	char *path = static_cast<char *>(alloc_or_die(size));
	snprintf(path, size, "%s/Makefile", dir);
	return path;
}

// Runs show-plist in the port's directory, collecting its packing list.
static void
make_plist(port_record *record)
{
	char *port_makefile = makefile_in(record->path);
	char aux_makefile[1024];
	snprintf(
	    aux_makefile, sizeof(aux_makefile), "%s/Makefile", TOLVANE_DATADIR);
	char make[] = "make", c[] = "-C", f[] = "-f", target[] = "show-plist";
	char *argv[] = {make, c, record->path, f, port_makefile, f,
	    aux_makefile, target, nullptr};
	run_make("make", argv, add_plist_line, record);
	free(port_makefile);
}

// Takes over the stored packing list when the port is stored under the same
// path with the same version text; returns whether it did.
static bool
reuse_stored(const update_job *job, port_record *record, const char *shown,
    const char *index_version)
{
	int verbosity = job->opts->verbosity;
	port_record *stored;
	if (store_find_port(job->store, record->path, &stored) != 0) {
		verbose(2, verbosity,
		    "===> %s not found in store, recreating data\n", shown);
		return false;
	}
	const char *store_version = version_of(stored->name);
	verbose(
	    3, verbosity, "===> %s STORE version: %s\n", shown, store_version);
	if (strcmp(index_version, store_version) != 0) {
		verbose(2, verbosity,
		    "===> %s versions differ, recreating data\n", shown);
		return false;
	}
	verbose(2, verbosity, "===> %s using stored data\n", shown);
	record->id = stored->id;
	store_collect_files(job->store, record);
	return true;
}

void
update_port(char *line, void *context)
{
	const update_job *job = static_cast<const update_job *>(context);
	int verbosity = job->opts->verbosity;
	// An empty line names no port.
	if (line[0] == '\0')
		return;

	port_record record {};
	record.line = line;
	string_list_init(&record.files, 256);
	parse_index_line(&record);

	const char *shown = shown_path(record.path, job->opts->ports_dir);
	verbose(2, verbosity, "==> %s\n", shown);
	const char *index_version = version_of(record.name);
	verbose(
	    3, verbosity, "===> %s INDEX version: %s\n", shown, index_version);

	if (!job->old_store_exists
	    || !reuse_stored(job, &record, shown, index_version))
		make_plist(&record);

	record.id = next_port_id++;
	store_write_port(job->store, &record);
	string_list_free(&record.files);
}

void
update_store(const search_options *opts)
{
	char make[] = "make", c[] = "-C", v[] = "-V", indexfile[] = "INDEXFILE";
	char *query[] = {make, c, const_cast<char *>(opts->ports_dir), v,
	    indexfile, nullptr};
	run_make(
	    "make", query, set_index_path, const_cast<char *>(opts->ports_dir));
	verbose(1, opts->verbosity, "Creating store\n");

	update_job job {opts, nullptr, 0};
	store_alloc(&job.store);
	job.old_store_exists = store_exists();
	if (job.old_store_exists) {
		store_load_tables(job.store);
		verbose(1, opts->verbosity, "Using data from existent store\n");
	} else {
		verbose(1, opts->verbosity,
		    "Previous store does not exist, creating from scratch\n");
	}
	store_open_new(job.store);

	FILE *index = fopen_or_die(index_path, "r");
	read_lines(index, update_port, &job);
	fclose_or_die(index, index_path);
	store_commit(job.store);

	if (job.old_store_exists)
		store_free_tables(job.store);
	store_free(job.store);
}
