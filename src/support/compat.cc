/*
 * Evens out differences between the BSD and Linux C libraries, the preprocessor picking each body.
 * The sort first checks whether its input is in order, then splits it recursively and merges
 * through one scratch buffer shared by every level. Option scanning keeps its state in the C
 * library, so getopt_reset must run before another argument vector is scanned.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__FreeBSD__)
#include <sys/param.h>
#include <sys/cpuset.h>
#elif defined(__linux__)
#include <sched.h>
#endif

#include "support/compat.h"

long
usable_processors(void)
{
#if defined(__FreeBSD__)
	cpuset_t set;
	CPU_ZERO(&set);
	if (cpuset_getaffinity(
		CPU_LEVEL_WHICH, CPU_WHICH_PID, -1, sizeof(set), &set)
	    == 0)
		return CPU_COUNT(&set);
#elif defined(__linux__)
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		return CPU_COUNT(&set);
#endif
	// Reached when the affinity call fails or the platform has none; this counts online
	// processors, even those the process may not run on.
	return sysconf(_SC_NPROCESSORS_ONLN);
}

#if !HAVE_GETPROGNAME
extern "C" const char *
getprogname(void)
{
	return program_invocation_short_name;
}
#endif

#if !HAVE_MERGESORT
// Merges the sorted runs [lo, mid) and [mid, hi) of base through tmp,
// taking from the left run on ties so that equal elements keep their order.
static void
merge_runs(char *base, char *tmp, size_t lo, size_t mid, size_t hi, size_t size,
    int (*compar)(const void *, const void *))
{
	size_t i = lo, j = mid, k = 0;
	while (i < mid && j < hi) {
		if (compar(base + j * size, base + i * size) < 0) {
			memcpy(tmp + k * size, base + j * size, size);
			j++;
		} else {
			memcpy(tmp + k * size, base + i * size, size);
			i++;
		}
		k++;
	}
	// Only the left run's rest needs copying: a rest of the right run already lies in its final
	// place. Merging 1 4 with 2 9 leaves k at 3, and 9 stays put.
	memcpy(tmp + k * size, base + i * size, (mid - i) * size);
	k += mid - i;
	memcpy(base + lo * size, tmp, k * size);
}

static void
sort_range(char *base, char *tmp, size_t lo, size_t hi, size_t size,
    int (*compar)(const void *, const void *))
{
	if (hi - lo < 2)
		return;
	size_t mid = lo + (hi - lo) / 2;
	sort_range(base, tmp, lo, mid, size, compar);
	sort_range(base, tmp, mid, hi, size, compar);
	// The halves are sorted, so if the left's last element is not above the right's first, the
	// range is in order.
	if (compar(base + (mid - 1) * size, base + mid * size) <= 0)
		return;
	merge_runs(base, tmp, lo, mid, hi, size, compar);
}

extern "C" int
mergesort(void *base, size_t nmemb, size_t size,
    int (*compar)(const void *, const void *))
{
	if (size == 0) {
		errno = EINVAL;
		return -1;
	}
	char *b = static_cast<char *>(base);
	// Stores are written in id order, so the input is usually sorted.
	size_t i = 1;
	while (i < nmemb && compar(b + (i - 1) * size, b + i * size) <= 0)
		i++;
	if (i >= nmemb)
		return 0;
	// Without memory the array is left untouched.
	char *tmp = static_cast<char *>(malloc(nmemb * size));
	if (tmp == nullptr)
		return -1;
	sort_range(b, tmp, 0, nmemb, size, compar);
	free(tmp);
	return 0;
}
#endif

int
getopt_posix(int argc, char *const argv[], const char *optstring)
{
#if HAVE_GNU_GETOPT
	// A leading "+" stops glibc's scan at the first operand.
	static char posix_optstring[256];
	if (posix_optstring[0] == '\0'
	    || strcmp(posix_optstring + 1, optstring) != 0)
		snprintf(
		    posix_optstring, sizeof(posix_optstring), "+%s", optstring);
	return getopt(argc, argv, posix_optstring);
#else
	return getopt(argc, argv, optstring);
#endif
}

void
getopt_reset(void)
{
#if HAVE_OPTRESET
	optreset = 1;
	optind = 1;
#elif HAVE_GNU_GETOPT
	// Zero makes glibc initialise its scan afresh, dropping any position inside grouped options; 1
	// would not.
	optind = 0;
#else
	optind = 1;
#endif
}
