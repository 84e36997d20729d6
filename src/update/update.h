// The update driver: turns the ports tree's INDEX file and the previous store
// into a new store, reusing the packing list of every port whose path and
// version text are unchanged and running make show-plist for the others,
// as many at once as TOLVANE_JOBS allows (by default one per processor),
// and one for all the INDEX lines of one port directory; the store and the
// messages are the same whatever the number.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <time.h>

#include "store/store.h"
#include "support/options.h"
#include "update/failures.h"
#include "update/index_scan.h"
#include "update/progress.h"
#include "update/spill.h"

struct port_slot;
struct plist_task;
struct pollfd;

// The context update_port receives: the run, the ports read from the INDEX
// file but not written yet (the window, in INDEX order), and the
// show-plist runs, one per port directory, shared by its lines.
struct update_job {
	const search_options *opts;
	struct store *store;
	int old_store_exists;
	unsigned jobs;	   // show-plist calls allowed at once
	port_slot *window; // ring of room slots; count in use from head
	size_t room;
	size_t head;
	size_t count;
	index_scan scan;	// the INDEX's port lines and their paths
	plist_task **tasks;	// per path number, its run, if any
	uint32_t *unread;	// per path number, its lines not read yet
	plist_task *queue_head; // runs waiting for a make, in INDEX order
	plist_task *queue_tail;
	plist_task **running; // the runs whose make runs, nrunning
	size_t nrunning;
	struct pollfd *polled;	 // room for jobs descriptors and one
	size_t held;		 // bytes of finished lists in memory
	size_t reading;		 // bytes of the running makes' output
	size_t reading_budget;	 // what reading may reach, but for the head
	spill_file spill;	 // where the lists beyond that wait
	uint64_t next_seq;	 // INDEX position of the next port
	uint64_t failed_seq;	 // the earliest port whose make failed
	bool failing;		 // whether one failed
	size_t written;		 // ports written
	size_t written_by_make;	 // of them, with a list from make
	size_t failed_ports;	 // ports whose make failed, with -K
	failure_list failures;	 // their naming lines, in INDEX order
	struct timespec started; // when the update began
	progress_meter meter;	 // the progress line on a terminal
};

// Path of the INDEX file, from the INDEXFILE query.
extern char index_path[1024];

// Id of the next port written: 1, 2, 3, ... in INDEX order.
extern uint32_t next_port_id;

// The largest TOLVANE_JOBS.
inline constexpr unsigned MAX_JOBS = 1024;

// Returns how many show-plist calls the value of TOLVANE_JOBS allows at
// once: when it is null or empty, the number of online processors (at most
// MAX_JOBS), else the number it holds.
// Dies: 64 (EX_USAGE) "Invalid TOLVANE_JOBS: %s" unless value is a number
// from 1 to MAX_JOBS in decimal digits alone, without a leading zero.
unsigned parse_jobs(const char *value);

// Runs the whole update and returns when the new store is in place.
// Dies: 64 as parse_jobs; 65 (EX_DATAERR) "%s: changed while the update
// read it" with the INDEX path when the INDEX file holds other lines, more
// or fewer, than it held at its first pass; see run_make, make_fail, the
// store's operations and parse_index_line.
void update_store(const search_options *opts);

// Line handler for the INDEX file; context is the update_job. Ports whose
// make is still running when it returns are written by later calls, or by
// update_store after the last line, in INDEX order.
void update_port(char *line, void *job);

// Line handler for the INDEXFILE query; context is the ports_dir text.
// Dies: 66 (EX_NOINPUT) "INDEX path too long: %s/%s" past 1023 bytes.
void set_index_path(char *line, void *ports_dir);

// Line handler for show-plist; context is the port_record being built.
void add_plist_line(char *line, void *record);
