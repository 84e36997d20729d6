#include <err.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include "store/load.h"
#include "store/lock.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/make_run.h"
#include "support/pathnames.h"
#include "update/update.h"

char index_path[1024];
uint32_t next_port_id = 1;

// How far the INDEX file is read ahead of the first port not yet written,
// per show-plist call allowed at once, and at most.
static constexpr size_t LOOKAHEAD_PER_JOB = 64;
static constexpr size_t MAX_LOOKAHEAD = 16384;

// The stdio buffer of each of the new store's files.
static constexpr size_t OUT_BUFFER = 1024 * 1024;

// Where a port read from the INDEX file stands.
enum slot_state {
	SLOT_WAITING, // its make is still to start
	SLOT_RUNNING, // its make runs
	SLOT_READY,   // its files are known, stored or from make
	SLOT_FAILED,  // its make failed
	SLOT_STOPPED, // its make was ended, since an earlier one failed
};

// One port between reading its INDEX line and writing it. Its messages are
// held until every port before it is written, so that they come in INDEX
// order, each port's before its make runs when it runs one at a time.
struct port_slot {
	char *line; // the INDEX line, split in place: the reader's, or a copy
	port_record record;
	const port_record *stored; // the stored port whose files it reuses
	uint64_t seq;		   // INDEX position
	slot_state state;
	bool notes_shown;
	char *notes;
	size_t notes_len;
	size_t notes_room;
	make_child child;
};

void
set_index_path(char *line, void *ports_dir)
{
	const char *dir = static_cast<const char *>(ports_dir);
	// A cut path would name another file.
	if (static_cast<size_t>(
		snprintf(index_path, sizeof(index_path), "%s/%s", dir, line))
	    >= sizeof(index_path))
		errx(EX_NOINPUT, "INDEX path too long: %s/%s", dir, line);
}

void
add_plist_line(char *line, void *record)
{
	if (line[0] == '@')
		return;
	string_list_add(
	    &static_cast<port_record *>(record)->files, line, strlen(line) + 1);
}

unsigned
parse_jobs(const char *value)
{
	if (value == nullptr || value[0] == '\0')
		return 1;
	unsigned jobs = 0;
	size_t digits = strspn(value, "0123456789");
	// Four digits at most keep the sum below any overflow.
	if (value[digits] == '\0' && value[0] != '0' && digits <= 4) {
		for (const char *p = value; *p != '\0'; p++)
			jobs = jobs * 10 + static_cast<unsigned>(*p - '0');
	}
	if (jobs < 1 || jobs > MAX_JOBS)
		errx(EX_USAGE, "Invalid TOLVANE_JOBS: %s", value);
	return jobs;
}

// The port's path as messages show it: what follows the ports directory and
// a "/" (a "/" that ends the ports directory counts as that one). A path
// that does not go on below the ports directory, such as one of an INDEX
// made elsewhere, is shown whole.
static const char *
shown_path(const char *path, const char *ports_dir)
{
	size_t n = strlen(ports_dir);
	while (n > 0 && ports_dir[n - 1] == '/')
		n--;
	if (strncmp(path, ports_dir, n) != 0 || path[n] != '/'
	    || path[n + 1] == '\0')
		return path;
	return path + n + 1;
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

// Adds a progress message of the given level to the port's held messages,
// as verbose would print it.
[[gnu::format(printf, 4, 5)]] static void
note(port_slot *slot, int verbosity, int level, const char *format, ...)
{
	if (verbosity < level)
		return;
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(nullptr, 0, format, ap);
	va_end(ap);
	size_t need = slot->notes_len + static_cast<size_t>(n) + 1;
	if (need > slot->notes_room) {
		size_t room = need * 2;
		slot->notes
		    = static_cast<char *>(realloc_or_die(slot->notes, room));
		slot->notes_room = room;
	}
	va_start(ap, format);
	vsnprintf(
	    slot->notes + slot->notes_len, need - slot->notes_len, format, ap);
	va_end(ap);
	slot->notes_len += static_cast<size_t>(n);
}

static void
show_notes(port_slot *slot)
{
	if (slot->notes_shown)
		return;
	slot->notes_shown = true;
	if (slot->notes_len == 0)
		return;
	fwrite(slot->notes, 1, slot->notes_len, stderr);
	fflush(stderr);
}

// Decides whether the port takes over the stored packing list: stored under
// the same path with the same version text. Returns whether it does.
static bool
reuse_stored(const update_job *job, port_slot *slot, const char *shown,
    const char *index_version)
{
	int verbosity = job->opts->verbosity;
	port_record *stored;
	if (store_find_port(job->store, slot->record.path, &stored) != 0) {
		note(slot, verbosity, 2,
		    "===> %s not found in store, recreating data\n", shown);
		return false;
	}
	const char *store_version = version_of(stored->name);
	note(slot, verbosity, 3, "===> %s STORE version: %s\n", shown,
	    store_version);
	if (strcmp(index_version, store_version) != 0) {
		note(slot, verbosity, 2,
		    "===> %s versions differ, recreating data\n", shown);
		return false;
	}
	note(slot, verbosity, 2, "===> %s using stored data\n", shown);
	slot->stored = stored;
	return true;
}

// Fills a free slot from the INDEX line: record, messages, and whether the
// stored files are reused; returns whether make has to run.
static bool
fill_slot(update_job *job, port_slot *slot, char *line)
{
	int verbosity = job->opts->verbosity;

	// One port at a time, the port is written before the reader's line
	// goes away; otherwise the slot needs a copy of its own.
	if (job->room == 1) {
		slot->line = line;
	} else {
		size_t size = strlen(line) + 1;
		slot->line = static_cast<char *>(alloc_or_die(size));
		memcpy(slot->line, line, size);
	}
	slot->record = port_record {};
	slot->record.line = slot->line;
	parse_index_line(&slot->record);
	slot->stored = nullptr;
	slot->seq = job->next_seq++;
	slot->notes_len = 0;
	slot->notes_shown = false;

	const char *shown = shown_path(slot->record.path, job->opts->ports_dir);
	note(slot, verbosity, 2, "==> %s\n", shown);
	const char *index_version = version_of(slot->record.name);
	note(slot, verbosity, 3, "===> %s INDEX version: %s\n", shown,
	    index_version);
	if (job->old_store_exists
	    && reuse_stored(job, slot, shown, index_version)) {
		slot->state = SLOT_READY;
		return false;
	}
	slot->state = SLOT_WAITING;
	string_list_init(&slot->record.files, 256);
	return true;
}

// Writes the port under the next id and frees what it held.
static void
write_port(update_job *job, port_slot *slot)
{
	port_record *record = &slot->record;

	record->id = next_port_id++;
	if (slot->stored != nullptr) {
		store_write_stored_port(job->store, record, slot->stored->id);
	} else {
		store_write_port(job->store, record);
		string_list_free(&record->files);
		job->making--;
	}
	fault_point("port-written");
	if (job->room > 1)
		free(slot->line);
	slot->line = nullptr;
}

static port_slot *
slot_at(const update_job *job, size_t i)
{
	return &job->window[(job->head + i) % job->room];
}

// Writes the ports at the head of the window as long as their files are
// known, showing each one's messages first; ends the program as the serial
// update would when the port at the head is the one whose make failed.
// Dies: as make_fail.
static void
write_ready(update_job *job)
{
	while (job->count > 0) {
		port_slot *slot = slot_at(job, 0);
		show_notes(slot);
		if (slot->state == SLOT_FAILED)
			make_fail(&slot->child, "make");
		if (slot->state != SLOT_READY)
			return;
		write_port(job, slot);
		job->head = (job->head + 1) % job->room;
		job->count--;
	}
}

static void
forget_running(update_job *job, size_t i)
{
	job->running[i] = job->running[--job->nrunning];
}

static void
set_failed(update_job *job, port_slot *slot)
{
	slot->state = SLOT_FAILED;
	if (!job->failing || slot->seq < job->failed_seq)
		job->failed_seq = slot->seq;
	job->failing = true;
}

// Takes what the running makes have written, waiting until one of them has
// written something or ended; an ended one is reaped.
// Dies: 71 (EX_OSERR) "poll()"; as make_read and make_reap.
static void
wait_for_make(update_job *job)
{
	size_t n = job->nrunning;
	port_slot *slots[MAX_JOBS];

	// Callers wait only behind a running make; waiting for none would
	// never end.
	if (n == 0)
		errx(EX_SOFTWARE, "no make to wait for");
	for (size_t i = 0; i < n; i++) {
		slots[i] = job->running[i];
		job->polled[i] = {slots[i]->child.fd, POLLIN, 0};
	}
	int got;
	do
		got = poll(job->polled, static_cast<nfds_t>(n), -1);
	while (got == -1 && errno == EINTR);
	if (got == -1)
		err(EX_OSERR, "poll()");
	for (size_t i = 0; i < n; i++) {
		port_slot *slot = slots[i];
		if (job->polled[i].revents == 0
		    || !make_read(&slot->child, add_plist_line, &slot->record))
			continue;
		make_reap(&slot->child);
		for (size_t r = 0; r < job->nrunning; r++) {
			if (job->running[r] == slot) {
				forget_running(job, r);
				break;
			}
		}
		if (make_failed(&slot->child))
			set_failed(job, slot);
		else
			slot->state = SLOT_READY;
	}
}

// Once a make has failed, nothing after that port matters: their makes are
// ended, the makes before it run to their end, and the ports before it are
// written, until the first failed port in INDEX order ends the program.
[[noreturn]] static void
finish_failing(update_job *job)
{
	for (;;) {
		for (size_t r = 0; r < job->nrunning;) {
			port_slot *slot = job->running[r];
			if (slot->seq > job->failed_seq) {
				make_stop(&slot->child);
				slot->state = SLOT_STOPPED;
				forget_running(job, r);
			} else {
				r++;
			}
		}
		write_ready(job);
		wait_for_make(job);
	}
}

// Waits for the running makes to get on, then writes what is ready.
static void
advance(update_job *job)
{
	wait_for_make(job);
	if (job->failing)
		finish_failing(job);
	write_ready(job);
}

static bool
path_running(const update_job *job, const char *path)
{
	for (size_t r = 0; r < job->nrunning; r++)
		if (strcmp(job->running[r]->record.path, path) == 0)
			return true;
	return false;
}

// Starts show-plist for the port, once fewer than jobs ports hold a list
// from make and no make runs in the same directory; when the system lacks a
// process or descriptor, waits for a running make and tries again.
// Dies: 71 (EX_OSERR) "pipe()" or "fork()" when none runs; as make_start.
static void
start_make(update_job *job, port_slot *slot)
{
	while (job->making >= job->jobs || path_running(job, slot->record.path))
		advance(job);
	job->making++;

	char *port_makefile = makefile_in(slot->record.path);
	char aux_makefile[1024];
	snprintf(
	    aux_makefile, sizeof(aux_makefile), "%s/Makefile", TOLVANE_DATADIR);
	char make[] = "make", c[] = "-C", f[] = "-f", target[] = "show-plist";
	char *argv[] = {make, c, slot->record.path, f, port_makefile, f,
	    aux_makefile, target, nullptr};
	while (make_start(&slot->child, "make", argv) == -1) {
		if (job->nrunning > 0)
			advance(job);
		else if (errno == EMFILE || errno == ENFILE)
			err(EX_OSERR, "pipe()");
		else
			err(EX_OSERR, "fork()");
	}
	free(port_makefile);
	if (slot->child.exec_error != 0) {
		set_failed(job, slot);
		finish_failing(job);
	}
	slot->state = SLOT_RUNNING;
	job->running[job->nrunning++] = slot;
}

// Writes every port still in the window.
static void
drain(update_job *job)
{
	write_ready(job);
	while (job->count > 0)
		advance(job);
}

void
update_port(char *line, void *context)
{
	update_job *job = static_cast<update_job *>(context);
	// An empty line names no port.
	if (line[0] == '\0')
		return;
	// A line that cannot be parsed ends the program, after every port
	// before it, as when the ports are taken one at a time.
	if (!index_line_parses(line)) {
		drain(job);
		port_record record {};
		record.line = line;
		parse_index_line(&record);
	}

	port_slot *slot = slot_at(job, job->count);
	bool needs_make = fill_slot(job, slot, line);
	job->count++;
	write_ready(job);
	if (needs_make)
		start_make(job, slot);
	write_ready(job);
	// One at a time, the port is written before the next line is read.
	while (job->count == job->room)
		advance(job);
}

// Sets up the window for jobs show-plist calls at once; one job keeps one
// port at a time.
static void
open_window(update_job *job, unsigned jobs)
{
	job->jobs = jobs;
	job->room = jobs == 1 ? 1 : LOOKAHEAD_PER_JOB * jobs;
	if (job->room > MAX_LOOKAHEAD)
		job->room = MAX_LOOKAHEAD;
	job->window = static_cast<port_slot *>(
	    alloc_or_die(job->room * sizeof(port_slot)));
	memset(job->window, 0, job->room * sizeof(port_slot));
	job->running = static_cast<port_slot **>(
	    alloc_or_die(jobs * sizeof(port_slot *)));
	job->polled
	    = static_cast<pollfd *>(alloc_or_die(jobs * sizeof(pollfd)));
}

static void
close_window(update_job *job)
{
	for (size_t i = 0; i < job->room; i++)
		free(job->window[i].notes);
	free(job->window);
	free(job->running);
	free(job->polled);
}

void
update_store(const search_options *opts)
{
	unsigned jobs = parse_jobs(getenv("TOLVANE_JOBS"));
	char make[] = "make", c[] = "-C", v[] = "-V", indexfile[] = "INDEXFILE";
	char *query[] = {make, c, const_cast<char *>(opts->ports_dir), v,
	    indexfile, nullptr};
	run_make(
	    "make", query, set_index_path, const_cast<char *>(opts->ports_dir));
	store_lock_update();
	verbose(1, opts->verbosity, "Creating store\n");

	update_job job {};
	job.opts = opts;
	store_alloc(&job.store);
	store_paths_build(&job.store->paths);
	if (store_finish_swap(job.store))
		verbose(1, opts->verbosity,
		    "Finished the swap of an interrupted update\n");
	job.old_store_exists = store_open_live(job.store);
	if (job.old_store_exists) {
		store_load_tables(job.store);
		verbose(1, opts->verbosity, "Using data from existent store\n");
	} else {
		verbose(1, opts->verbosity,
		    "Previous store does not exist, creating from scratch\n");
	}
	store_open_new(job.store);
	// Large buffers, kept until the files are closed: the plist is often
	// hundreds of megabytes.
	char *plist_buffer = static_cast<char *>(alloc_or_die(OUT_BUFFER));
	char *index_buffer = static_cast<char *>(alloc_or_die(OUT_BUFFER));
	setvbuf(job.store->plist_out, plist_buffer, _IOFBF, OUT_BUFFER);
	setvbuf(job.store->index_out, index_buffer, _IOFBF, OUT_BUFFER);
	open_window(&job, jobs);

	FILE *index = fopen_regular_or_die(index_path);
	read_lines(index, update_port, &job);
	drain(&job);
	fclose_or_die(index, index_path);
	close_window(&job);
	store_commit(job.store);
	free(plist_buffer);
	free(index_buffer);

	if (job.old_store_exists)
		store_free_tables(job.store);
	store_free(job.store);
}
