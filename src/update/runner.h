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
