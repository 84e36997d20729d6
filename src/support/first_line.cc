#include <sys/types.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "support/first_line.h"

extern char **environ;

// How long a killed program is given to be reaped, in steps of 10 ms.
static constexpr int REAP_STEPS = 100;

// The milliseconds from now until deadline, 0 once it has passed.
static int
ms_until(const struct timespec &deadline)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL
	    + (deadline.tv_nsec - now.tv_nsec) / 1000000;
	return ms > 0 ? static_cast<int>(ms) : 0;
}

// Starts program with its output on fds[1], its input and error on
// /dev/null, leading a new process group; returns posix_spawnp's result.
static int
spawn_quiet(pid_t *pid, int fds[2], const char *program, char *const argv[])
{
	posix_spawn_file_actions_t actions;
	posix_spawnattr_t attr;
	int error = posix_spawn_file_actions_init(&actions);
	if (error != 0)
		return error;
	error = posix_spawnattr_init(&attr);
	if (error != 0) {
		posix_spawn_file_actions_destroy(&actions);
		return error;
	}
	error = posix_spawn_file_actions_addopen(
	    &actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
	if (error == 0)
		error = posix_spawn_file_actions_adddup2(
		    &actions, fds[1], STDOUT_FILENO);
	if (error == 0 && fds[1] != STDOUT_FILENO)
		error = posix_spawn_file_actions_addclose(&actions, fds[1]);
	if (error == 0)
		error = posix_spawn_file_actions_addopen(
		    &actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
	// Its own group, so that killing it reaches whatever it started.
	if (error == 0)
		error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
	if (error == 0)
		error = posix_spawnattr_setpgroup(&attr, 0);
	if (error == 0)
		error = posix_spawnp(
		    pid, program, &actions, &attr, argv, environ);
	posix_spawnattr_destroy(&attr);
	posix_spawn_file_actions_destroy(&actions);
	return error;
}

// Reads the first line from fd into line until deadline; returns whether
// it came whole (its newline or the output's end after it began).
static bool
read_first_line(
    int fd, const struct timespec &deadline, char *line, size_t size)
{
	size_t have = 0;
	for (;;) {
		struct pollfd p = {fd, POLLIN, 0};
		int ready = poll(&p, 1, ms_until(deadline));
		if (ready == -1 && errno == EINTR)
			continue;
		if (ready <= 0)
			return false;
		char block[512];
		ssize_t got = read(fd, block, sizeof(block));
		if (got == -1 && errno == EINTR)
			continue;
		if (got <= 0)
			return got == 0 && have > 0;
		const char *end = static_cast<const char *>(
		    memchr(block, '\n', static_cast<size_t>(got)));
		size_t take = end != nullptr ? static_cast<size_t>(end - block)
					     : static_cast<size_t>(got);
		if (take > size - 1 - have)
			take = size - 1 - have;
		memcpy(line + have, block, take);
		have += take;
		line[have] = '\0';
		if (end != nullptr)
			return true;
	}
}

bool
first_line_within(const char *program, char *const argv[], int timeout_ms,
    char *line, size_t size)
{
	line[0] = '\0';
	int fds[2];
	if (size == 0 || pipe2(fds, O_CLOEXEC) == -1)
		return false;
	pid_t pid;
	int error = spawn_quiet(&pid, fds, program, argv);
	close(fds[1]);
	if (error != 0) {
		close(fds[0]);
		return false;
	}
	struct timespec deadline;
	clock_gettime(CLOCK_MONOTONIC, &deadline);
	deadline.tv_sec += timeout_ms / 1000;
	deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
	if (deadline.tv_nsec >= 1000000000L) {
		deadline.tv_sec++;
		deadline.tv_nsec -= 1000000000L;
	}
	bool came = read_first_line(fds[0], deadline, line, size);
	close(fds[0]);
	if (!came)
		line[0] = '\0';
	// Not reaped yet, the program still holds its pid, and with it the
	// group's id: the kill reaches none but the group.
	kill(-pid, SIGKILL);
	struct timespec step = {0, 10 * 1000 * 1000};
	for (int i = 0; i < REAP_STEPS; i++) {
		int status;
		pid_t got = waitpid(pid, &status, WNOHANG);
		if (got == pid || (got == -1 && errno != EINTR))
			break;
		nanosleep(&step, nullptr);
	}
	return came;
}
