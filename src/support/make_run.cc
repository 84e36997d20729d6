#include <sys/types.h>
#include <sys/wait.h>

#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sysexits.h>
#include <time.h>
#include <unistd.h>

#include "support/diag.h"
#include "support/hint.h"
#include "support/make_run.h"

extern char **environ;

// Children started by make_start and not reaped yet.
static make_child *live_children;

// What make_read takes from a pipe at first; the block grows for a longer
// line. Most packing lists fit.
static constexpr size_t PIPE_BLOCK = 16 * 1024;

// How long make_end_children lets stopped children take, in steps of 20 ms.
static constexpr int END_STEPS = 100;

static void
forget_child(make_child *child)
{
	for (make_child **p = &live_children; *p != nullptr;
	     p = &(*p)->next_live) {
		if (*p == child) {
			*p = child->next_live;
			break;
		}
	}
	child->next_live = nullptr;
}

static void
close_output(make_child *child)
{
	if (child->fd != -1 && close(child->fd) == -1)
		err(EX_OSERR, "close(): %d", child->fd);
	child->fd = -1;
	block_reader_close(&child->out);
}

// Starts program with the write end on its standard output, through
// posix_spawnp: unlike fork, it does not copy the page tables of a process
// that holds a whole store. Returns posix_spawnp's result.
static int
spawn_child(
    make_child *child, int fds[2], const char *program, char *const argv[])
{
	posix_spawn_file_actions_t actions;
	int error = posix_spawn_file_actions_init(&actions);

	if (error == 0)
		error = posix_spawn_file_actions_adddup2(
		    &actions, fds[1], STDOUT_FILENO);
	if (error == 0 && fds[1] != STDOUT_FILENO)
		error = posix_spawn_file_actions_addclose(&actions, fds[1]);
	if (error == 0)
		error = posix_spawnp(
		    &child->pid, program, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	return error;
}

int
make_start(make_child *child, const char *program, char *const argv[])
{
	static bool registered;
	int fds[2];

	memset(child, 0, sizeof(*child));
	child->fd = -1;
	// Later children must hold neither end open.
	if (pipe2(fds, O_CLOEXEC) == -1) {
		if (errno == EMFILE || errno == ENFILE)
			return -1;
		err(EX_OSERR, "pipe()");
	}
	if (!registered) {
		atexit(make_end_children);
		registered = true;
	}
	int error = spawn_child(child, fds, program, argv);
	if (close(fds[1]) == -1)
		err(EX_OSERR, "close(): %d", fds[1]);
	if (error == EAGAIN || error == ENOMEM || error == EMFILE
	    || error == ENFILE) {
		close(fds[0]);
		errno = error;
		return -1;
	}
	if (error != 0) {
		close(fds[0]);
		child->pid = 0;
		child->exec_error = error;
		return 0;
	}
	child->fd = fds[0];
	byte_source output = {nullptr, child->fd, 0, -1};
	block_reader_open(&child->out, &output, PIPE_BLOCK);
	child->parent = getpid();
	child->next_live = live_children;
	live_children = child;
	return 0;
}

// Where make_read hands a child's lines.
struct output_sink {
	make_child *child;
	line_handler handler;
	void *context;
};

// Returns whether the output read from the child so far has gone beyond its
// byte bound.
static bool
over_bytes(const make_child *child)
{
	return child->max_bytes != 0
	    && static_cast<size_t>(child->out.at) > child->max_bytes;
}

// Hands one line of the output on, ended by a NUL in place of its newline,
// unless it is one line too many; a placed_line_handler whose context is
// the output_sink.
static int
hand_output_line(char *line, size_t length, off_t, bool, void *context)
{
	output_sink *sink = static_cast<output_sink *>(context);
	make_child *child = sink->child;

	if (child->max_lines != 0 && ++child->got_lines > child->max_lines)
		return 0;
	line[length] = '\0';
	sink->handler(line, sink->context);
	return 1;
}

// Hands the whole lines of the output read so far on, none of them when
// it has gone beyond its byte bound; a block_taker whose context is the
// output_sink.
static ssize_t
take_output(char *bytes, size_t length, off_t offset, bool last, void *context)
{
	output_sink *sink = static_cast<output_sink *>(context);

	if (over_bytes(sink->child))
		return -1;
	return split_lines(bytes, length, offset, last, hand_output_line, sink);
}

// Ends the reading of an output that went beyond its bound.
static int
cut_off(make_child *child)
{
	child->too_long = true;
	make_stop(child);
	return 1;
}

int
make_read(make_child *child, line_handler handler, void *context)
{
	output_sink sink = {child, handler, context};

	// The output has been closed, or read to its end.
	if (child->fd == -1 || child->out.bytes == nullptr)
		return 1;
	bool more = block_read_step(&child->out, take_output, &sink);
	if (!more && child->out.how == READ_FAILED)
		err(EX_IOERR, "read()");
	child->got_bytes = static_cast<size_t>(child->out.at);
	if ((!more && child->out.how == READ_STOPPED) || over_bytes(child))
		return cut_off(child);
	if (more)
		return 0;
	block_reader_close(&child->out);
	return 1;
}

void
make_reap(make_child *child)
{
	close_output(child);
	if (child->pid == 0)
		return;
	pid_t got;
	do
		got = waitpid(child->pid, &child->status, 0);
	while (got == -1 && errno == EINTR);
	if (got == -1)
		err(EX_OSERR, "waitpid()");
	forget_child(child);
	child->pid = 0;
}

int
make_try_reap(make_child *child)
{
	close_output(child);
	if (child->pid == 0)
		return 1;
	pid_t got;
	do
		got = waitpid(child->pid, &child->status, WNOHANG);
	while (got == -1 && errno == EINTR);
	if (got == -1)
		err(EX_OSERR, "waitpid()");
	if (got == 0)
		return 0;
	forget_child(child);
	child->pid = 0;
	return 1;
}

int
make_failed(const make_child *child)
{
	if (child->exec_error != 0)
		return 1;
	return !WIFEXITED(child->status) || WEXITSTATUS(child->status) != 0;
}

static void
judge_exit(const char *program, int status)
{
	if (WIFSIGNALED(status))
		errx(EX_OSERR, "%s: exited on signal %d%s", program,
		    WTERMSIG(status),
		    WCOREDUMP(status) ? " (core dumped)" : "");
	if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
		errx(WEXITSTATUS(status), "%s: exited with error %d", program,
		    WEXITSTATUS(status));
}

// A hint_fn for a make that is not on the PATH; context is its name.
static void
make_missing_hint(const void *program)
{
	hint_print("no %s on the PATH: tolvane needs FreeBSD's make (on Linux, "
		   "bmake first on the PATH as make)",
	    static_cast<const char *>(program));
}

void
make_fail(const make_child *child, const char *program)
{
	if (child->exec_error != 0) {
		// This replaces whatever hint the failed step armed. A program
		// named by its path is not looked for on the PATH.
		if (child->exec_error == ENOENT
		    && strchr(program, '/') == nullptr)
			hint_set(make_missing_hint, program);
		errno = child->exec_error;
		warn("execvp(): %s", program);
		errx(EX_UNAVAILABLE, "%s: exited with error %d", program,
		    EX_UNAVAILABLE);
	}
	judge_exit(program, child->status);
	// A status that judge_exit lets pass is no failure; make_failed
	// never calls it one.
	abort();
}

void
make_start_fail(void)
{
	if (errno == EMFILE || errno == ENFILE)
		err(EX_OSERR, "pipe()");
	err(EX_OSERR, "fork()");
}

void
run_make(const char *program, char *const argv[], line_handler handler,
    void *context)
{
	make_child child;

	if (make_start(&child, program, argv) == -1)
		make_start_fail();
	while (!make_read(&child, handler, context)) { }
	make_reap(&child);
	if (make_failed(&child))
		make_fail(&child, program);
}

void
make_stop(make_child *child)
{
	if (child->pid != 0)
		kill(child->pid, SIGTERM);
	close_output(child);
}

// Reaps the listed children that have ended, without waiting; with
// block, waits for every one of them.
static void
reap_ended(bool block)
{
	make_child **p = &live_children;
	while (*p != nullptr) {
		make_child *child = *p;
		int status;
		pid_t got;
		do
			got = waitpid(child->pid, &status, block ? 0 : WNOHANG);
		while (block && got == -1 && errno == EINTR);
		if (got == 0 || (got == -1 && errno == EINTR)) {
			p = &child->next_live;
			continue;
		}
		*p = child->next_live;
		child->pid = 0;
	}
}

void
make_end_children(void)
{
	pid_t self = getpid();

	// In a forked copy of the process the children are not its own.
	for (make_child **p = &live_children; *p != nullptr;) {
		if ((*p)->parent != self)
			*p = (*p)->next_live;
		else
			p = &(*p)->next_live;
	}
	for (make_child *c = live_children; c != nullptr; c = c->next_live) {
		if (c->fd != -1)
			close(c->fd);
		c->fd = -1;
		block_reader_close(&c->out);
		kill(c->pid, SIGTERM);
	}
	struct timespec step = {0, 20 * 1000 * 1000};
	for (int i = 0; i < END_STEPS && live_children != nullptr; i++) {
		reap_ended(false);
		if (live_children != nullptr)
			nanosleep(&step, nullptr);
	}
	for (make_child *c = live_children; c != nullptr; c = c->next_live)
		kill(c->pid, SIGKILL);
	reap_ended(true);
}
