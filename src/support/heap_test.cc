#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "support/heap.h"

TEST(Heap, CountsABlockWhileItIsHeld)
{
	size_t before, held, after;
	const size_t size = size_t {64} << 20;

	ASSERT_TRUE(heap_allocated(&before));
	char *block = static_cast<char *>(malloc(size));
	ASSERT_NE(block, nullptr);
	memset(block, 1, size);
	ASSERT_TRUE(heap_allocated(&held));
	free(block);
	ASSERT_TRUE(heap_allocated(&after));
	EXPECT_GE(held, before + size);
	EXPECT_LT(after, held - size / 2);
}

// Allocates and touches 64 MiB in pieces of 1 MiB, a millisecond apart,
// and frees them.
static void
allocate_64_mib(void *)
{
	std::vector<char *> pieces;
	for (int i = 0; i < 64; i++) {
		char *piece = static_cast<char *>(malloc(size_t {1} << 20));
		memset(piece, 1, size_t {1} << 20);
		pieces.push_back(piece);
		usleep(1000);
	}
	for (char *piece : pieces)
		free(piece);
}

// Ends the process with status 3, saying so.
static void
end_over(const void *)
{
	fprintf(stderr, "over\n");
	_exit(3);
}

TEST(Heap, AWatchEndsTheProcessWhenWhatItRunsAllocatesBeyondTheLimit)
{
	EXPECT_EXIT(heap_watch(size_t {16} << 20, allocate_64_mib, nullptr,
			end_over, nullptr),
	    testing::ExitedWithCode(3), "^over\n$");
	// Within the limit it returns, however long it ran.
	heap_watch(
	    size_t {128} << 20, allocate_64_mib, nullptr, end_over, nullptr);
}
