#include <err.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "store/commit.h"
#include "store/index_load.h"
#include "store/index_source.h"
#include "store/load.h"
#include "store/lock.h"
#include "support/compat.h"
#include "support/diag.h"
#include "support/hint.h"
#include "support/make_run.h"
#include "update/job.h"
#include "update/plan.h"
#include "update/runner.h"
#include "update/signals.h"
#include "update/tree_hint.h"
#include "update/update.h"
#include "update/writer.h"

// The stdio buffer of each of the new store's files.
static constexpr size_t OUT_BUFFER = 1024 * 1024;

// Line handler for the INDEXFILE query; context is the update_job, whose
// index_path it sets from the ports directory in its opts.
// Dies: 66 (EX_NOINPUT) "INDEX path too long: %s/%s" past 1023 bytes.
static void
set_index_path(char *line, void *context)
{
	update_job *job = static_cast<update_job *>(context);
	const char *dir = job->opts->ports_dir;
	// A cut path would name another file.
	if (static_cast<size_t>(snprintf(
		job->index_path, sizeof(job->index_path), "%s/%s", dir, line))
	    >= sizeof(job->index_path)) {
		// The tree answered; its path is what is wrong.
		hint_clear();
		errx(EX_NOINPUT, "INDEX path too long: %s/%s", dir, line);
	}
}

// Once a make has failed, nothing after that port matters: the later makes
// are ended and the queued ones never start, the makes before it (the
// flavors' runs they call for included) run to their end, and the ports
// before it are written, until the first failed port in INDEX order ends
// the program. The default run of a port with flavors, queued before any
// line is read, may fail before its first line is read: once every port
// read is written and no make runs, it returns, and the lines up to that
// one are read.
static void
finish_failing(update_job *job)
{
	for (;;) {
		stop_after_failure(job);
		write_ready(job);
		start_queued(job);
		if (job->runner.nrunning == 0) {
			if (job->writer.count == 0
			    && job->plan.next_seq <= job->runner.failed_seq)
				return;
			errx(EX_SOFTWARE, "no make to wait for");
		}
		wait_for_make(job, false);
	}
}

// Waits for the running makes to get on, writes what is ready and starts
// queued runs in the slots that came free.
static void
advance(update_job *job)
{
	if (job->runner.nrunning > 0)
		wait_for_make(job, false);
	if (job->runner.failing)
		finish_failing(job);
	write_ready(job);
	start_queued(job);
	if (job->runner.failing)
		finish_failing(job);
	write_ready(job);
}

// Writes every port still in the window.
static void
drain(update_job *job)
{
	write_ready(job);
	while (job->writer.count > 0)
		advance(job);
}

// Line handler for the INDEX file; context is the update_job. Ports whose
// make is still running when it returns are written by later calls, or by
// update_store after the last line, in INDEX order.
static void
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

	fill_slot(job, window_room(job), line);
	window_push(job);
	write_ready(job);
	start_queued(job);
	if (job->runner.failing)
		finish_failing(job);
	write_ready(job);
	// The next line is read while a make could start for it; a queued run
	// means that every slot is taken.
	while (job->plan.queue_head != nullptr)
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
			ended = make_read(&child, set_index_path, job);
	}
	reap_make(job, &child);
	if (make_failed(&child))
		make_fail(&child, "make");
}

// Sets up the window, the runs of each path and the room for jobs makes.
static void
open_window(update_job *job, unsigned jobs)
{
	runner_open(job, jobs);
	writer_open(job);
	plan_open(job);
}

static void
close_window(update_job *job)
{
	writer_close(job);
	plan_close(job);
}

void
update_store(const search_options *opts)
{
	update_job job {};
	clock_gettime(CLOCK_MONOTONIC, &job.started);
	runner_init(&job);
	unsigned jobs = parse_jobs(getenv("TOLVANE_JOBS"));
	// From here on a signal that ends the update waits for the makes that
	// run, this query's included.
	signals_catch();
	job.opts = opts;
	hint_set(ports_tree_hint, opts->ports_dir);
	query_index_file(&job, opts);
	hint_clear();
	answer_signals(&job);
	store_lock_update();
	verbose(1, opts->verbosity, "Creating store\n");

	store_alloc(&job.store);
	store_paths_build(&job.store->paths);
	if (store_finish_swap(job.store))
		verbose(1, opts->verbosity,
		    "Finished the swap of an interrupted update\n");
	job.old_store_exists = store_open_live(job.store);
	if (job.old_store_exists) {
		store_load_tables(job.store);
		store_load_flavors(job.store);
		stored_lookup_build(&job.stored, store_ports(job.store));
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

	index_file_place place = {opts->ports_dir, job.index_path};
	hint_set(index_file_hint, &place);
	FILE *index = fopen_regular_or_die(job.index_path);
	hint_clear();
	index_source_write(job.store, fileno(index), job.index_path);
	index_scan_read(&job.scan, index, job.index_path);
	open_window(&job, jobs);
	if (!job.old_store_exists)
		start_flavored_first(&job);
	read_lines(index, update_port, &job);
	// An INDEX cut short after the first pass ends early: its missing
	// ports would be dropped from the store.
	if (job.plan.next_seq < job.scan.nlines)
		errx(EX_DATAERR, "%s: changed while the update read it",
		    job.index_path);
	drain(&job);
	fclose_or_die(index, job.index_path);
	close_window(&job);
	runner_close(&job);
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
	show_summary(&job, &counts);
	// With -K the ports that failed are named once the store is in place,
	// and the first of them gives the status.
	if (job.writer.failures.count > 0)
		failures_report(&job.writer.failures);

	if (job.old_store_exists) {
		stored_lookup_free(&job.stored);
		store_free_tables(job.store);
	}
	store_free(job.store);
}
