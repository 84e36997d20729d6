/*
 * Checks the string list through its public calls: how the room grows, that stored bytes are
 * exact, how a cursor behaves at the end, and what a free leaves behind. Two small helpers do the
 * common work, one adding a text with its NUL and one collecting a whole walk into a vector that
 * can be compared.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/string_list.h"

static std::vector<std::string>
walk(const string_list &list)
{
	std::vector<std::string> out;
	list_cursor c;
	list_cursor_init(&c, &list);
	char *s;
	while (list_cursor_next(&c, &s))
		out.push_back(s);
	return out;
}

static void
add(string_list *list, const char *text)
{
	string_list_add(list, text, strlen(text) + 1);
}

TEST(StringList, GrowsByDoublingFromTheChosenCapacity)
{
	// The room doubles only when an add finds the list full: from capacity 2, the third add makes
	// it 4 and the fifth makes it 8, while exactly 2 adds leave it at 2.
	struct {
		size_t capacity;
		size_t adds;
		size_t room;
	} cases[] = {
	    {2, 2, 2},
	    {2, 3, 4},
	    {2, 5, 8},
	    {256, 256, 256},
	    {256, 257, 512},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.capacity << " " << c.adds);
		string_list list;
		string_list_init(&list, c.capacity);
		for (size_t i = 0; i < c.adds; i++)
			add(&list, std::to_string(i).c_str());
		EXPECT_EQ(list.room, c.room);
		EXPECT_EQ(list.nstrings, c.adds);
		std::vector<std::string> got = walk(list);
		ASSERT_EQ(got.size(), c.adds);
		EXPECT_EQ(got.back(), std::to_string(c.adds - 1));
		string_list_free(&list);
	}
}

TEST(StringList, StoresExactlyTheGivenBytes)
{
	string_list list;
	string_list_init(&list, 1);
	add(&list, "");
	// The size 4 counts a, the inner NUL, b and the literal's closing NUL; a copy that stopped at
	// the first NUL would lose the b.
	string_list_add(&list, "a\0b", 4);
	EXPECT_EQ(list.strings[0][0], '\0');
	EXPECT_EQ(memcmp(list.strings[1], "a\0b", 4), 0);
	string_list_free(&list);
}

TEST(StringList, CursorOnEmptyListLeavesTextAlone)
{
	string_list list;
	string_list_init(&list, 2);
	list_cursor c;
	list_cursor_init(&c, &list);
	char sentinel[] = "untouched";
	char *text = sentinel;
	EXPECT_EQ(list_cursor_next(&c, &text), 0);
	EXPECT_EQ(text, sentinel);
	string_list_free(&list);
}

TEST(StringList, CursorYieldsStringsAddedAfterItReachedTheEnd)
{
	string_list list;
	string_list_init(&list, 1);
	add(&list, "a");
	list_cursor c;
	list_cursor_init(&c, &list);
	char *text;
	ASSERT_EQ(list_cursor_next(&c, &text), 1);
	// Reaching the end leaves the position at 1, so the string added next, at index 1, is the one
	// yielded.
	EXPECT_EQ(list_cursor_next(&c, &text), 0);
	add(&list, "b"); // grows the array under the cursor
	ASSERT_EQ(list_cursor_next(&c, &text), 1);
	EXPECT_STREQ(text, "b");
	string_list_free(&list);
}

TEST(StringList, FreeLeavesAnEmptyListThatCanBeInitialisedAgain)
{
	string_list list;
	string_list_init(&list, 2);
	add(&list, "x");
	string_list_free(&list);
	EXPECT_EQ(list.strings, nullptr);
	EXPECT_EQ(list.room, 0u);
	EXPECT_EQ(list.nstrings, 0u);
	EXPECT_TRUE(walk(list).empty());
	string_list_init(&list, 2);
	add(&list, "y");
	EXPECT_EQ(walk(list), std::vector<std::string> {"y"});
	string_list_free(&list);
}
