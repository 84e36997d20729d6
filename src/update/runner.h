// The runner of an update: starts the queued show-plist runs in INDEX order
// while fewer than the allowed makes run, reads their pipes within a bound
// per port and one for all running makes, sends finished lists beyond the
// memory bound to the spill file, and answers signals and the progress
// meter's ticks while it waits in poll.
#pragma once

#include <stddef.h>

#include "support/make_run.h"
#include "update/job.h"
#include "update/progress.h"

// The largest TOLVANE_JOBS.
inline constexpr unsigned MAX_JOBS = 1024;

// Returns how many show-plist calls the value of TOLVANE_JOBS allows at
// once: when it is null or empty, the number of online processors (at most
// MAX_JOBS), else the number it holds.
// Dies: 64 (EX_USAGE) "Invalid TOLVANE_JOBS: %s" unless value is a number
// from 1 to MAX_JOBS in decimal digits alone, without a leading zero.
unsigned parse_jobs(const char *value);

// Starts the progress line and sets the bound of the running makes'
// output, before the first make runs.
void runner_init(update_job *job);

// Sets up the room for jobs makes at once and the spill file in the new
// store's directory.
void runner_open(update_job *job, unsigned jobs);

// Frees what runner_open set up and closes the spill file.
void runner_close(update_job *job);

// Erases the progress line before another message.
void clear_progress(update_job *job);

// Ends the progress line with the summary of counts.
void show_summary(update_job *job, const progress_counts *counts);

// Writes what the run's make wrote on its standard error, the first time;
// later bytes go out as they come.
// Dies: as stderr_show.
void show_run_errors(update_job *job, plist_task *run);

// Fills files (set up empty) with the run's list, spilled.
// Dies: as spill_get.
void read_spilled(update_job *job, const plist_task *run, string_list *files);

// Frees the path's default run and its flavors' runs, ending the makes of
// those still to end.
void free_runs(update_job *job, plist_task *base);

// Milliseconds since the update began.
long long elapsed_ms(const update_job *job);

// The counts of the progress lines so far.
progress_counts count_progress(const update_job *job);

// Answers the signals that have come and ticks the progress line.
// Dies: as signals_end_by.
void answer_signals(update_job *job);

// Takes a run that no line needs any more off the queue, or ends its make.
void drop_run(update_job *job, plist_task *run);

// Reaps the make, whose output has ended, answering signals meanwhile.
// Dies: 71 (EX_OSERR) "poll()"; as make_try_reap and answer_signals.
void reap_make(update_job *job, make_child *child);

// Reads the running makes (beyond the output bound only the head's, unless
// every), waiting until one wrote or ended or a signal came.
// Dies: 71 (EX_OSERR) "poll()"; as make_read, reap_make and answer_signals.
void wait_for_make(update_job *job, bool every);

// Starts queued runs, in INDEX order, while fewer than jobs makes run.
// Dies: as make_start_fail when none runs; as make_start.
void start_queued(update_job *job);

// Ends the running makes of ports after the first failed one.
void stop_after_failure(update_job *job);
