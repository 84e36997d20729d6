/*
 * Checks the platform layer by its effects: tagged records are sorted, the process name is read,
 * an argument list is scanned and the affinity mask is narrowed. The scan position and the mask
 * outlive a call, so the option test resets the first before scanning and the affinity test
 * restores the mask it saved.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/compat.h"
#include "support/threads.h"

#if defined(__linux__)
#include <sched.h>
#endif

struct keyed {
	unsigned key;
	int order;
};

static int
by_key(const void *a, const void *b)
{
	unsigned x = static_cast<const keyed *>(a)->key;
	unsigned y = static_cast<const keyed *>(b)->key;
	return x < y ? -1 : x > y;
}

TEST(Mergesort, SortsStablyWhateverTheInput)
{
	srand(7);
	for (size_t n : {0u, 1u, 2u, 3u, 17u, 1000u, 4099u}) {
		SCOPED_TRACE(n);
		std::vector<keyed> v(n);
		for (size_t i = 0; i < n; i++)
			v[i] = {static_cast<unsigned>(rand() % 10), (int)i};
		// The largest unsigned key catches a comparison made as signed int, where 4294967295 would
		// read as -1 and sort first.
		if (n > 3)
			v[n / 2].key = 4294967295u;
		ASSERT_EQ(mergesort(v.data(), n, sizeof(keyed), by_key), 0);
		for (size_t i = 1; i < n; i++) {
			ASSERT_LE(v[i - 1].key, v[i].key);
			// order holds the starting index, so among equal keys it must still rise; ten random
			// key values make ties plentiful.
			if (v[i - 1].key == v[i].key) {
				ASSERT_LT(v[i - 1].order, v[i].order);
			}
		}
	}
}

TEST(Getprogname, IsTheLastComponentOfTheStartName)
{
	const char *name = getprogname();
	ASSERT_NE(name, nullptr);
	EXPECT_EQ(strchr(name, '/'), nullptr);
	EXPECT_STREQ(name, "support_test");
}

TEST(GetoptPosix, StopsAtTheFirstOperand)
{
	const char *args[] = {"prog", "-a", "key=x", "-b", "y", nullptr};
	std::vector<int> seen;
	getopt_reset();
	int ch;
	while ((ch = getopt_posix(5, const_cast<char **>(args), "ab:")) != -1)
		seen.push_back(ch);
	// 'b' is absent although "-b y" is valid: a getopt that permutes would have gone past "key=x"
	// to reach it.
	EXPECT_EQ(seen, std::vector<int> {'a'});
	EXPECT_EQ(optind, 2);
	EXPECT_STREQ(args[optind], "key=x");
}

// A search pinned to fewer processors (taskset) starts no more threads than
// it may run on.
TEST(UsableProcessors, FollowTheAffinityMask)
{
	long online = sysconf(_SC_NPROCESSORS_ONLN);
	EXPECT_GE(usable_processors(), 1);
	EXPECT_LE(usable_processors(), online);
#if defined(__linux__)
	cpu_set_t all;
	ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
	for (int want : {1, 2}) {
		if (CPU_COUNT(&all) < want)
			continue;
		cpu_set_t some;
		CPU_ZERO(&some);
		// Picks from the allowed processors, as low numbers may be missing: from {2, 3, 5} with
		// want 2, some becomes {2, 3}.
		for (int cpu = 0, n = 0; n < want && cpu < CPU_SETSIZE; cpu++) {
			if (CPU_ISSET(cpu, &all)) {
				CPU_SET(cpu, &some);
				n++;
			}
		}
		ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
		EXPECT_EQ(usable_processors(), want);
		EXPECT_EQ(worker_threads(0), want);
		EXPECT_EQ(worker_threads(5), 5); // asked for: as asked
	}
	ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
#endif
}
