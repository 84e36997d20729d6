#include <err.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "support/diag.h"
#include "support/fault.h"
#include "support/pathnames.h"
#include "update/flavors.h"
#include "update/plan.h"
#include "update/runner.h"
#include "update/signals.h"

// The finished packing lists held in memory while they wait for the ports
// before them, in bytes (each file name counted with a pointer and the
// allocator's overhead); the lists beyond wait in the spill file.
static constexpr size_t HOLD_BUDGET = 32 * 1024 * 1024;
static constexpr size_t PER_FILE_OVERHEAD = 32;

// One port's packing list as make prints it is bounded, about twenty times
// the largest of a real tree (58,541 lines, 3 MB): beyond that the port
// fails as if its make had failed.
static constexpr size_t MAX_PLIST_BYTES = 64 * 1024 * 1024;
static constexpr size_t MAX_PLIST_LINES = 1000000;

// The output of all running makes held in memory together, each file name
// counted with its overhead as held lists are. Beyond it only the make of
// the port at the window's head, which the writer waits for, is read; the
// others wait on their full pipes until lists are done and memory is freed.
static constexpr size_t MAKE_OUTPUT_BUDGET = 256 * 1024 * 1024;

// Line handler for show-plist; context is the port_record being built.
static void
add_plist_line(char *line, void *record)
{
	if (line[0] == '@')
		return;
	string_list_add(
	    &static_cast<port_record *>(record)->files, line, strlen(line) + 1);
}

// Line handler for a show-plist run: its name lines first, when it was
// asked for them, then its list.
static void
add_run_line(char *line, void *context)
{
	plist_task *task = static_cast<plist_task *>(context);
	if (task->ask_names && run_names_take(&task->names, line))
		return;
	add_plist_line(line, &task->list);
}

// The number of online processors, within 1 to MAX_JOBS.
static unsigned
online_processors(void)
{
	long n = sysconf(_SC_NPROCESSORS_ONLN);
	if (n < 1)
		return 1;
	return n > static_cast<long>(MAX_JOBS) ? MAX_JOBS
					       : static_cast<unsigned>(n);
}

unsigned
parse_jobs(const char *value)
{
	if (value == nullptr || value[0] == '\0')
		return online_processors();
	unsigned jobs = 0;
	size_t digits = strspn(value, "0123456789");
	// Four digits at most keep the sum below any overflow.
	if (value[digits] == '\0' && value[0] != '0' && digits <= 4) {
		for (const char *p = value; *p != '\0'; p++)
			jobs = jobs * 10 + static_cast<unsigned>(*p - '0');
	}
	if (jobs < 1 || jobs > MAX_JOBS)
		errx(EX_USAGE, "Invalid TOLVANE_JOBS: %s", value);
	return jobs;
}

// Returns "<dir>/Makefile" in a new block; the directory is never cut.
static char *
makefile_in(const char *dir)
{
	size_t size = strlen(dir) + sizeof("/Makefile");
	char *path = static_cast<char *>(alloc_or_die(size));
	snprintf(path, size, "%s/Makefile", dir);
	return path;
}

// Milliseconds since the update began.
long long
elapsed_ms(const update_job *job)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (now.tv_sec - job->started.tv_sec) * 1000LL
	    + (now.tv_nsec - job->started.tv_nsec) / 1000000;
}

// The counts of the progress lines: ports done (their files known) out of
// the INDEX's, how many of them by make, the makes running, the time so far.
progress_counts
count_progress(const update_job *job)
{
	progress_counts counts {};
	// A port gone past with -K is done too, kept or left out.
	counts.done = job->writer.written + job->writer.failed_ports;
	counts.by_make = job->writer.written_by_make;
	for (size_t i = 0; i < job->writer.count; i++) {
		const port_slot *slot = slot_at(job, i);
		if (slot->stored != nullptr) {
			counts.done++;
		} else if (slot->source != nullptr
		    || slot->task->state == TASK_DONE) {
			counts.done++;
			counts.by_make++;
		}
	}
	counts.total = job->scan.nlines;
	counts.running = job->runner.nrunning;
	counts.failed = job->writer.failed_ports;
	counts.ms = elapsed_ms(job);
	return counts;
}

// Prints the progress line that SIGINFO asks for, on a line of its own.
static void
show_progress(update_job *job)
{
	char line[256];
	progress_counts counts = count_progress(job);
	progress_format(line, sizeof(line), &counts);
	progress_meter_clear(&job->runner.meter);
	fprintf(stderr, "%s\n", line);
	fflush(stderr);
}

// Rewrites the terminal's progress line when it is due, while the ports
// are taken (the window is open).
static void
tick(update_job *job)
{
	if (job->writer.window == nullptr
	    || !progress_meter_on(&job->runner.meter)
	    || progress_meter_timeout(&job->runner.meter, elapsed_ms(job)) > 0)
		return;
	progress_counts counts = count_progress(job);
	progress_meter_tick(&job->runner.meter, &counts);
}

// Where a run's standard error goes as it is read.
struct errors_sink {
	update_job *job;
	plist_task *task;
};

// Takes bytes of a run's standard error; a bytes_handler whose context is
// the errors_sink.
static void
add_run_errors(const char *bytes, size_t length, void *context)
{
	errors_sink *sink = static_cast<errors_sink *>(context);
	stderr_add(
	    &sink->job->runner.errors, &sink->task->errors, bytes, length);
}

// Takes what the run's make has written on its standard error and its pipe
// still holds, without waiting for more: at most a few times what a pipe
// holds, should a process write on it without end.
static void
take_waiting_errors(update_job *job, plist_task *task)
{
	errors_sink sink = {job, task};
	for (int reads = 0; reads < 256 && task->child.err_fd != -1; reads++) {
		pollfd polled = {task->child.err_fd, POLLIN, 0};
		if (poll(&polled, 1, 0) != 1)
			return;
		if (make_read_errors(&task->child, add_run_errors, &sink))
			stderr_end(&job->runner.errors, &task->errors);
	}
}

// Writes what the makes of the port at the window's head, whose turn has
// come, wrote on their standard error before the update stops and is not
// written yet: its path's default run's, then its flavors' runs', in the
// order they were queued. The ports after it have not had their turn, and
// nothing of theirs is written.
static void
show_head_errors(update_job *job)
{
	if (job->writer.window == nullptr || job->writer.count == 0)
		return;
	const port_slot *slot = slot_at(job, 0);
	plist_task *task = slot->task;
	if (!slot->notes_shown || slot->stored != nullptr || task == nullptr)
		return;
	take_waiting_errors(job, task);
	stderr_show_all(&job->runner.errors, &task->errors);
	for (size_t i = 0; i < task->nruns; i++) {
		take_waiting_errors(job, task->runs[i]);
		stderr_show_all(&job->runner.errors, &task->runs[i]->errors);
	}
}

// Answers the signals that have come: an ending one ends the update and
// its makes, after what the port in turn's makes wrote on their standard
// error; a progress request prints the progress line.
void
answer_signals(update_job *job)
{
	int sig = signals_ending();
	if (sig != 0) {
		show_head_errors(job);
		signals_end_by(sig);
	}
	if (signals_take_progress())
		show_progress(job);
	tick(job);
}

// Counts what the task's running make has printed so far against the
// budget of all running makes.
static void
count_reading(update_job *job, plist_task *task)
{
	const make_child *child = &task->child;
	size_t now = child->got_bytes + child->got_lines * PER_FILE_OVERHEAD;

	job->runner.reading += now - task->reading;
	task->reading = now;
}

// Takes the task at place r off the running ones: its output no longer
// counts as a running make's.
static void
leave_running(update_job *job, size_t r)
{
	plist_task *task = job->runner.running[r];

	job->runner.reading -= task->reading;
	task->reading = 0;
	job->runner.running[r] = job->runner.running[--job->runner.nrunning];
}

static void
forget_running(update_job *job, const plist_task *task)
{
	for (size_t r = 0; r < job->runner.nrunning; r++) {
		if (job->runner.running[r] == task) {
			leave_running(job, r);
			return;
		}
	}
}

// Takes a run that no line needs any more off the queue, or ends its make.
void
drop_run(update_job *job, plist_task *run)
{
	if (run->state == TASK_RUNNING) {
		make_stop(&run->child);
		make_reap(&run->child);
		forget_running(job, run);
	} else if (run->state == TASK_QUEUED) {
		unqueue(job, run);
	}
	run->state = TASK_STOPPED;
}

// Marks the run failed. A default run fails every line of its path, the
// first of them at its position, so without -K nothing after that port
// matters; a flavor's run fails only the lines that name its package, which
// are known only when they come to be written.
static void
set_failed(update_job *job, plist_task *task)
{
	task->state = TASK_FAILED;
	if (task->base != nullptr
	    || (job->opts->keep_going && task->child.exec_error == 0))
		return;
	if (!job->runner.failing || task->seq < job->runner.failed_seq)
		job->runner.failed_seq = task->seq;
	job->runner.failing = true;
}

// A run's list is complete: it counts against the budget, and beyond the
// budget it waits in the spill file, unless the port at the head takes it.
static void
task_done(update_job *job, plist_task *task)
{
	task->state = TASK_DONE;
	string_list *files = &task->list.files;
	task->held = files->nstrings * PER_FILE_OVERHEAD;
	for (size_t i = 0; i < files->nstrings; i++)
		task->held += strlen(files->strings[i]) + 1;
	job->runner.held += task->held;
	if (task->base == nullptr) {
		for (size_t i = 0; i < task->waiting.nstrings; i++)
			want_flavors(job, task, task->waiting.strings[i]);
		// On a first update every line of the path runs make: the
		// lines still to be read will want the other flavors.
		if (task->ask_names && !job->old_store_exists
		    && job->plan.unread[task->path_no] > 0)
			want_flavors(job, task, "");
	}
	if (job->runner.held <= HOLD_BUDGET
	    || (job->writer.count > 0
		&& (slot_at(job, 0)->task == task
		    || (task->base != nullptr
			&& slot_at(job, 0)->task == task->base))))
		return;
	task->where = spill_put(&job->runner.spill, files);
	task->spilled = true;
	job->runner.held -= task->held;
	string_list_free(files);
}

// Reaps the make, whose output has ended, answering the signals that come
// while it runs on.
// Dies: 71 (EX_OSERR) "poll()"; as make_try_reap and answer_signals.
void
reap_make(update_job *job, make_child *child)
{
	while (!make_try_reap(child)) {
		// Its SIGCHLD, come or to come, leaves a byte in the pipe.
		pollfd polled = {signals_fd(), POLLIN, 0};
		if (poll(&polled, 1, -1) == -1 && errno != EINTR)
			err(EX_OSERR, "poll()");
		signals_drain();
		answer_signals(job);
	}
}

// Takes what the running makes have written, waiting until one of them has
// written something or ended, or a signal has come; a make whose output
// has ended, and its standard error or the make itself, is reaped. Once the
// running makes' output fills its budget, only the output of the make of the
// port at the window's head is read, unless every is set; when that one does
// not run, it returns at once. Every make's standard error is read, whatever
// the budget: beyond its own bound it goes to the spill file, and a make never
// waits on it.
// Dies: 71 (EX_OSERR) "poll()"; as make_read, make_read_errors, stderr_add,
// reap_make and answer_signals.
void
wait_for_make(update_job *job, bool every)
{
	size_t n = job->runner.nrunning, awaited = 0;
	plist_task *tasks[MAX_JOBS];
	const plist_task *head
	    = job->writer.count > 0 ? slot_at(job, 0)->task : nullptr;
	bool full = job->runner.reading >= job->runner.reading_budget;

	for (size_t i = 0; i < n; i++) {
		tasks[i] = job->runner.running[i];
		const make_child *child = &tasks[i]->child;
		// The head's line may take its path's default list or that of
		// one of its flavors: all of them are read.
		bool read = every || !full
		    || (head != nullptr
			&& (tasks[i] == head || tasks[i]->base == head));
		bool out = read && !make_output_ended(child);
		// poll passes over a negative descriptor.
		job->runner.polled[2 * i] = {out ? child->fd : -1, POLLIN, 0};
		job->runner.polled[2 * i + 1] = {child->err_fd, POLLIN, 0};
		awaited += out || (read && child->err_fd != -1);
	}
	job->runner.polled[2 * n] = {signals_fd(), POLLIN, 0};
	// With no make to wait for, only what their standard errors hold is
	// taken.
	int got = poll(job->runner.polled, static_cast<nfds_t>(2 * n + 1),
	    awaited == 0
		? 0
		: progress_meter_timeout(&job->runner.meter, elapsed_ms(job)));
	if (got == -1 && errno != EINTR)
		err(EX_OSERR, "poll()");
	if (got > 0 && job->runner.polled[2 * n].revents != 0)
		signals_drain();
	answer_signals(job);
	if (got == -1)
		return;
	for (size_t i = 0; i < n; i++) {
		plist_task *task = tasks[i];
		make_child *child = &task->child;
		errors_sink sink = {job, task};
		if (job->runner.polled[2 * i + 1].revents != 0
		    && make_read_errors(child, add_run_errors, &sink))
			stderr_end(&job->runner.errors, &task->errors);
		if (job->runner.polled[2 * i].revents != 0) {
			make_read(child, add_run_line, task);
			count_reading(job, task);
		}
		// A make that has ended, its output read, may have left a
		// process behind that holds its standard error: what the pipe
		// holds is all that the make wrote, and no more is waited for.
		if (make_output_ended(child) && child->err_fd != -1
		    && !child->too_long && make_has_ended(child)) {
			take_waiting_errors(job, task);
			make_close_errors(child);
		}
		if (!child->too_long
		    && (!make_output_ended(child) || child->err_fd != -1))
			continue;
		stderr_end(&job->runner.errors, &task->errors);
		forget_running(job, task);
		// A make cut off has been asked to end; it is reaped, killed if
		// need be, when the program ends, which it does for this port
		// unless the update keeps going past it.
		if (task->child.too_long) {
			if (job->opts->keep_going)
				make_reap(&task->child);
			set_failed(job, task);
			continue;
		}
		reap_make(job, &task->child);
		if (make_failed(&task->child))
			set_failed(job, task);
		else
			task_done(job, task);
	}
}

// Starts the show-plist run; when the system lacks a process or descriptor,
// waits for a running make and tries again. A make that cannot be executed
// fails the run.
// Dies: as make_start_fail when none runs; as make_start.
static void
start_task(update_job *job, plist_task *task)
{
	char *port_makefile = makefile_in(task->path);
	char aux_makefile[] = PATH_AUX_MAKEFILE;
	char make[] = "make", c[] = "-C", f[] = "-f", target[] = "show-plist";
	char ask[sizeof(ASK_NAMES)];
	memcpy(ask, ASK_NAMES, sizeof(ASK_NAMES));
	char *flavor = nullptr;
	char *argv[11]
	    = {make, c, task->path, f, port_makefile, f, aux_makefile};
	size_t argc = 7;
	if (task->ask_names)
		argv[argc++] = ask;
	if (task->flavor != nullptr) {
		size_t size = strlen(task->flavor) + sizeof("FLAVOR=");
		flavor = static_cast<char *>(alloc_or_die(size));
		snprintf(flavor, size, "FLAVOR=%s", task->flavor);
		argv[argc++] = flavor;
	}
	argv[argc++] = target;
	argv[argc] = nullptr;
	string_list_init(&task->list.files, 256);
	while (make_start_capturing(&task->child, "make", argv) == -1) {
		if (job->runner.nrunning == 0)
			make_start_fail();
		// Waiting for a make to end, whichever it is: every one is
		// read.
		wait_for_make(job, true);
	}
	free(port_makefile);
	free(flavor);
	task->child.max_bytes = MAX_PLIST_BYTES;
	task->child.max_lines = MAX_PLIST_LINES;
	if (task->child.exec_error != 0) {
		set_failed(job, task);
		return;
	}
	task->state = TASK_RUNNING;
	job->runner.running[job->runner.nrunning++] = task;
}

// Starts queued runs, in INDEX order, while fewer than jobs makes run.
// Once a make has failed, the runs of the ports after it never start.
void
start_queued(update_job *job)
{
	while (job->plan.queue_head != nullptr
	    && job->runner.nrunning < job->runner.jobs) {
		plist_task *task = take_queued(job);
		if (job->runner.failing && task->seq > job->runner.failed_seq)
			task->state = TASK_STOPPED;
		else
			start_task(job, task);
	}
}

// Once a make has failed, nothing after that port matters: the makes of
// the ports after it are ended.
void
stop_after_failure(update_job *job)
{
	for (size_t r = 0; r < job->runner.nrunning;) {
		plist_task *task = job->runner.running[r];
		if (task->seq > job->runner.failed_seq) {
			make_stop(&task->child);
			task->state = TASK_STOPPED;
			leave_running(job, r);
		} else {
			r++;
		}
	}
}

void
runner_init(update_job *job)
{
	progress_meter_init(&job->runner.meter, STDERR_FILENO);
	job->runner.reading_budget
	    = fault_bound("make-output", MAKE_OUTPUT_BUDGET);
}

void
runner_open(update_job *job, unsigned jobs)
{
	runner_state *runner = &job->runner;
	runner->jobs = jobs;
	runner->running = static_cast<plist_task **>(
	    alloc_or_die(jobs * sizeof(plist_task *)));
	// Each make's standard output and standard error, and the signals.
	runner->polled = static_cast<pollfd *>(
	    alloc_or_die((2 * jobs + 1) * sizeof(pollfd)));
	spill_init(&runner->spill, job->store->paths.new_dir);
	runner->errors.spill = &runner->spill;
	runner->errors.meter = &runner->meter;
	runner->errors.budget = fault_bound("make-stderr", STDERR_HOLD_BUDGET);
}

void
runner_close(update_job *job)
{
	free(job->runner.running);
	free(job->runner.polled);
	spill_close(&job->runner.spill);
}

void
clear_progress(update_job *job)
{
	progress_meter_clear(&job->runner.meter);
}

void
show_summary(update_job *job, const progress_counts *counts)
{
	// The failed ports are counted only when the update goes past them.
	progress_meter_finish(
	    &job->runner.meter, counts, job->opts->keep_going);
}

void
show_run_errors(update_job *job, plist_task *run)
{
	stderr_show(&job->runner.errors, &run->errors);
}

void
read_spilled(update_job *job, const plist_task *run, string_list *files)
{
	spill_get(&job->runner.spill, run->where, files);
}

// Frees one run and what it holds.
static void
free_run(update_job *job, plist_task *task)
{
	if (task->spilled) {
		spill_release(&job->runner.spill);
	} else {
		job->runner.held -= task->held;
		string_list_free(&task->list.files);
	}
	stderr_free(&job->runner.errors, &task->errors);
	run_names_free(&task->names);
	free(task->flavor);
	free(task->path);
	free(task);
}

// Frees the default run and its flavors' runs, a flavor's run still to end
// ended first.
void
free_runs(update_job *job, plist_task *base)
{
	for (size_t i = 0; i < base->nruns; i++) {
		plist_task *run = base->runs[i];
		if (run->state == TASK_QUEUED || run->state == TASK_RUNNING)
			drop_run(job, run);
		free_run(job, run);
	}
	free(base->runs);
	if (base->ask_names)
		string_list_free(&base->waiting);
	free_run(job, base);
}
