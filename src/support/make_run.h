// Runs make as a child and feeds its standard output to a line handler.
#pragma once

#include "support/lines.h"

// Runs program (found through PATH) with argv, hands each line of its
// standard output to handler, waits for it, and returns only when it exited
// with status 0.
// Dies: 71 (EX_OSERR) "pipe()", "fork()", "close(): %d", "fdopen(): %d",
// "fclose()", "waitpid()", or "%s: exited on signal %d%s";
// n "%s: exited with error %d" when it exits with status n (69 when it
// cannot be executed).
void run_make(const char *program, char *const argv[], line_handler handler,
    void *context);
