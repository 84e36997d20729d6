#include <stdlib.h>
#include <string.h>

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
