// The update driver: turns the ports tree's INDEX file and the previous store
// into a new store, reusing the packing list of every port whose path and
// version text are unchanged and running make show-plist for the others.
#pragma once

#include <stdint.h>

#include "cli/options.h"
#include "store/store.h"

// The context update_port receives.
struct update_job {
	const search_options *opts;
	struct store *store;
	int old_store_exists;
};

// Path of the INDEX file, from the INDEXFILE query.
extern char index_path[1024];

// Id of the next port written: 1, 2, 3, ... in INDEX order.
extern uint32_t next_port_id;

// Runs the whole update and returns when the new store is in place.
// Dies: see run_make, the store's operations and parse_index_line.
void update_store(const search_options *opts);

// Line handler for the INDEX file; context is the update_job.
void update_port(char *line, void *job);

// Line handler for the INDEXFILE query; context is the ports_dir text.
void set_index_path(char *line, void *ports_dir);

// Line handler for show-plist; context is the port_record being built.
void add_plist_line(char *line, void *record);
