// Fault points: places where the test build can kill the process to show
// what an interruption leaves behind. Only the test configuration compiles
// them in (TOLVANE_FAULT_HOOKS); everywhere else a call is an empty inline
// function and compiles to nothing.
//
// The environment variable TOLVANE_FAULT names the point, optionally with
// the pass to stop at: "port-written" stops at the first pass of that point,
// "port-written:3" at the third. With TOLVANE_FAULT_SIGNAL=STOP the process
// stops there (SIGSTOP) instead of being killed, until it is continued.
#pragma once

#ifdef TOLVANE_FAULT_HOOKS
// Raises SIGKILL (or SIGSTOP) when TOLVANE_FAULT names point and this is
// the pass it names; otherwise returns.
void fault_point(const char *point);
#else
// Does nothing: this build has no fault points.
inline void
fault_point(const char *)
{
}
#endif
