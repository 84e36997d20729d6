#include <err.h>
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "store/index_load.h"
#include "store/load.h"
#include "store/lock.h"
#include "store/store_write.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/fault.h"
#include "support/hint.h"
#include "support/make_run.h"
#include "support/pathnames.h"
#include "update/flavors.h"
#include "update/signals.h"
#include "update/tree_hint.h"
#include "update/update.h"

char index_path[1024];
uint32_t next_port_id = 1;

// The stdio buffer of each of the new store's files.
static constexpr size_t OUT_BUFFER = 1024 * 1024;

// The finished packing lists held in memory while they wait for the ports
// before them, in bytes (each file name counted with a pointer and the
// allocator's overhead); the lists beyond wait in the spill file.
static constexpr size_t HOLD_BUDGET = 32 * 1024 * 1024;
static constexpr size_t PER_FILE_OVERHEAD = 32;

// One port's packing list as make prints it is bounded, about twenty times
// the largest of a real tree (58,541 lines, 3 MB): beyond that the port
// fails as if its make had failed.
static constexpr size_t MAX_PLIST_BYTES = 64 * 1024 * 1024;
static constexpr size_t MAX_PLIST_LINES = 1000000;

// The output of all running makes held in memory together, each file name
// counted as in the budget above. Beyond it only the make of the port at
// the window's head, which the writer waits for, is read; the others wait
// on their full pipes until lists are done and memory is freed.
static constexpr size_t MAKE_OUTPUT_BUDGET = 256 * 1024 * 1024;

// Where a show-plist run stands.
enum task_state {
	TASK_QUEUED,  // its make is still to start
	TASK_RUNNING, // its make runs
	TASK_DONE,    // its list is complete
	TASK_FAILED,  // its make failed or printed too much
	TASK_STOPPED, // its make was ended, since an earlier one failed
};

// One show-plist run. The default run of a path (no FLAVOR given) is
// shared by the INDEX lines of its path that do not reuse a stored list;
// where the path has several lines it also prints the port's names, and a
// line that names another package than its PKGNAME waits for the runs of
// the port's other flavors, one each, to take the list of its own. The
// runs live until the last line of the path is written; a list waits in
// memory or, beyond the budget, in the spill file.
struct plist_task {
	make_child child;
	port_record list; // only its files are used
	size_t held;	  // bytes it counts against the budget in memory
	size_t reading;	  // bytes of its make's output read so far
	uint64_t seq;	  // INDEX position of its first line
	uint32_t path_no; // its path's number in the scan
	unsigned users;	  // lines in the window that take its list
	task_state state;
	bool spilled;
	spilled_list where;
	char *path; // the port directory, for make
	plist_task *next_queued;
	bool ask_names;	     // make is asked for the port's names
	run_names names;     // what it printed of them
	char *flavor;	     // the FLAVOR given to make, or null
	plist_task *base;    // a flavor's run: the default run of its path
	plist_task **runs;   // the default run: its other flavors' runs
	size_t nruns;	     // how many
	bool runs_queued;    // whether those runs have been made
	string_list waiting; // the default run: names of the lines on it
};

// One port between reading its INDEX line and writing it. Its messages are
// held until every port before it is written, so that they come in INDEX
// order, each port's before its make runs when it runs one at a time.
struct port_slot {
	char *line; // a copy of the INDEX line, split in place
	port_record record;
	const port_record *stored; // the stored port whose files it reuses
	plist_task *task;	   // else the default run of its path
	plist_task *source;	   // the run whose files it takes, once known
	plist_task *failed_by;	   // the failed run that fails it, if one
	uint64_t seq;		   // INDEX position
	bool notes_shown;
	char *notes;
	size_t notes_len;
	size_t notes_room;
};

void
set_index_path(char *line, void *ports_dir)
{
	const char *dir = static_cast<const char *>(ports_dir);
	// A cut path would name another file.
	if (static_cast<size_t>(
		snprintf(index_path, sizeof(index_path), "%s/%s", dir, line))
	    >= sizeof(index_path)) {
		// The tree answered; its path is what is wrong.
		hint_clear();
		errx(EX_NOINPUT, "INDEX path too long: %s/%s", dir, line);
	}
}

void
add_plist_line(char *line, void *record)
{
	if (line[0] == '@')
		return;
	string_list_add(
	    &static_cast<port_record *>(record)->files, line, strlen(line) + 1);
}

// Line handler for a show-plist run: its name lines first, when it was
// asked for them, then its list.
static void
add_run_line(char *line, void *context)
{
	plist_task *task = static_cast<plist_task *>(context);
	if (task->ask_names && run_names_take(&task->names, line))
		return;
	add_plist_line(line, &task->list);
}

// The number of online processors, within 1 to MAX_JOBS.
static unsigned
online_processors(void)
{
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	if (n < 1)
		return 1;
	return n > static_cast<long>(MAX_JOBS) ? MAX_JOBS
					       : static_cast<unsigned>(n);
}

unsigned
parse_jobs(const char *value)
{
	if (value == nullptr || value[0] == '\0')
		return online_processors();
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
show_notes(update_job *job, port_slot *slot)
{
	if (slot->notes_shown)
		return;
	slot->notes_shown = true;
	if (slot->notes_len == 0)
		return;
	progress_meter_clear(&job->meter);
	fwrite(slot->notes, 1, slot->notes_len, stderr);
	fflush(stderr);
}

// The stored port that stands for the INDEX line (its path number path_no):
// the one stored under its path, even under another package name, when
// both the store and the INDEX have one port there; else (a port with
// flavors) the one whose package is the line's but for the version. Null
// when there is none.
static port_record *
stored_port_of(
    const update_job *job, const port_record *record, uint32_t path_no)
{
	port_record *const *first;
	size_t n = store_find_ports(job->store, record->path, &first);
	if (n == 1 && job->scan.per_path[path_no] == 1)
		return first[0];
	for (size_t i = 0; i < n; i++)
		if (same_package(first[i]->name, record->name))
			return first[i];
	return nullptr;
}

// Decides whether the port takes over the stored packing list: the stored
// port that stands for it has the same version text. Returns whether it
// does.
static bool
reuse_stored(const update_job *job, port_slot *slot, uint32_t path_no,
    const char *shown, const char *index_version)
{
	int verbosity = job->opts->verbosity;
	port_record *stored = stored_port_of(job, &slot->record, path_no);
	if (stored == nullptr) {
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

static port_slot *
slot_at(const update_job *job, size_t i)
{
	return &job->window[(job->head + i) % job->room];
}

// Makes room for one more port at the window's end, doubling the ring when
// it is full: a slow port at the head holds every port read after it.
static void
grow_window(update_job *job)
{
	if (job->count < job->room)
		return;
	size_t room = job->room * 2;
	port_slot *window
	    = static_cast<port_slot *>(alloc_or_die(room * sizeof(port_slot)));
	memset(window, 0, room * sizeof(port_slot));
	for (size_t i = 0; i < job->count; i++)
		window[i] = *slot_at(job, i);
	free(job->window);
	job->window = window;
	job->room = room;
	job->head = 0;
}

static void
enqueue(update_job *job, plist_task *task)
{
	if (job->queue_tail != nullptr)
		job->queue_tail->next_queued = task;
	else
		job->queue_head = task;
	job->queue_tail = task;
}

// Returns a new run of path, queued; flavor is the FLAVOR to give make, or
// null for the one make picks.
static plist_task *
new_task(update_job *job, const port_slot *slot, uint32_t path_no,
    const char *flavor)
{
	plist_task *task
	    = static_cast<plist_task *>(alloc_or_die(sizeof(*task)));
	*task = plist_task {};
	task->state = TASK_QUEUED;
	task->seq = slot->seq;
	task->path_no = path_no;
	task->path = strdup_or_die(slot->record.path);
	task->flavor = flavor != nullptr ? strdup_or_die(flavor) : nullptr;
	task->ask_names = job->scan.per_path[path_no] > 1;
	string_list_init(&task->list.files, 256);
	enqueue(job, task);
	return task;
}

// Queues a run for each of the port's other flavors, once, when the
// default run has given them and a line of the path names a package that
// is not its own.
static void
want_flavors(update_job *job, plist_task *base, const char *name)
{
	if (base->runs_queued || base->state != TASK_DONE
	    || !run_names_known(&base->names)
	    || strcmp(name, base->names.pkgname) == 0)
		return;
	base->runs_queued = true;
	char **flavors = run_names_others(&base->names, &base->nruns);
	if (base->nruns > 0)
		base->runs = static_cast<plist_task **>(
		    alloc_or_die(base->nruns * sizeof(plist_task *)));
	port_slot at {};
	at.seq = base->seq;
	at.record.path = base->path;
	for (size_t i = 0; i < base->nruns; i++) {
		plist_task *run = new_task(job, &at, base->path_no, flavors[i]);
		run->base = base;
		base->runs[i] = run;
		free(flavors[i]);
	}
	free(flavors);
}

// Gives the slot the default show-plist run of its path: the one that an
// earlier line of that path started, or a new one, queued.
static void
attach_task(update_job *job, port_slot *slot, uint32_t path_no)
{
	plist_task *task = job->tasks[path_no];
	if (task == nullptr) {
		task = new_task(job, slot, path_no, nullptr);
		if (task->ask_names)
			string_list_init(&task->waiting, 4);
		job->tasks[path_no] = task;
	}
	task->users++;
	slot->task = task;
	if (task->state == TASK_DONE)
		want_flavors(job, task, slot->record.name);
	else if (task->ask_names)
		string_list_add(&task->waiting, slot->record.name,
		    strlen(slot->record.name) + 1);
}

// Fills a free slot from the INDEX line: record, messages, and where its
// files come from: the stored port or its path's show-plist run.
// Dies: 65 (EX_DATAERR) "%s: changed while the update read it" with the
// INDEX path when the line is not the one the first pass saw there.
static void
fill_slot(update_job *job, port_slot *slot, char *line)
{
	int verbosity = job->opts->verbosity;

	size_t size = strlen(line) + 1;
	slot->line = static_cast<char *>(alloc_or_die(size));
	memcpy(slot->line, line, size);
	slot->record = port_record {};
	slot->record.line = slot->line;
	parse_index_line(&slot->record);
	slot->stored = nullptr;
	slot->task = nullptr;
	slot->source = nullptr;
	slot->failed_by = nullptr;
	slot->seq = job->next_seq++;
	slot->notes_len = 0;
	slot->notes_shown = false;
	if (slot->seq >= job->scan.nlines
	    || strcmp(slot->record.path, index_scan_path(&job->scan, slot->seq))
		!= 0)
		errx(EX_DATAERR, "%s: changed while the update read it",
		    index_path);
	uint32_t path_no = job->scan.path_no[slot->seq];
	job->unread[path_no]--;

	const char *shown = shown_path(slot->record.path, job->opts->ports_dir);
	note(slot, verbosity, 2, "==> %s\n", shown);
	const char *index_version = version_of(slot->record.name);
	note(slot, verbosity, 3, "===> %s INDEX version: %s\n", shown,
	    index_version);
	if (job->old_store_exists
	    && reuse_stored(job, slot, path_no, shown, index_version))
		return;
	attach_task(job, slot, path_no);
}

static bool
task_pending(const plist_task *task)
{
	return task->state == TASK_QUEUED || task->state == TASK_RUNNING;
}

// Frees one run and what it holds.
static void
free_task(update_job *job, plist_task *task)
{
	if (task->spilled) {
		spill_release(&job->spill);
	} else {
		job->held -= task->held;
		string_list_free(&task->list.files);
	}
	run_names_free(&task->names);
	free(task->flavor);
	free(task->path);
	free(task);
}

static void forget_running(update_job *job, const plist_task *task);

// Takes a run that no line needs any more off the queue, or ends its make.
static void
drop_run(update_job *job, plist_task *run)
{
	if (run->state == TASK_RUNNING) {
		make_stop(&run->child);
		make_reap(&run->child);
		forget_running(job, run);
	} else if (run->state == TASK_QUEUED) {
		plist_task **p = &job->queue_head;
		plist_task *before = nullptr;
		while (*p != run) {
			before = *p;
			p = &(*p)->next_queued;
		}
		*p = run->next_queued;
		if (job->queue_tail == run)
			job->queue_tail = before;
	}
	run->state = TASK_STOPPED;
}

// Frees the default run and its flavors' runs once no line of its path is
// left to take a list; a flavor's run still to end is ended (its flavor has
// no INDEX line, or its line reused a stored list).
static void
release_task(update_job *job, plist_task *task)
{
	if (task->users > 0 || job->unread[task->path_no] > 0
	    || task_pending(task))
		return;
	for (size_t i = 0; i < task->nruns; i++) {
		if (task_pending(task->runs[i]))
			drop_run(job, task->runs[i]);
		free_task(job, task->runs[i]);
	}
	free(task->runs);
	if (task->ask_names)
		string_list_free(&task->waiting);
	job->tasks[task->path_no] = nullptr;
	free_task(job, task);
}

// Where a slot stands: its files known, still to come, or failed.
enum slot_state { SLOT_WAITS, SLOT_READY, SLOT_FAILED };

// Decides which run gives the slot its files: the default run when it
// names the default flavor's package or the port has no other flavor, the
// run of the flavor whose package it names, else (an INDEX line that no
// flavor makes) the default run again. It waits while a run that could be
// its own has not ended; a failed run fails it unless its package is known
// to be another.
static slot_state
settle_slot(update_job *job, port_slot *slot)
{
	if (slot->stored != nullptr || slot->source != nullptr)
		return SLOT_READY;
	if (slot->failed_by != nullptr)
		return SLOT_FAILED;
	plist_task *base = slot->task;
	if (base->state == TASK_FAILED) {
		slot->failed_by = base;
		return SLOT_FAILED;
	}
	if (base->state != TASK_DONE)
		return SLOT_WAITS;
	const char *name = slot->record.name;
	want_flavors(job, base, name);
	if (!base->runs_queued
	    || (run_names_known(&base->names)
		&& strcmp(base->names.pkgname, name) == 0)) {
		slot->source = base;
		return SLOT_READY;
	}
	// A failed run whose package is the line's fails it; one that failed
	// before it could tell its package (the flavor cannot be read) fails
	// it too, the one whose flavor the line's name holds first.
	plist_task *failed = nullptr;
	int failed_rank = 0;
	bool pending = false;
	for (size_t i = 0; i < base->nruns; i++) {
		plist_task *run = base->runs[i];
		const char *pkgname = run->names.pkgname;
		bool known = run_names_known(&run->names);
		if (run->state == TASK_DONE && known
		    && strcmp(pkgname, name) == 0) {
			slot->source = run;
			return SLOT_READY;
		}
		if (run->state != TASK_DONE && run->state != TASK_FAILED) {
			pending = true;
			continue;
		}
		if (run->state != TASK_FAILED)
			continue;
		int rank = known
		    ? (strcmp(pkgname, name) == 0 ? 3 : 0)
		    : (name_holds_flavor(name, run->flavor) ? 2 : 1);
		if (rank > failed_rank) {
			failed = run;
			failed_rank = rank;
		}
	}
	if (pending)
		return SLOT_WAITS;
	if (failed != nullptr) {
		slot->failed_by = failed;
		return SLOT_FAILED;
	}
	slot->source = base;
	return SLOT_READY;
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
		plist_task *task = slot->source;
		if (task->spilled) {
			string_list_init(&record->files, 256);
			spill_get(&job->spill, task->where, &record->files);
			store_write_port(job->store, record);
			string_list_free(&record->files);
		} else {
			record->files = task->list.files;
			store_write_port(job->store, record);
		}
		record->files = string_list {};
		job->written_by_make++;
		slot->task->users--;
		release_task(job, slot->task);
	}
	job->written++;
	fault_point("port-written");
	free(slot->line);
	slot->line = nullptr;
}

// Keeps going past the port at the head, whose run failed (-K): it is
// written with its stored INDEX line and files when the store has a port
// that stands for it, else left out, so that the next update tries again.
static void
skip_port(update_job *job, port_slot *slot)
{
	port_record *stored = job->old_store_exists
	    ? stored_port_of(job, &slot->record, slot->task->path_no)
	    : nullptr;
	if (stored != nullptr) {
		store_parse_port(job->store, stored);
		port_record kept = *stored;
		kept.files = string_list {};
		kept.id = next_port_id++;
		store_write_stored_port(job->store, &kept, stored->id);
	}
	slot->task->users--;
	release_task(job, slot->task);
	free(slot->line);
	slot->line = nullptr;
}

// Takes the failure of the port at the head: without -K (or when make
// could not be run at all) it ends the program as one port at a time
// would, after the line that names the port; with -K it is kept for the
// end and the update goes on.
// Dies: as failure_end.
static void
fail_port(update_job *job, port_slot *slot)
{
	const plist_task *run = slot->failed_by;
	const char *shown = shown_path(slot->record.path, job->opts->ports_dir);
	port_failure failure = failure_of(shown, run->flavor, &run->child);
	if (!job->opts->keep_going || run->child.exec_error != 0) {
		progress_meter_clear(&job->meter);
		// A list cut off is named by the last message itself.
		if (!run->child.too_long)
			failure_say(&failure);
		failure_end(&failure);
	}
	failure_add(&job->failures, failure);
	job->failed_ports++;
	skip_port(job, slot);
}

// Writes the ports at the head of the window as long as their files are
// known, showing each one's messages first; ends the program as the serial
// update would when the port at the head is one whose make failed, or
// with -K goes on past it.
// Dies: as fail_port.
static void
write_ready(update_job *job)
{
	while (job->count > 0) {
		port_slot *slot = slot_at(job, 0);
		show_notes(job, slot);
		slot_state state = settle_slot(job, slot);
		if (state == SLOT_WAITS)
			return;
		if (state == SLOT_FAILED)
			fail_port(job, slot);
		else
			write_port(job, slot);
		job->head = (job->head + 1) % job->room;
		job->count--;
	}
}

// Milliseconds since the update began.
static long long
elapsed_ms(const update_job *job)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - job->started.tv_sec) * 1000LL
	    + (now.tv_nsec - job->started.tv_nsec) / 1000000;
}

// The counts of the progress lines: ports done (their files known) out of
// the INDEX's, how many of them by make, the makes running, the time so far.
static progress_counts
count_progress(const update_job *job)
{
	progress_counts counts {};
	// A port gone past with -K is done too, kept or left out.
	counts.done = job->written + job->failed_ports;
	counts.by_make = job->written_by_make;
	for (size_t i = 0; i < job->count; i++) {
		const port_slot *slot = slot_at(job, i);
		if (slot->stored != nullptr) {
			counts.done++;
		} else if (slot->source != nullptr
		    || slot->task->state == TASK_DONE) {
			counts.done++;
			counts.by_make++;
		}
	}
	counts.total = job->scan.nlines;
	counts.running = job->nrunning;
	counts.failed = job->failed_ports;
	counts.ms = elapsed_ms(job);
	return counts;
}

// Prints the progress line that SIGINFO asks for, on a line of its own.
static void
show_progress(update_job *job)
{
	char line[256];
	progress_counts counts = count_progress(job);
	progress_format(line, sizeof(line), &counts);
	progress_meter_clear(&job->meter);
	fprintf(stderr, "%s\n", line);
	fflush(stderr);
}

// Rewrites the terminal's progress line when it is due, while the ports
// are taken (the window is open).
static void
tick(update_job *job)
{
	if (job->window == nullptr || !progress_meter_on(&job->meter)
	    || progress_meter_timeout(&job->meter, elapsed_ms(job)) > 0)
		return;
	progress_counts counts = count_progress(job);
	progress_meter_tick(&job->meter, &counts);
}

// Answers the signals that have come: an ending one ends the update and
// its makes; a progress request prints the progress line.
static void
answer_signals(update_job *job)
{
	int sig = signals_ending();
	if (sig != 0)
		signals_end_by(sig);
	if (signals_take_progress())
		show_progress(job);
	tick(job);
}

// Counts what the task's running make has printed so far against the
// budget of all running makes.
static void
count_reading(update_job *job, plist_task *task)
{
	const make_child *child = &task->child;
	size_t now = child->got_bytes + child->got_lines * PER_FILE_OVERHEAD;

	job->reading += now - task->reading;
	task->reading = now;
}

// Takes the task at place r off the running ones: its output no longer
// counts as a running make's.
static void
leave_running(update_job *job, size_t r)
{
	plist_task *task = job->running[r];

	job->reading -= task->reading;
	task->reading = 0;
	job->running[r] = job->running[--job->nrunning];
}

static void
forget_running(update_job *job, const plist_task *task)
{
	for (size_t r = 0; r < job->nrunning; r++) {
		if (job->running[r] == task) {
			leave_running(job, r);
			return;
		}
	}
}

// Marks the run failed. A default run fails every line of its path, the
// first of them at its position, so without -K nothing after that port
// matters; a flavor's run fails only the lines that name its package, which
// are known only when they come to be written.
static void
set_failed(update_job *job, plist_task *task)
{
	task->state = TASK_FAILED;
	if (task->base != nullptr
	    || (job->opts->keep_going && task->child.exec_error == 0))
		return;
	if (!job->failing || task->seq < job->failed_seq)
		job->failed_seq = task->seq;
	job->failing = true;
}

// A run's list is complete: it counts against the budget, and beyond the
// budget it waits in the spill file, unless the port at the head takes it.
static void
task_done(update_job *job, plist_task *task)
{
	task->state = TASK_DONE;
	string_list *files = &task->list.files;
	task->held = files->nstrings * PER_FILE_OVERHEAD;
	for (size_t i = 0; i < files->nstrings; i++)
		task->held += strlen(files->strings[i]) + 1;
	job->held += task->held;
	if (task->base == nullptr) {
		for (size_t i = 0; i < task->waiting.nstrings; i++)
			want_flavors(job, task, task->waiting.strings[i]);
		// On a first update every line of the path runs make: the
		// lines still to be read will want the other flavors.
		if (task->ask_names && !job->old_store_exists
		    && job->unread[task->path_no] > 0)
			want_flavors(job, task, "");
	}
	if (job->held <= HOLD_BUDGET
	    || (job->count > 0
		&& (slot_at(job, 0)->task == task
		    || (task->base != nullptr
			&& slot_at(job, 0)->task == task->base))))
		return;
	task->where = spill_put(&job->spill, files);
	task->spilled = true;
	job->held -= task->held;
	string_list_free(files);
}

// Reaps the make, whose output has ended, answering the signals that come
// while it runs on.
// Dies: 71 (EX_OSERR) "poll()"; as make_try_reap and answer_signals.
static void
reap_make(update_job *job, make_child *child)
{
	while (!make_try_reap(child)) {
		// Its SIGCHLD, come or to come, leaves a byte in the pipe.
		pollfd polled = {signals_fd(), POLLIN, 0};
		if (poll(&polled, 1, -1) == -1 && errno != EINTR)
			err(EX_OSERR, "poll()");
		signals_drain();
		answer_signals(job);
	}
}

// Takes what the running makes have written, waiting until one of them has
// written something or ended, or a signal has come; an ended make is
// reaped. Once the running makes' output fills its budget, only the make
// of the port at the window's head is read, unless every is set; when that
// one does not run, it returns at once.
// Dies: 71 (EX_OSERR) "poll()"; as make_read, reap_make and answer_signals.
static void
wait_for_make(update_job *job, bool every)
{
	size_t n = job->nrunning, readable = 0;
	plist_task *tasks[MAX_JOBS];
	const plist_task *head
	    = job->count > 0 ? slot_at(job, 0)->task : nullptr;
	bool full = job->reading >= job->reading_budget;

	for (size_t i = 0; i < n; i++) {
		tasks[i] = job->running[i];
		// The head's line may take its path's default list or that of
		// one of its flavors: all of them are read.
		bool read = every || !full
		    || (head != nullptr
			&& (tasks[i] == head || tasks[i]->base == head));
		// poll passes over a negative descriptor.
		job->polled[i] = {read ? tasks[i]->child.fd : -1, POLLIN, 0};
		readable += read;
	}
	if (readable == 0) {
		answer_signals(job);
		return;
	}
	job->polled[n] = {signals_fd(), POLLIN, 0};
	int got = poll(job->polled, static_cast<nfds_t>(n + 1),
	    progress_meter_timeout(&job->meter, elapsed_ms(job)));
	if (got == -1 && errno != EINTR)
		err(EX_OSERR, "poll()");
	if (got > 0 && job->polled[n].revents != 0)
		signals_drain();
	answer_signals(job);
	if (got == -1)
		return;
	for (size_t i = 0; i < n; i++) {
		plist_task *task = tasks[i];
		if (job->polled[i].revents == 0)
			continue;
		bool ended = make_read(&task->child, add_run_line, task);
		count_reading(job, task);
		if (!ended)
			continue;
		forget_running(job, task);
		// A make cut off has been asked to end; it is reaped, killed if
		// need be, when the program ends, which it does for this port
		// unless the update keeps going past it.
		if (task->child.too_long) {
			if (job->opts->keep_going)
				make_reap(&task->child);
			set_failed(job, task);
			continue;
		}
		reap_make(job, &task->child);
		if (make_failed(&task->child))
			set_failed(job, task);
		else
			task_done(job, task);
	}
}

// Starts the show-plist run; when the system lacks a process or descriptor,
// waits for a running make and tries again. A make that cannot be executed
// fails the run.
// Dies: as make_start_fail when none runs; as make_start.
static void
start_task(update_job *job, plist_task *task)
{
	char *port_makefile = makefile_in(task->path);
	char aux_makefile[] = PATH_AUX_MAKEFILE;
	char make[] = "make", c[] = "-C", f[] = "-f", target[] = "show-plist";
	char ask[sizeof(ASK_NAMES)];
	memcpy(ask, ASK_NAMES, sizeof(ASK_NAMES));
	char *flavor = nullptr;
	char *argv[11]
	    = {make, c, task->path, f, port_makefile, f, aux_makefile};
	size_t argc = 7;
	if (task->ask_names)
		argv[argc++] = ask;
	if (task->flavor != nullptr) {
		size_t size = strlen(task->flavor) + sizeof("FLAVOR=");
		flavor = static_cast<char *>(alloc_or_die(size));
		snprintf(flavor, size, "FLAVOR=%s", task->flavor);
		argv[argc++] = flavor;
	}
	argv[argc++] = target;
	argv[argc] = nullptr;
	while (make_start(&task->child, "make", argv) == -1) {
		if (job->nrunning == 0)
			make_start_fail();
		// Waiting for a make to end, whichever it is: every one is
		// read.
		wait_for_make(job, true);
	}
	free(port_makefile);
	free(flavor);
	task->child.max_bytes = MAX_PLIST_BYTES;
	task->child.max_lines = MAX_PLIST_LINES;
	if (task->child.exec_error != 0) {
		set_failed(job, task);
		return;
	}
	task->state = TASK_RUNNING;
	job->running[job->nrunning++] = task;
}

// Starts queued runs, in INDEX order, while fewer than jobs makes run.
// Once a make has failed, the runs of the ports after it never start.
static void
start_queued(update_job *job)
{
	while (job->queue_head != nullptr && job->nrunning < job->jobs) {
		plist_task *task = job->queue_head;
		job->queue_head = task->next_queued;
		if (job->queue_head == nullptr)
			job->queue_tail = nullptr;
		if (job->failing && task->seq > job->failed_seq)
			task->state = TASK_STOPPED;
		else
			start_task(job, task);
	}
}

// Once a make has failed, nothing after that port matters: the later makes
// are ended and the queued ones never start, the makes before it (the
// flavors' runs they call for included) run to their end, and the ports
// before it are written, until the first failed port in INDEX order ends
// the program.
[[noreturn]] static void
finish_failing(update_job *job)
{
	for (;;) {
		for (size_t r = 0; r < job->nrunning;) {
			plist_task *task = job->running[r];
			if (task->seq > job->failed_seq) {
				make_stop(&task->child);
				task->state = TASK_STOPPED;
				leave_running(job, r);
			} else {
				r++;
			}
		}
		write_ready(job);
		start_queued(job);
		if (job->nrunning == 0)
			errx(EX_SOFTWARE, "no make to wait for");
		wait_for_make(job, false);
	}
}

// Waits for the running makes to get on, writes what is ready and starts
// queued runs in the slots that came free.
static void
advance(update_job *job)
{
	if (job->nrunning > 0)
		wait_for_make(job, false);
	if (job->failing)
		finish_failing(job);
	write_ready(job);
	start_queued(job);
	if (job->failing)
		finish_failing(job);
	write_ready(job);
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
	answer_signals(job);
	// A line that cannot be parsed ends the program, after every port
	// before it, as when the ports are taken one at a time.
	if (!index_line_parses(line)) {
		drain(job);
		index_line_damaged(line);
	}

	grow_window(job);
	fill_slot(job, slot_at(job, job->count), line);
	job->count++;
	write_ready(job);
	start_queued(job);
	if (job->failing)
		finish_failing(job);
	write_ready(job);
	// The next line is read while a make could start for it; a queued run
	// means that every slot is taken.
	while (job->queue_head != nullptr)
		advance(job);
}

// Runs the INDEXFILE query as run_make would, answering the signals that
// come while its make runs: a make that hangs does not keep the update
// from being ended.
// Dies: as run_make and answer_signals; 71 (EX_OSERR) "poll()".
static void
query_index_file(update_job *job, const search_options *opts)
{
	char make[] = "make", c[] = "-C", v[] = "-V", indexfile[] = "INDEXFILE";
	char *ports_dir = const_cast<char *>(opts->ports_dir);
	char *query[] = {make, c, ports_dir, v, indexfile, nullptr};
	make_child child;

	if (make_start(&child, "make", query) == -1)
		make_start_fail();
	// A make that could not be executed has no output to wait for.
	bool ended = child.exec_error != 0;
	while (!ended) {
		pollfd polled[]
		    = {{child.fd, POLLIN, 0}, {signals_fd(), POLLIN, 0}};
		int got = poll(polled, 2, -1);
		if (got == -1 && errno != EINTR)
			err(EX_OSERR, "poll()");
		if (got > 0 && polled[1].revents != 0)
			signals_drain();
		answer_signals(job);
		if (got > 0 && polled[0].revents != 0)
			ended = make_read(&child, set_index_path, ports_dir);
	}
	reap_make(job, &child);
	if (make_failed(&child))
		make_fail(&child, "make");
}

// Queues the default run of every port directory with several INDEX lines
// before any other: on a first update each of its lines runs make, so its
// other flavors' runs follow as soon as it ends, and no such directory near
// the end of the INDEX leaves its flavors for last.
static void
start_flavored_first(update_job *job)
{
	for (size_t k = 0; k < job->scan.nlines; k++) {
		uint32_t path_no = job->scan.path_no[k];
		if (job->scan.per_path[path_no] < 2
		    || job->tasks[path_no] != nullptr)
			continue;
		port_slot at {};
		at.seq = k;
		at.record.path
		    = const_cast<char *>(index_scan_path(&job->scan, k));
		plist_task *task = new_task(job, &at, path_no, nullptr);
		string_list_init(&task->waiting, 4);
		job->tasks[path_no] = task;
	}
}

// Sets up the window, the runs of each path and the room for jobs makes.
static void
open_window(update_job *job, unsigned jobs)
{
	job->jobs = jobs;
	job->room = 64;
	job->window = static_cast<port_slot *>(
	    alloc_or_die(job->room * sizeof(port_slot)));
	memset(job->window, 0, job->room * sizeof(port_slot));
	job->running = static_cast<plist_task **>(
	    alloc_or_die(jobs * sizeof(plist_task *)));
	job->polled
	    = static_cast<pollfd *>(alloc_or_die((jobs + 1) * sizeof(pollfd)));
	size_t npaths = job->scan.npaths > 0 ? job->scan.npaths : 1;
	job->tasks = static_cast<plist_task **>(
	    alloc_or_die(npaths * sizeof(plist_task *)));
	memset(job->tasks, 0, npaths * sizeof(plist_task *));
	job->unread
	    = static_cast<uint32_t *>(alloc_or_die(npaths * sizeof(uint32_t)));
	if (job->scan.npaths > 0)
		memcpy(
		    job->unread, job->scan.per_path, npaths * sizeof(uint32_t));
}

static void
close_window(update_job *job)
{
	for (size_t i = 0; i < job->room; i++)
		free(job->window[i].notes);
	free(job->window);
	job->window = nullptr;
	free(job->running);
	free(job->polled);
	free(job->tasks);
	free(job->unread);
}

void
update_store(const search_options *opts)
{
	update_job job {};
	clock_gettime(CLOCK_MONOTONIC, &job.started);
	progress_meter_init(&job.meter, STDERR_FILENO);
	unsigned jobs = parse_jobs(getenv("TOLVANE_JOBS"));
	job.reading_budget = fault_bound("make-output", MAKE_OUTPUT_BUDGET);
	// From here on a signal that ends the update waits for the makes that
	// run, this query's included.
	signals_catch();
	hint_set(ports_tree_hint, opts->ports_dir);
	query_index_file(&job, opts);
	hint_clear();
	answer_signals(&job);
	store_lock_update();
	verbose(1, opts->verbosity, "Creating store\n");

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
	spill_init(&job.spill, job.store->paths.new_dir);

	hint_set(index_file_hint, opts->ports_dir);
	FILE *index = fopen_regular_or_die(index_path);
	hint_clear();
	index_scan_read(&job.scan, index, index_path);
	open_window(&job, jobs);
	if (!job.old_store_exists)
		start_flavored_first(&job);
	read_lines(index, update_port, &job);
	// An INDEX cut short after the first pass ends early: its missing
	// ports would be dropped from the store.
	if (job.next_seq < job.scan.nlines)
		errx(EX_DATAERR, "%s: changed while the update read it",
		    index_path);
	drain(&job);
	fclose_or_die(index, index_path);
	close_window(&job);
	spill_close(&job.spill);
	progress_counts counts = count_progress(&job);
	index_scan_free(&job.scan);
	answer_signals(&job);
	store_commit(job.store);
	free(plist_buffer);
	free(index_buffer);
	// A signal that came while the complete store was put in place ends
	// the program all the same, with that store in place.
	answer_signals(&job);
	counts.ms = elapsed_ms(&job);
	// The failed ports are counted only when the update goes past them.
	progress_meter_finish(&job.meter, &counts, job.opts->keep_going);
	// With -K the ports that failed are named once the store is in place,
	// and the first of them gives the status.
	if (job.failures.count > 0)
		failures_report(&job.failures);

	if (job.old_store_exists)
		store_free_tables(job.store);
	store_free(job.store);
}
