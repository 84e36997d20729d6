// Runs make as a child and feeds its standard output to a line handler:
// make_start and the calls after it run several children at once, read as
// their output arrives; run_make runs one through them and waits for it.
// make_start_capturing also takes the child's standard error on a pipe of
// its own, whose bytes make_read_errors hands on as they come.
#pragma once

#include <sys/types.h>

#include <stddef.h>

#include "support/lines.h"

// One child started by make_start. Until it is reaped it is on a list of
// live children that make_end_children ends when the process exits, so a
// failing program leaves no child behind.
struct make_child {
	pid_t pid;	// 0 when the program could not be executed
	pid_t parent;	// the process that started it
	int fd;		// read end of its standard output; -1 when closed
	int err_fd;	// read end of its standard error when captured, else -1
	int exec_error; // errno of a failed execution, else 0
	int status;	// wait status, once reaped
	line_cursor out;  // its output read and not yet handed on
	size_t max_bytes; // output allowed; 0 for no bound
	size_t max_lines; // lines allowed; 0 for no bound
	size_t got_bytes; // output read so far
	size_t got_lines; // lines delivered so far
	bool too_long;	  // the output went beyond a bound and was cut off
	make_child *next_live;
};

// Starts program (found through PATH) with argv, its standard output on a
// pipe whose read end is child->fd, and returns 0. When the program cannot be
// executed, no child runs and child->exec_error tells why; make_read then
// reports the end at once and make_fail ends the process.
// Returns -1 with errno set, having started nothing, when the system lacks a
// descriptor or a process right now (EMFILE, ENFILE, EAGAIN, ENOMEM).
// Dies: 71 (EX_OSERR) "pipe()", "close(): %d" or "malloc(): %zu".
int make_start(make_child *child, const char *program, char *const argv[]);

// Like make_start, with the child's standard error on a pipe of its own
// too, whose read end is child->err_fd; make_read_errors reads it.
// Returns and dies as make_start.
int make_start_capturing(
    make_child *child, const char *program, char *const argv[]);

// What make_read_errors hands on: length bytes as they came, not ended by a
// NUL.
typedef void (*bytes_handler)(const char *bytes, size_t length, void *context);

// Reads once from the child's captured standard error (blocking only when
// nothing is there) and hands what came to handler. Returns 1 when it has
// ended, its descriptor closed (at once when it was never captured or is
// closed), else 0.
// Dies: 74 (EX_IOERR) "read()" with the errno text; 71 (EX_OSERR)
// "close(): %d".
int make_read_errors(make_child *child, bytes_handler handler, void *context);

// Returns whether the child's standard output has ended: read to its end,
// cut off or closed.
bool make_output_ended(const make_child *child);

// Returns whether the child has ended, leaving it to be reaped.
bool make_has_ended(const make_child *child);

// Closes the child's captured standard error, whatever it still holds.
// Dies: 71 (EX_OSERR) "close(): %d".
void make_close_errors(make_child *child);

// Reads once from the child's output (blocking only when nothing is there)
// and hands each line completed by it to handler, without its newline and
// cut at a NUL byte. Returns 1 when the output has ended, its unterminated
// last line delivered, else 0. Output beyond the child's max_bytes or
// max_lines (set after make_start) is not delivered: the child is asked to
// end (SIGTERM), its output closed, too_long set and 1 returned.
// Dies: 74 (EX_IOERR) "read()" with the errno text; 71 (EX_OSERR)
// "realloc(): %zu" for a long line.
int make_read(make_child *child, line_handler handler, void *context);

// Closes the child's output (and its standard error, when captured) and
// waits for the child, keeping its status.
// Dies: 71 (EX_OSERR) "close(): %d" or "waitpid()".
void make_reap(make_child *child);

// Like make_reap, without waiting: closes the child's output and returns 1
// once the child has ended and is reaped, 0 while it runs on.
// Dies: 71 (EX_OSERR) "close(): %d" or "waitpid()".
int make_try_reap(make_child *child);

// Returns 1 when the reaped child did not exit with status 0.
int make_failed(const make_child *child);

// Ends the process for the failed child: for a program that could not be
// executed, "execvp(): %s" with the errno text, then the exit message, and
// for one not found a hint naming the make that tolvane needs.
// Dies: 71 (EX_OSERR) "%s: exited on signal %d%s"; n "%s: exited with
// error %d" (69 when it could not be executed).
[[noreturn]] void make_fail(const make_child *child, const char *program);

// Ends the process for a make_start that returned -1.
// Dies: 71 (EX_OSERR) "pipe()" when descriptors ran out, else "fork()", with
// the errno text.
[[noreturn]] void make_start_fail(void);

// Runs program (found through PATH) with argv as one child of make_start,
// hands each line of its standard output to handler, waits for it, and
// returns only when it exited with status 0.
// Dies: as make_start_fail, make_start, make_read, make_reap and make_fail.
void run_make(const char *program, char *const argv[], line_handler handler,
    void *context);

// Asks the child to end (SIGTERM) and closes its output (and its standard
// error, when captured) without waiting; it is reaped when the process
// exits.
void make_stop(make_child *child);

// Ends every live child of this process: SIGTERM, up to two seconds to go,
// then SIGKILL, and reaps them, waiting up to a second more for the killed
// ones. Registered with atexit by make_start.
void make_end_children(void);
