#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/lines.h"

static void
collect(char *line, void *context)
{
	static_cast<std::vector<std::string> *>(context)->push_back(line);
}

static std::vector<std::string>
lines_of(const std::string &input)
{
	std::vector<std::string> got;
	// fmemopen on an empty buffer is not portable; an empty input is a
	// stream at its end.
	std::string copy = input.empty() ? std::string(1, '\0') : input;
	FILE *f = fmemopen(copy.data(), input.size() ? input.size() : 1, "r");
	if (input.empty())
		fgetc(f);
	read_lines(f, collect, &got);
	fclose(f);
	return got;
}

TEST(ReadLines, DeliversEachLineWithoutItsNewline)
{
	using V = std::vector<std::string>;
	struct {
		const char *name;
		std::string input;
		V lines;
	} cases[] = {
	    {"no input", "", V {}},
	    {"three lines, empty middle", "a\n\nc\n", V {"a", "", "c"}},
	    {"carriage return kept", "a\r\nb\n", V {"a\r", "b"}},
	    {"only newlines", "\n\n", V {"", ""}},
	    {"pipes untouched", "1|a|b\n", V {"1|a|b"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(lines_of(c.input), c.lines);
	}
}

TEST(ReadLines, UnterminatedLastLineIsDelivered)
{
	EXPECT_EQ(lines_of("first\nsecond"),
	    (std::vector<std::string> {"first", "second"}));
	EXPECT_EQ(lines_of("only"), std::vector<std::string> {"only"});
}

TEST(ReadLines, NulByteCutsItsLineButNotTheNext)
{
	std::string input("ab\0cd\nef\n\0\nlast\0", 16);
	EXPECT_EQ(lines_of(input),
	    (std::vector<std::string> {"ab", "ef", "", "last"}));
}

TEST(ReadLines, LongLinesAreDeliveredWhole)
{
	for (size_t len : {1022u, 1023u, 65534u, 65535u, 65536u, 300000u}) {
		SCOPED_TRACE(len);
		std::string big(len, 'x');
		big[len - 1] = 'y';
		auto got = lines_of(big + "\nshort\n" + big);
		ASSERT_EQ(got.size(), 3u);
		EXPECT_EQ(got[0], big);
		EXPECT_EQ(got[1], "short");
		EXPECT_EQ(got[2], big);
	}
}

TEST(ReadLines, HandlerMayRewriteItsLine)
{
	std::vector<std::string> got;
	std::string input = "1|a\n2|b\n";
	FILE *f = fmemopen(input.data(), input.size(), "r");
	read_lines(
	    f,
	    [](char *line, void *ctx) {
		    *strchr(line, '|') = '\0';
		    static_cast<std::vector<std::string> *>(ctx)->push_back(
			line);
	    },
	    &got);
	fclose(f);
	EXPECT_EQ(got, (std::vector<std::string> {"1", "2"}));
}

TEST(ReadLinesDeath, ReadErrorEndsWith74)
{
	// A stream opened for writing only sets its error flag on read.
	EXPECT_EXIT(
	    {
		    FILE *f = fopen("/dev/null", "w");
		    std::vector<std::string> got;
		    read_lines(f, collect, &got);
	    },
	    testing::ExitedWithCode(74), ": ferror\\(\\)\n$");
}
