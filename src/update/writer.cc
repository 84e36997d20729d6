#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "store/load.h"
#include "store/store_write.h"
#include "support/diag.h"
#include "support/fault.h"
#include "update/plan.h"
#include "update/runner.h"
#include "update/writer.h"

// Shows the port's held messages, once, before it is written or fails.
static void
show_notes(update_job *job, port_slot *slot)
{
	if (slot->notes_shown)
		return;
	slot->notes_shown = true;
	if (slot->notes_len == 0)
		return;
	clear_progress(job);
	fwrite(slot->notes, 1, slot->notes_len, stderr);
	fflush(stderr);
}

static bool
task_pending(const plist_task *task)
{
	return task->state == TASK_QUEUED || task->state == TASK_RUNNING;
}

// Frees the default run and its flavors' runs once no line of its path is
// left to take a list; a flavor's run still to end is ended (its flavor has
// no INDEX line, or its line reused a stored list).
static void
release_task(update_job *job, plist_task *task)
{
	if (task->users > 0 || job->plan.unread[task->path_no] > 0
	    || task_pending(task))
		return;
	forget_path_run(job, task);
	free_runs(job, task);
}

// Writes the line of the flavors file of the port written under id, when
// its flavor (null for the default one) is another than its port's default.
static void
write_flavor(update_job *job, uint32_t id, const char *flavor)
{
	if (flavor != nullptr)
		flavor_line_write(job->store->flavors_out,
		    job->store->paths.new_flavors, id, flavor);
}

// The flavor of the port that takes the run's list: the FLAVOR given to
// make for one of the port's other flavors, null for the default run.
static const char *
flavor_of_run(const plist_task *task)
{
	return task->base != nullptr ? task->flavor : nullptr;
}

// Writes the port under the next id and frees what it held.
static void
write_port(update_job *job, port_slot *slot)
{
	port_record *record = &slot->record;

	record->id = ++job->writer.last_id;
	if (slot->stored != nullptr) {
		store_write_stored_port(job->store, record, slot->stored->id);
		write_flavor(job, record->id,
		    flavor_table_find(&job->store->flavors, slot->stored->id));
	} else {
		plist_task *task = slot->source;
		if (task->spilled) {
			string_list_init(&record->files, 256);
			read_spilled(job, task, &record->files);
			store_write_port(job->store, record);
			string_list_free(&record->files);
		} else {
			record->files = task->list.files;
			store_write_port(job->store, record);
		}
		write_flavor(job, record->id, flavor_of_run(task));
		record->files = string_list {};
		job->writer.written_by_make++;
		leave_task(slot);
		release_task(job, slot->task);
	}
	job->writer.written++;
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
		kept.id = ++job->writer.last_id;
		store_write_stored_port(job->store, &kept, stored->id);
		write_flavor(job, kept.id,
		    flavor_table_find(&job->store->flavors, stored->id));
	}
	leave_task(slot);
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
		clear_progress(job);
		// A list cut off is named by the last message itself.
		if (!run->child.too_long)
			failure_say(&failure);
		failure_end(&failure);
	}
	failure_add(&job->writer.failures, failure);
	job->writer.failed_ports++;
	skip_port(job, slot);
}

// Writes what the makes whose lists the settled port at the head takes
// wrote on their standard error, each run's once: its path's default run's
// at the first line that waits for it, then that of the flavor's run that
// gives the port its list or fails it. A port that reuses its stored list
// ran no make.
static void
show_make_errors(update_job *job, port_slot *slot)
{
	if (slot->task == nullptr)
		return;
	show_run_errors(job, slot->task);
	plist_task *run
	    = slot->failed_by != nullptr ? slot->failed_by : slot->source;
	if (run != nullptr)
		show_run_errors(job, run);
}

// Writes the ports at the head of the window as long as their files are
// known, showing each one's messages first and what its makes wrote on
// their standard error before it is written or fails; ends the program as
// the serial update would when the port at the head is one whose make
// failed, or with -K goes on past it. While the port at the head waits,
// what its path's default run writes goes out as it comes.
// Dies: as fail_port.
void
write_ready(update_job *job)
{
	writer_state *w = &job->writer;
	while (w->count > 0) {
		port_slot *slot = slot_at(job, 0);
		show_notes(job, slot);
		slot_state state = settle_slot(job, slot);
		if (state == SLOT_WAITS) {
			show_run_errors(job, slot->task);
			return;
		}
		show_make_errors(job, slot);
		if (state == SLOT_FAILED)
			fail_port(job, slot);
		else
			write_port(job, slot);
		w->head = (w->head + 1) % w->room;
		w->count--;
	}
}

void
writer_open(update_job *job)
{
	writer_state *w = &job->writer;
	w->room = 64;
	w->window = static_cast<port_slot *>(
	    alloc_or_die(w->room * sizeof(port_slot)));
	memset(w->window, 0, w->room * sizeof(port_slot));
}

// Makes room for one more port at the window's end, doubling the ring when
// it is full: a slow port at the head holds every port read after it.
port_slot *
window_room(update_job *job)
{
	writer_state *w = &job->writer;
	if (w->count == w->room) {
		size_t room = w->room * 2;
		port_slot *window = static_cast<port_slot *>(
		    alloc_or_die(room * sizeof(port_slot)));
		memset(window, 0, room * sizeof(port_slot));
		for (size_t i = 0; i < w->count; i++)
			window[i] = *slot_at(job, i);
		free(w->window);
		w->window = window;
		w->room = room;
		w->head = 0;
	}
	return slot_at(job, w->count);
}

void
window_push(update_job *job)
{
	job->writer.count++;
}

void
writer_close(update_job *job)
{
	writer_state *w = &job->writer;
	for (size_t i = 0; i < w->room; i++)
		free(w->window[i].notes);
	free(w->window);
	w->window = nullptr;
}
