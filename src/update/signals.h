// The signals an update answers: SIGINFO (SIGUSR1 where the system has no
// SIGINFO) asks for a progress line; SIGINT, SIGTERM and SIGHUP end it,
// after its makes. The handlers only note the signal and write a byte to a
// pipe that the update polls, so that a wait for make wakes up at once; a
// make that ends (SIGCHLD) writes one too.
#pragma once

// Installs the handlers and opens the pipe; a signal ignored when the
// update starts stays ignored.
// Dies: 71 (EX_OSERR) "pipe()", "fcntl(): %d" or "sigaction()".
void signals_catch(void);

// The pipe's read end, readable once a signal has come; -1 before
// signals_catch.
int signals_fd(void);

// Empties the pipe, once poll has found it readable.
void signals_drain(void);

// Returns the ending signal that has come (the first one), else 0.
int signals_ending(void);

// Returns whether a progress line was asked for since the last call.
bool signals_take_progress(void);

// Ends every running make (SIGTERM, then SIGKILL after two seconds), reaps
// them, and ends the process by signal sig with its default action.
[[noreturn]] void signals_end_by(int sig);
