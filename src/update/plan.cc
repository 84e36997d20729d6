#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>

#include <err.h>

#include "support/diag.h"
#include "update/plan.h"
#include "update/stored_lookup.h"

// The port's path as messages show it: what follows the ports directory and
// a "/" (a "/" that ends the ports directory counts as that one). A path
// that does not go on below the ports directory, such as one of an INDEX
// made elsewhere, is shown whole.
const char *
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

// The stored port that stands for the INDEX line (its path number path_no):
// the one stored under its path, even under another package name, when
// both the store and the INDEX have one port there; else (a port with
// flavors) the first in table order whose package is the line's but for
// the version, whatever other lines took it before. Null when there is none.
port_record *
stored_port_of(
    const update_job *job, const port_record *record, uint32_t path_no)
{
	port_record *first = nullptr;
	size_t n = stored_at_path(&job->stored, record->path, &first);
	if (n == 1 && job->scan.per_path[path_no] == 1)
		return first;
	if (n == 0)
		return nullptr;
	return stored_same_package(&job->stored, record->path, record->name);
}

// Decides whether the port takes over the stored packing list: the stored
// port that stands for it has the same version text. Returns whether it
// does.
static bool
reuse_stored(const update_job *job, port_slot *slot, uint32_t path_no,
    const char *shown, const char *index_version)
{
	int verbosity = job->opts->verbosity;
	// A store written before flavors were kept cannot tell a flavored
	// port's flavor: its lines are made again, once.
	if (!job->store->flavors.known && job->scan.per_path[path_no] > 1) {
		note(slot, verbosity, 2,
		    "===> %s flavor not in store, recreating data\n", shown);
		return false;
	}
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

static void
enqueue(plan_state *plan, plist_task *task)
{
	if (plan->queue_tail != nullptr)
		plan->queue_tail->next_queued = task;
	else
		plan->queue_head = task;
	plan->queue_tail = task;
}

// Takes the first queued run off the queue; null when none waits.
plist_task *
take_queued(update_job *job)
{
	plan_state *plan = &job->plan;
	plist_task *task = plan->queue_head;
	if (task == nullptr)
		return nullptr;
	plan->queue_head = task->next_queued;
	if (plan->queue_head == nullptr)
		plan->queue_tail = nullptr;
	return task;
}

// Takes the queued run off the queue, wherever it stands.
void
unqueue(update_job *job, plist_task *run)
{
	plan_state *plan = &job->plan;
	plist_task **p = &plan->queue_head;
	plist_task *before = nullptr;
	while (*p != run) {
		before = *p;
		p = &(*p)->next_queued;
	}
	*p = run->next_queued;
	if (plan->queue_tail == run)
		plan->queue_tail = before;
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
	enqueue(&job->plan, task);
	return task;
}

// Queues a run for each of the port's other flavors, once, when the
// default run has given them and a line of the path names a package that
// is not its own.
void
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
	plist_task *task = job->plan.tasks[path_no];
	if (task == nullptr) {
		task = new_task(job, slot, path_no, nullptr);
		if (task->ask_names)
			string_list_init(&task->waiting, 4);
		job->plan.tasks[path_no] = task;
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
void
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
	slot->seq = job->plan.next_seq++;
	slot->notes_len = 0;
	slot->notes_shown = false;
	if (slot->seq >= job->scan.nlines
	    || strcmp(slot->record.path, index_scan_path(&job->scan, slot->seq))
		!= 0)
		errx(EX_DATAERR, "%s: changed while the update read it",
		    job->index_path);
	uint32_t path_no = job->scan.path_no[slot->seq];
	job->plan.unread[path_no]--;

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

// The slot's line no longer takes its path's default run.
void
leave_task(port_slot *slot)
{
	slot->task->users--;
}

// Queues the default run of every port directory with several INDEX lines
// before any other: on a first update each of its lines runs make, so its
// other flavors' runs follow as soon as it ends, and no such directory near
// the end of the INDEX leaves its flavors for last.
void
start_flavored_first(update_job *job)
{
	for (size_t k = 0; k < job->scan.nlines; k++) {
		uint32_t path_no = job->scan.path_no[k];
		if (job->scan.per_path[path_no] < 2
		    || job->plan.tasks[path_no] != nullptr)
			continue;
		port_slot at {};
		at.seq = k;
		at.record.path
		    = const_cast<char *>(index_scan_path(&job->scan, k));
		plist_task *task = new_task(job, &at, path_no, nullptr);
		string_list_init(&task->waiting, 4);
		job->plan.tasks[path_no] = task;
	}
}

// Decides which run gives the slot its files: the default run when it
// names the default flavor's package or the port has no other flavor, the
// run of the flavor whose package it names, else (an INDEX line that no
// flavor makes) the default run again. It waits while a run that could be
// its own has not ended; a failed run fails it unless its package is known
// to be another.
slot_state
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

// The runs of each path, none yet, and every path's lines unread.
void
plan_open(update_job *job)
{
	plan_state *plan = &job->plan;
	size_t npaths = job->scan.npaths > 0 ? job->scan.npaths : 1;
	plan->tasks = static_cast<plist_task **>(
	    alloc_or_die(npaths * sizeof(plist_task *)));
	memset(plan->tasks, 0, npaths * sizeof(plist_task *));
	plan->unread
	    = static_cast<uint32_t *>(alloc_or_die(npaths * sizeof(uint32_t)));
	if (job->scan.npaths > 0)
		memcpy(plan->unread, job->scan.per_path,
		    npaths * sizeof(uint32_t));
}

// The path's default run is gone: a later line of the path would start
// another.
void
forget_path_run(update_job *job, const plist_task *base)
{
	job->plan.tasks[base->path_no] = nullptr;
}

void
plan_close(update_job *job)
{
	free(job->plan.tasks);
	free(job->plan.unread);
}
