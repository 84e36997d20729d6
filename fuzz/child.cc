/*
 * Forks a child, gathers its standard error through a pipe until end of file, then reaps it and
 * folds exit or signal into one number. The checks trap on a mismatch. The text helpers give the
 * fuzz targets the lines a C string reader would see.
 */
#include <sys/wait.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "child.h"

#ifdef __GLIBC__
// Ends the child at once with the status given to exit().
static void
exit_now(int status, void *)
{
	_exit(status);
}
#endif

child_end
run_in_child(void (*call)(void *), void *context)
{
	int fds[2];
	child_end end {0, ""};

	// Output still buffered here would be copied by fork() and could be written twice.
	fflush(stdout);
	fflush(stderr);
	if (pipe(fds) == -1) {
		perror("pipe");
		abort();
	}
	pid_t pid = fork();
	if (pid == -1) {
		perror("fork");
		abort();
	}
	if (pid == 0) {
#ifdef __GLIBC__
		// Runs before the handlers registered earlier, the fuzzing
		// engine's "target exited" check among them.
		on_exit(exit_now, nullptr);
#endif
		close(fds[0]);
		dup2(fds[1], 2);
		close(fds[1]);
		call(context);
		_exit(0);
	}
	// read() reports end of file only once every write end is closed, the parent's own included.
	close(fds[1]);
	char buf[4096];
	ssize_t got;
	// Draining comes before waitpid(): a child blocked on a full pipe would never exit.
	while ((got = read(fds[0], buf, sizeof(buf))) != 0) {
		if (got == -1 && errno == EINTR)
			continue;
		if (got == -1)
			break;
		end.err.append(buf, static_cast<size_t>(got));
	}
	close(fds[0]);
	int status;
	while (waitpid(pid, &status, 0) == -1 && errno == EINTR)
		;
	// A child killed by signal 6 gives 134.
	end.status
	    = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return end;
}

void
expect_child_end(const child_end &end, int status, const std::string &text)
{
	// An empty text is found at 0, so the status alone decides.
	if (end.status == status && end.err.find(text) != std::string::npos)
		return;
	fprintf(stderr,
	    "child ended with %d, expected %d\n--- its stderr:\n%s\n"
	    "--- expected to hold:\n%s\n",
	    end.status, status, end.err.c_str(), text.c_str());
	__builtin_trap();
}

bool
death_sampled(const uint8_t *data, size_t size)
{
#ifdef TOLVANE_FUZZ_ENGINE
	uint32_t hash = 2166136261u;
	for (size_t i = 0; i < size; i++)
		hash = (hash ^ data[i]) * 16777619u;
	return hash % 8 == 0;
#else
	(void)data;
	(void)size;
	return true;
#endif
}

void
check(bool ok, const char *what)
{
	if (ok)
		return;
	fprintf(stderr, "check failed: %s\n", what);
	__builtin_trap();
}

std::string
c_text(const std::string &text)
{
	return std::string(text.c_str());
}

std::vector<std::string>
reader_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0, nl;

	while ((nl = text.find('\n', start)) != std::string::npos) {
		lines.push_back(c_text(text.substr(start, nl - start)));
		start = nl + 1;
	}
	// After "a\n" start is 2, the size, so no empty last line is added.
	if (start < text.size())
		lines.push_back(c_text(text.substr(start)));
	return lines;
}
