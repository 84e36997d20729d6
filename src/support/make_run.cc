#include <sys/types.h>
#include <sys/wait.h>

#include <err.h>
#include <stdio.h>
#include <sysexits.h>
#include <unistd.h>

#include "support/make_run.h"

// Runs in the child: puts the pipe's write end on standard output and
// becomes program. Reports with warn and _exit, so that the parent's stdio
// buffers are not flushed a second time.
[[noreturn]] static void
exec_child(int fds[2], const char *program, char *const argv[])
{
	close(fds[0]);
	if (dup2(fds[1], STDOUT_FILENO) == -1) {
		warn("dup2()");
		_exit(EX_OSERR);
	}
	if (fds[1] != STDOUT_FILENO)
		close(fds[1]);
	execvp(program, argv);
	warn("execvp(): %s", program);
	_exit(EX_UNAVAILABLE);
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

void
run_make(const char *program, char *const argv[], line_handler handler,
    void *context)
{
	int fds[2];
	if (pipe(fds) == -1)
		err(EX_OSERR, "pipe()");
	fflush(nullptr);
	pid_t pid = fork();
	if (pid == -1)
		err(EX_OSERR, "fork()");
	if (pid == 0)
		exec_child(fds, program, argv);

	if (close(fds[1]) == -1)
		err(EX_OSERR, "close(): %d", fds[1]);
	FILE *out = fdopen(fds[0], "r");
	if (out == nullptr)
		err(EX_OSERR, "fdopen(): %d", fds[0]);
	read_lines(out, handler, context);
	if (fclose(out) == EOF)
		err(EX_OSERR, "fclose()");
	int status;
	if (waitpid(pid, &status, 0) == -1)
		err(EX_OSERR, "waitpid()");
	judge_exit(program, status);
}
