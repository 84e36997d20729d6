// Platform layer: the few BSD libc calls that glibc lacks, and POSIX option
// scanning on every libc. The only unit that knows which platform it is on.
#pragma once

#include <stddef.h>

#include "support/config.h"

#if !HAVE_GETPROGNAME
// Returns the last component of the name the process was started under.
extern "C" const char *getprogname(void);
#endif

#if !HAVE_MERGESORT
// Sorts nmemb elements of size bytes stably; returns 0, or -1 with errno set.
extern "C" int mergesort(void *base, size_t nmemb, size_t size,
    int (*compar)(const void *, const void *));
#endif

// getopt(3) that stops at the first argument that is not an option, as POSIX
// says, also where the libc's getopt permutes arguments by default.
int getopt_posix(int argc, char *const argv[], const char *optstring);

// Makes the next getopt_posix call start afresh at argv[1].
void getopt_reset(void);

// Returns how many processors the process may run on: those of its
// affinity mask (taskset, cpuset) where the system tells, else those online.
long usable_processors(void);
