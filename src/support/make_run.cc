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

// What make_read_errors takes from a pipe at once.
static constexpr size_t ERRORS_BLOCK = 8 * 1024;

// How long make_end_children lets stopped children take, in steps of 20 ms.
static constexpr int END_STEPS = 100;

// How long it lets killed children take to be reaped, in the same steps.
static constexpr int KILLED_STEPS = 50;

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
close_errors(make_child *child)
{
	if (child->err_fd != -1 && close(child->err_fd) == -1)
		err(EX_OSERR, "close(): %d", child->err_fd);
	child->err_fd = -1;
}

static void
close_output(make_child *child)
{
	if (child->fd != -1 && close(child->fd) == -1)
		err(EX_OSERR, "close(): %d", child->fd);
	child->fd = -1;
	line_cursor_close(&child->out);
	close_errors(child);
}

// Starts program with the write end fds[1] on its standard output, and
// err_fds[1] on its standard error unless it is -1, through posix_spawnp:
// unlike fork, it does not copy the page tables of a process that holds a
// whole store. Returns posix_spawnp's result.
static int
spawn_child(make_child *child, int fds[2], int err_fds[2], const char *program,
    char *const argv[])
{
	posix_spawn_file_actions_t actions;
	int error = posix_spawn_file_actions_init(&actions);

	if (error == 0)
		error = posix_spawn_file_actions_adddup2(
		    &actions, fds[1], STDOUT_FILENO);
	if (error == 0 && err_fds[1] != -1)
		error = posix_spawn_file_actions_adddup2(
		    &actions, err_fds[1], STDERR_FILENO);
	if (error == 0 && fds[1] != STDOUT_FILENO)
		error = posix_spawn_file_actions_addclose(&actions, fds[1]);
	if (error == 0 && err_fds[1] != -1 && err_fds[1] != STDERR_FILENO)
		error = posix_spawn_file_actions_addclose(&actions, err_fds[1]);
	if (error == 0)
		error = posix_spawnp(
		    &child->pid, program, &actions, nullptr, argv, environ);
	posix_spawn_file_actions_destroy(&actions);
	return error;
}

// Makes a pipe whose ends later children do not hold. Returns 0, or -1
// when descriptors ran out.
// Dies: 71 (EX_OSERR) "pipe()".
static int
open_pipe(int fds[2])
{
	if (pipe2(fds, O_CLOEXEC) == 0)
		return 0;
	if (errno == EMFILE || errno == ENFILE)
		return -1;
	err(EX_OSERR, "pipe()");
}

static void
close_pipe_end(int fd)
{
	if (fd != -1 && close(fd) == -1)
		err(EX_OSERR, "close(): %d", fd);
}

// make_start, with the standard error on a pipe too when capture is set.
static int
start_child(
    make_child *child, const char *program, char *const argv[], bool capture)
{
	static bool registered;
	int fds[2], err_fds[2] = {-1, -1};

	memset(child, 0, sizeof(*child));
	child->fd = -1;
	child->err_fd = -1;
	if (open_pipe(fds) == -1)
		return -1;
	if (capture && open_pipe(err_fds) == -1) {
		int saved = errno;
		close_pipe_end(fds[0]);
		close_pipe_end(fds[1]);
		errno = saved;
		return -1;
	}
	if (!registered) {
		atexit(make_end_children);
		registered = true;
	}
	int error = spawn_child(child, fds, err_fds, program, argv);
	close_pipe_end(fds[1]);
	close_pipe_end(err_fds[1]);
	if (error == EAGAIN || error == ENOMEM || error == EMFILE
	    || error == ENFILE) {
		close(fds[0]);
		if (err_fds[0] != -1)
			close(err_fds[0]);
		errno = error;
		return -1;
	}
	if (error != 0) {
		close(fds[0]);
		if (err_fds[0] != -1)
			close(err_fds[0]);
		child->pid = 0;
		child->exec_error = error;
		return 0;
	}
	child->fd = fds[0];
	child->err_fd = err_fds[0];
	byte_source output = {nullptr, child->fd, 0, -1, nullptr};
	line_cursor_open(&child->out, &output, PIPE_BLOCK);
	child->parent = getpid();
	child->next_live = live_children;
	live_children = child;
	return 0;
}

int
make_start(make_child *child, const char *program, char *const argv[])
{
	return start_child(child, program, argv, false);
}

int
make_start_capturing(make_child *child, const char *program, char *const argv[])
{
	return start_child(child, program, argv, true);
}

int
make_read_errors(make_child *child, bytes_handler handler, void *context)
{
	if (child->err_fd == -1)
		return 1;
	char bytes[ERRORS_BLOCK];
	ssize_t n = read(child->err_fd, bytes, sizeof(bytes));
	if (n == -1 && (errno == EINTR || errno == EAGAIN))
		return 0;
	if (n == -1)
		err(EX_IOERR, "read()");
	if (n == 0) {
		close_errors(child);
		return 1;
	}
	handler(bytes, static_cast<size_t>(n), context);
	return 0;
}

bool
make_output_ended(const make_child *child)
{
	return child->fd == -1 || child->out.reader.bytes == nullptr;
}

bool
make_has_ended(const make_child *child)
{
	if (child->pid == 0)
		return true;
	siginfo_t info;
	memset(&info, 0, sizeof(info));
	int got;
	do
		got = waitid(P_PID, static_cast<id_t>(child->pid), &info,
		    WEXITED | WNOHANG | WNOWAIT);
	while (got == -1 && errno == EINTR);
	// WNOHANG leaves si_pid 0 while the child runs.
	return got == 0 && info.si_pid == child->pid;
}

void
make_close_errors(make_child *child)
{
	close_errors(child);
}

// Returns whether the output read from the child so far has gone beyond its
// byte bound.
static bool
over_bytes(const make_child *child)
{
	return child->max_bytes != 0 && child->got_bytes > child->max_bytes;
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
	line_cursor *out = &child->out;

	// The output has been closed, or read to its end.
	if (child->fd == -1 || out->reader.bytes == nullptr)
		return 1;
	ssize_t got = line_cursor_read(out);
	if (got == -1)
		err(EX_IOERR, "read()");
	child->got_bytes = static_cast<size_t>(out->reader.at);
	if (over_bytes(child))
		return cut_off(child);
	cursor_line line;
	while (line_cursor_line(out, false, &line)) {
		if (child->max_lines != 0
		    && ++child->got_lines > child->max_lines)
			return cut_off(child);
		line.bytes[line.length] = '\0';
		handler(line.bytes, context);
	}
	if (got > 0)
		return 0;
	line_cursor_close(out);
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

// Reaps the listed children that have ended, without waiting.
static void
reap_ended(void)
{
	make_child **p = &live_children;
	while (*p != nullptr) {
		make_child *child = *p;
		int status;
		pid_t got = waitpid(child->pid, &status, WNOHANG);
		if (got == 0 || (got == -1 && errno == EINTR)) {
			p = &child->next_live;
			continue;
		}
		*p = child->next_live;
		child->pid = 0;
	}
}

// Reaps the listed children as they end, for up to steps of 20 ms.
static void
reap_for(int steps)
{
	struct timespec step = {0, 20 * 1000 * 1000};
	for (int i = 0; i < steps && live_children != nullptr; i++) {
		reap_ended();
		if (live_children != nullptr)
			nanosleep(&step, nullptr);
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
		if (c->err_fd != -1)
			close(c->err_fd);
		c->err_fd = -1;
		line_cursor_close(&c->out);
		kill(c->pid, SIGTERM);
	}
	reap_for(END_STEPS);
	for (make_child *c = live_children; c != nullptr; c = c->next_live)
		kill(c->pid, SIGKILL);
	// A killed child goes at once, but for one stuck in the kernel (a
	// dead NFS server): the exit waits for none beyond the bound.
	reap_for(KILLED_STEPS);
}
