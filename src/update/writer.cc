#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "store/load.h"
#include "store/store_write.h"
#include "support/fault.h"
#include "update/plan.h"
#include "update/runner.h"
#include "update/writer.h"

// Id of the next port written: 1, 2, 3, ... in INDEX order.
static uint32_t next_port_id = 1;

// Shows the port's held messages, once, before it is written or fails.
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

	record->id = next_port_id++;
	if (slot->stored != nullptr) {
		store_write_stored_port(job->store, record, slot->stored->id);
		write_flavor(job, record->id,
		    flavor_table_find(&job->store->flavors, slot->stored->id));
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
		write_flavor(job, record->id, flavor_of_run(task));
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
		write_flavor(job, kept.id,
		    flavor_table_find(&job->store->flavors, stored->id));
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
void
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
