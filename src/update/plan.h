// The plan of an update: each INDEX line becomes a slot of the window that
// either reuses its stored port's list (same path, same package but for
// the version) or takes a show-plist run of its path, queued in INDEX
// order; a path's default run asks for the port's flavors, whose own runs
// are queued once a line names another package; and a slot is settled on
// the run whose list it takes.
#pragma once

#include <stdint.h>

#include "update/job.h"

// The port's path as messages show it, below the ports directory.
const char *shown_path(const char *path, const char *ports_dir);

// The stored port that stands for the INDEX line of path number path_no.
port_record *stored_port_of(
    const update_job *job, const port_record *record, uint32_t path_no);

// Fills a free slot from the INDEX line: record, messages, where its files
// come from.
// Dies: 65 (EX_DATAERR) "%s: changed while the update read it" with the
// INDEX path when the line is not the one the first pass saw there.
void fill_slot(update_job *job, port_slot *slot, char *line);

// Queues the runs of the port's other flavors once a line names a package
// that is not the default run's.
void want_flavors(update_job *job, plist_task *base, const char *name);

// Takes the slot, written or gone past, off its path's default run.
void leave_task(port_slot *slot);

// Queues the default run of every port directory with several INDEX lines
// before any other.
void start_flavored_first(update_job *job);

// Where a slot stands: its files known, still to come, or failed.
enum slot_state { SLOT_WAITS, SLOT_READY, SLOT_FAILED };

// Decides which run gives the slot its files, or that it waits or fails.
slot_state settle_slot(update_job *job, port_slot *slot);

// Sets up the runs of each path of the INDEX scan, none started.
void plan_open(update_job *job);

// Frees what plan_open set up; the runs are freed by then.
void plan_close(update_job *job);

// Takes the first queued run off the queue; null when none waits.
plist_task *take_queued(update_job *job);

// Takes the queued run off the queue, wherever it stands.
void unqueue(update_job *job, plist_task *run);

// Forgets the path's default run, about to be freed.
void forget_path_run(update_job *job, const plist_task *base);
