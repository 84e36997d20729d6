#include <err.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sysexits.h>
#include <unistd.h>

#include "support/make_run.h"
#include "update/signals.h"

#ifdef SIGINFO
static constexpr int PROGRESS_SIGNAL = SIGINFO;
#else
static constexpr int PROGRESS_SIGNAL = SIGUSR1;
#endif

static constexpr int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static volatile sig_atomic_t ending;
static volatile sig_atomic_t progress;
static int wake[2] = {-1, -1};

// Notes the signal; write is async-signal-safe, and errno is kept for the
// code it interrupted.
static void
on_signal(int sig)
{
	int saved = errno;
	if (sig == PROGRESS_SIGNAL)
		progress = 1;
	else if (sig != SIGCHLD && ending == 0)
		ending = sig;
	char byte = 0;
	(void)!write(wake[1], &byte, 1);
	errno = saved;
}

static void
set_flags(int fd, int cmd_get, int cmd_set, int flag)
{
	int flags = fcntl(fd, cmd_get);
	if (flags == -1 || fcntl(fd, cmd_set, flags | flag) == -1)
		err(EX_OSERR, "fcntl(): %d", fd);
}

// Catches sig unless it is ignored: an update started under nohup, or in
// the background of a shell without job control, goes on ignoring it.
static void
catch_signal(int sig, const struct sigaction *action)
{
	struct sigaction old;
	if (sigaction(sig, action, &old) == -1)
		err(EX_OSERR, "sigaction()");
	if (old.sa_handler == SIG_IGN && sigaction(sig, &old, nullptr) == -1)
		err(EX_OSERR, "sigaction()");
}

void
signals_catch(void)
{
	if (pipe(wake) == -1)
		err(EX_OSERR, "pipe()");
	for (int fd : wake) {
		set_flags(fd, F_GETFD, F_SETFD, FD_CLOEXEC);
		set_flags(fd, F_GETFL, F_SETFL, O_NONBLOCK);
	}
	struct sigaction action { };
	action.sa_handler = on_signal;
	sigemptyset(&action.sa_mask);
	// Restarted calls keep the store's writes whole; the wait for make
	// wakes up through the pipe.
	action.sa_flags = SA_RESTART;
	catch_signal(PROGRESS_SIGNAL, &action);
	for (int sig : ENDING_SIGNALS)
		catch_signal(sig, &action);
	// A make that ends wakes the wait for it, also when it closed its
	// output before. Caught even when ignored at the start: ignored, it
	// would have the children reaped by the system, out of our hands.
	action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
	if (sigaction(SIGCHLD, &action, nullptr) == -1)
		err(EX_OSERR, "sigaction()");
}

int
signals_fd(void)
{
	return wake[0];
}

void
signals_drain(void)
{
	char bytes[64];
	if (wake[0] != -1)
		while (read(wake[0], bytes, sizeof(bytes)) > 0)
			;
}

int
signals_ending(void)
{
	return ending;
}

bool
signals_take_progress(void)
{
	if (progress == 0)
		return false;
	progress = 0;
	return true;
}

void
signals_end_by(int sig)
{
	make_end_children();
	struct sigaction action { };
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);
	sigaction(sig, &action, nullptr);
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, sig);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	raise(sig);
	// A signal whose default action does not end the process.
	_exit(128 + sig);
}
