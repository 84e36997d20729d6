// The state of one update, seen by the units that plan its show-plist runs
// (plan.cc), run their makes (runner.cc), write the new store in INDEX
// order (writer.cc) and drive the whole (update.cc); no other unit includes
// it. Each of the three has a record of its own that it alone writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <time.h>

#include "store/store.h"
#include "support/make_run.h"
#include "support/options.h"
#include "update/failures.h"
#include "update/flavors.h"
#include "update/held_stderr.h"
#include "update/index_scan.h"
#include "update/progress.h"
#include "update/spill.h"
#include "update/stored_lookup.h"

struct pollfd;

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
// memory or, beyond the budget, in the spill file, and so does what the
// make writes on its standard error until its first line's turn: the
// default run's at the first line that waits for it, a flavor's run's at
// the first line that takes its list or fails by it.
//
// The plan makes a run, queued, and writes its first fields; the runner
// writes the others, from its make's start to its end, and frees it.
struct plist_task {
	uint64_t seq;	  // INDEX position of its first line
	uint32_t path_no; // its path's number in the scan
	char *path;	  // the port directory, for make
	char *flavor;	  // the FLAVOR given to make, or null
	bool ask_names;	  // make is asked for the port's names
	plist_task *base; // a flavor's run: the default run of its path
	plist_task *next_queued;
	unsigned users;	     // lines in the window that take its list
	plist_task **runs;   // the default run: its other flavors' runs
	size_t nruns;	     // how many
	bool runs_queued;    // whether those runs have been made
	string_list waiting; // the default run: names of the lines on it

	task_state state; // queued by the plan, then the runner's
	make_child child;
	run_names names;  // what it printed of the port's names
	port_record list; // only its files are used
	size_t held;	  // bytes it counts against the budget in memory
	size_t reading;	  // bytes of its make's output read so far
	bool spilled;	  // the list waits in the spill file, at where
	spilled_list where;
	held_stderr errors; // what its make wrote on its standard error
};

// One port between reading its INDEX line and writing it. Its messages are
// held until every port before it is written, so that they come in INDEX
// order, each port's before its make runs when it runs one at a time. The
// plan fills it and settles where its files come from; the writer shows
// its messages and writes it.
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

// The plan's state: the runs of each path and the queue of runs waiting for
// a make. plan.cc alone writes it; the runner takes runs off the queue
// through the plan's functions.
struct plan_state {
	plist_task **tasks;	// per path number, its default run, if any
	uint32_t *unread;	// per path number, its lines not read yet
	plist_task *queue_head; // runs waiting for a make, in INDEX order
	plist_task *queue_tail;
	uint64_t next_seq; // INDEX position of the next port
};

// The runner's state: the running makes, what their output holds, the
// first failure, and where lists and standard errors wait. runner.cc alone
// writes it; the others show and free what a run holds through the
// runner's functions.
struct runner_state {
	unsigned jobs;	      // show-plist calls allowed at once
	plist_task **running; // the runs whose make runs, nrunning
	size_t nrunning;
	struct pollfd *polled; // room for two descriptors per job and one
	size_t held;	       // bytes of finished lists in memory
	size_t reading;	       // bytes of the running makes' output
	size_t reading_budget; // what reading may reach, but for the head
	spill_file spill;      // where the lists beyond that wait
	stderr_pool errors;    // the runs' standard errors held
	uint64_t failed_seq;   // the earliest port whose make failed
	bool failing;	       // whether one failed
	progress_meter meter;  // the progress line on a terminal
};

// The writer's state: the window of ports read and not written yet, and
// what has been written. writer.cc alone writes it; update.cc adds ports
// to the window through the writer's functions.
struct writer_state {
	port_slot *window; // ring of room slots; count in use from head
	size_t room;
	size_t head;
	size_t count;
	uint32_t last_id;	// id of the last port written
	size_t written;		// ports written
	size_t written_by_make; // of them, with a list from make
	size_t failed_ports;	// ports whose make failed, with -K
	failure_list failures;	// their naming lines, in INDEX order
};

// The state of the update. update.cc sets what comes first before the
// first INDEX line is taken, and the units only read it; each unit's own
// state is written by that unit alone and read by the others.
struct update_job {
	const search_options *opts;
	// The INDEX file's path, from the INDEXFILE query.
	char index_path[1024];
	// The stores: update.cc opens and commits them, the writer alone
	// writes the ports into the new one.
	struct store *store;
	int old_store_exists;
	// The old store's records, ordered for the reuse rule.
	stored_lookup stored;
	index_scan scan;	 // the INDEX's port lines and their paths
	struct timespec started; // when the update began
	plan_state plan;	 // plan.cc's
	runner_state runner;	 // runner.cc's
	writer_state writer;	 // writer.cc's
};

// The slot at place i of the window, counted from its head.
inline port_slot *
slot_at(const update_job *job, size_t i)
{
	const writer_state *w = &job->writer;
	return &w->window[(w->head + i) % w->room];
}
