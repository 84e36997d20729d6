// Fault points: places where the test build can kill the process to show
// what an interruption leaves behind. Only the test configuration compiles
// them in (TOLVANE_FAULT_HOOKS); everywhere else a call is an empty inline
// function and compiles to nothing.
//
// The environment variable TOLVANE_FAULT names the point, optionally with
// the pass to stop at: "port-written" stops at the first pass of that point,
// "port-written:3" at the third. With TOLVANE_FAULT_SIGNAL=STOP the process
// stops there (SIGSTOP) instead of being killed, until it is continued.
//
// A bound on memory can be lowered the same way, so that a test reaches it
// with little data: TOLVANE_FAULT_BOUND=<name>:<bytes>.
#pragma once

#include <stddef.h>

#ifdef TOLVANE_FAULT_HOOKS
// Raises SIGKILL (or SIGSTOP) when TOLVANE_FAULT names point and this is
// the pass it names; otherwise returns.
void fault_point(const char *point);

// Returns the bytes that TOLVANE_FAULT_BOUND gives the bound name, else
// normal.
size_t fault_bound(const char *name, size_t normal);
#else
// Does nothing: this build has no fault points.
inline void
fault_point(const char *)
{
}

// Returns normal: this build's bounds are fixed.
constexpr size_t
fault_bound(const char *, size_t normal)
{
	return normal;
}
#endif
