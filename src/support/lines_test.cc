#include <stdio.h>
#include <string.h>
#include <unistd.h>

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
	    testing::ExitedWithCode(74),
	    ": ferror\\(\\): Bad file descriptor\n$");
}

// A finder of the text given as its context; "" finds every line at its
// start.
static const char *
find_text(const char *text, size_t length, const void *context)
{
	const char *wanted = static_cast<const char *>(context);

	return static_cast<const char *>(
	    memmem(text, length, wanted, strlen(wanted)));
}

// What a line cursor gave over the bytes from begin to end of a file
// holding content, read in blocks of block bytes: "H:" before a line found
// (up to a NUL in it), "R:" before the lines of the runs since the last
// such line (where the cursor cuts them into runs is its own business);
// and how the read ended. With stop_at, the reader stops after a found line
// holding it.
struct range_read {
	std::vector<std::string> got;
	read_end how;
};

static range_read
range_found_of(const std::string &content, off_t begin, off_t end, size_t block,
    const char *wanted, const char *stop_at = nullptr)
{
	range_read r;
	FILE *f = tmpfile();
	EXPECT_NE(f, nullptr);
	EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
	EXPECT_EQ(fflush(f), 0);
	byte_source range = {nullptr, fileno(f), begin, end, nullptr};
	line_cursor cursor;
	line_cursor_open(&cursor, &range, block);
	char *bytes;
	size_t length;
	for (;;) {
		line_piece piece = line_cursor_next(&cursor,
		    wanted != nullptr ? find_text : nullptr, wanted, &bytes,
		    &length);
		if (piece == LINES_END)
			break;
		if (piece == LINES_FOUND) {
			EXPECT_EQ(bytes[length], '\0');
			r.got.push_back("H:" + std::string(bytes));
			if (stop_at != nullptr && strstr(bytes, stop_at))
				break;
			continue;
		}
		EXPECT_EQ(bytes[length - 1], '\n');
		if (r.got.empty() || r.got.back().compare(0, 2, "R:") != 0)
			r.got.push_back("R:");
		r.got.back().append(bytes, length);
	}
	r.how = line_cursor_close(&cursor);
	fclose(f);
	return r;
}

// What the cursor gave over the whole of input, in blocks of the usual size.
static std::vector<std::string>
found_of(const std::string &input, const char *wanted)
{
	off_t size = static_cast<off_t>(input.size());
	range_read r = range_found_of(input, 0, size, 64 * 1024, wanted);

	EXPECT_EQ(r.how, READ_DONE);
	return r.got;
}

TEST(LineCursor, FoundLinesAloneAndTheOthersInRuns)
{
	using V = std::vector<std::string>;
	struct {
		const char *name;
		std::string input;
		const char *wanted;
		V got;
	} cases[] = {
	    {"found and not", "a\nxb\nc\nd\nxe\n", "x",
		V {"R:a\n", "H:xb", "R:c\nd\n", "H:xe"}},
	    {"nothing found", "a\nb\n", "x", V {"R:a\nb\n"}},
	    {"no finder", "a\nxb\n", nullptr, V {"R:a\nxb\n"}},
	    {"unterminated last line, found", "a\nbx", "x",
		V {"R:a\n", "H:bx"}},
	    {"unterminated last line, not found", "xa\nb", "x",
		V {"H:xa", "R:b\n"}},
	    {"a NUL does not end a line for the finder",
		std::string("a\0x\nb\n", 6), "x", V {"H:a", "R:b\n"}},
	    {"a find that runs on counts for its first line", "ab\ncd\n",
		"b\nc", V {"H:ab", "R:cd\n"}},
	    {"empty lines", "\n\nx\n", "x", V {"R:\n\n", "H:x"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(found_of(c.input, c.wanted), c.got);
	}
}

TEST(LineCursor, LongLinesAreFoundWhole)
{
	std::string big(200000, 'y');
	std::string input = "a\n" + big + "x\n" + big + "\nb";
	std::vector<std::string> got = found_of(input, "x");
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0], "R:a\n");
	EXPECT_EQ(got[1], "H:" + big + "x");
	EXPECT_EQ(got[2], "R:" + big + "\nb\n");
}

TEST(LineCursor, GivesTheSameForAnyBlock)
{
	// The whole file, in blocks smaller and larger than its lines: the
	// lines found and the runs between them are those of the usual block,
	// and a finder that finds every line gives each line alone.
	const struct {
		std::string input;
		const char *wanted;
	} cases[] = {
	    {"a\nxb\nc\nd\nxe\n", "x"},
	    {"a\nb\n", "x"},
	    {"a\nxb\n", nullptr},
	    {"a\nbx", "x"},
	    {"xa\nb", "x"},
	    {std::string("a\0x\nb\n", 6), "x"},
	    {"ab\ncd\n", "b\nc"},
	    {"\n\nx\n", "x"},
	    {"", "x"},
	    {"a\n" + std::string(5000, 'y') + "x\n" + std::string(3000, 'z')
		    + "\nb",
		"x"},
	};
	for (const auto &c : cases) {
		for (size_t block :
		    {size_t {1}, size_t {2}, size_t {7}, size_t {64 * 1024}}) {
			SCOPED_TRACE(c.input.substr(0, 40) + ", block "
			    + std::to_string(block));
			off_t size = static_cast<off_t>(c.input.size());
			range_read r
			    = range_found_of(c.input, 0, size, block, c.wanted);
			EXPECT_EQ(r.how, READ_DONE);
			EXPECT_EQ(r.got, found_of(c.input, c.wanted));
			r = range_found_of(c.input, 0, size, block, "");
			EXPECT_EQ(r.how, READ_DONE);
			std::vector<std::string> each;
			for (const std::string &line : lines_of(c.input))
				each.push_back("H:" + line);
			EXPECT_EQ(r.got, each);
		}
	}
}

TEST(LineCursor, ReadsItsRangeAloneAndEndsWhereTold)
{
	const std::string text = "1|a\n2|xb\n3|c\n4|xd\n5|e\n";
	using V = std::vector<std::string>;
	const struct {
		const char *name;
		off_t begin, end;
		const char *stop_at;
		V got;
		read_end how;
	} cases[] = {
	    {"a middle range", 4, 17, nullptr,
		V {"H:2|xb", "R:3|c\n", "H:4|xd"}, READ_DONE},
	    {"an empty range", 9, 9, nullptr, V {}, READ_DONE},
	    {"a range ending inside a line", 0, 6, nullptr, V {"R:1|a\n2|\n"},
		READ_DONE},
	    {"stopped at a found line", 0, 22, "xb", V {"R:1|a\n", "H:2|xb"},
		READ_STOPPED},
	    {"a range beyond the file's end", 13, 40, nullptr,
		V {"H:4|xd", "R:5|e\n"}, READ_SHORT},
	};
	for (const auto &c : cases) {
		for (size_t block : {size_t {1}, size_t {5}, size_t {4096}}) {
			SCOPED_TRACE(std::string(c.name) + ", block "
			    + std::to_string(block));
			range_read r = range_found_of(
			    text, c.begin, c.end, block, "x", c.stop_at);
			EXPECT_EQ(r.got, c.got);
			EXPECT_EQ(r.how, c.how);
		}
	}
}

// What line_cursor_line gave over the bytes from begin to end of a file
// holding content, read in blocks of block bytes: "<offset>:<line>" with
// "/cut" for a line cut at a NUL; and how the read ended. The reader stops
// after a line holding stop_at.
static range_read
range_lines_of(const std::string &content, off_t begin, off_t end, size_t block,
    const char *stop_at = nullptr)
{
	range_read r;
	FILE *f = tmpfile();
	EXPECT_NE(f, nullptr);
	EXPECT_EQ(fwrite(content.data(), 1, content.size(), f), content.size());
	EXPECT_EQ(fflush(f), 0);
	byte_source range = {nullptr, fileno(f), begin, end, nullptr};
	line_cursor cursor;
	line_cursor_open(&cursor, &range, block);
	cursor_line line;
	while (line_cursor_line(&cursor, true, &line)) {
		std::string text(line.bytes, line.length);
		// The byte behind the line is the caller's to write.
		line.bytes[line.length] = '\0';
		r.got.push_back(std::to_string(line.offset) + ":" + text
		    + (line.cut ? "/cut" : ""));
		if (stop_at != nullptr
		    && text.find(stop_at) != std::string::npos)
			break;
	}
	r.how = line_cursor_close(&cursor);
	if (r.how == READ_SHORT)
		r.got.push_back("ended at " + std::to_string(cursor.reader.at));
	fclose(f);
	return r;
}

TEST(LineCursorLines, EachLineWithItsPlaceAndWhetherANulCutIt)
{
	using V = std::vector<std::string>;
	const struct {
		const char *name;
		std::string input;
		V got;
	} cases[] = {
	    {"whole lines", "ab\n\ncd\n", V {"0:ab", "3:", "4:cd"}},
	    {"no input", "", V {}},
	    {"an unterminated last line", "ab\ncd", V {"0:ab", "3:cd"}},
	    {"a NUL cuts its line, the next is whole",
		std::string("a\0b\0c\nd\n", 8), V {"0:a/cut", "6:d"}},
	    {"NULs on lines one after the other",
		std::string("a\0\nb\0\nc\n", 8),
		V {"0:a/cut", "3:b/cut", "6:c"}},
	    {"a NUL in the unterminated last line", std::string("a\nb\0c", 5),
		V {"0:a", "2:b/cut"}},
	    {"a line that is a NUL", std::string("\0\nx\n", 4),
		V {"0:/cut", "2:x"}},
	    {"a carriage return is kept", "a\r\n", V {"0:a\r"}},
	};
	for (const auto &c : cases) {
		// Blocks smaller and larger than the lines give the same.
		for (size_t block : {size_t {1}, size_t {3}, size_t {4096}}) {
			SCOPED_TRACE(std::string(c.name) + ", block "
			    + std::to_string(block));
			range_read r = range_lines_of(c.input, 0,
			    static_cast<off_t>(c.input.size()), block);
			EXPECT_EQ(r.got, c.got);
			EXPECT_EQ(r.how, READ_DONE);
		}
	}
}

TEST(LineCursorLines, ReadsItsRangeAloneAndEndsWhereTold)
{
	const std::string text = "1|a\n2|b\n3|c\n";
	using V = std::vector<std::string>;
	const struct {
		const char *name;
		off_t begin, end;
		const char *stop_at;
		V got;
		read_end how;
	} cases[] = {
	    {"a middle range", 4, 8, nullptr, V {"4:2|b"}, READ_DONE},
	    {"an empty range", 8, 8, nullptr, V {}, READ_DONE},
	    {"a range ending inside a line", 0, 6, nullptr, V {"0:1|a", "4:2|"},
		READ_DONE},
	    {"stopped after a line", 0, 12, "2|", V {"0:1|a", "4:2|b"},
		READ_STOPPED},
	    {"a range beyond the file's end", 8, 40, nullptr,
		V {"8:3|c", "ended at 12"}, READ_SHORT},
	};
	for (const auto &c : cases) {
		for (size_t block : {size_t {1}, size_t {5}, size_t {4096}}) {
			SCOPED_TRACE(std::string(c.name) + ", block "
			    + std::to_string(block));
			range_read r = range_lines_of(
			    text, c.begin, c.end, block, c.stop_at);
			EXPECT_EQ(r.got, c.got);
			EXPECT_EQ(r.how, c.how);
		}
	}
}

TEST(LineCursorLines, LongLinesAreGivenWhole)
{
	std::string big(300000, 'x');
	std::string input = "a\n" + big + "\n" + big;
	range_read r = range_lines_of(
	    input, 0, static_cast<off_t>(input.size()), 64 * 1024);
	EXPECT_EQ(r.got,
	    (std::vector<std::string> {"0:a", "2:" + big,
		std::to_string(3 + big.size()) + ":" + big}));
}

// Writes text to the write end of a pipe and closes it when last.
static void
write_pipe(int fd, const std::string &text, bool last)
{
	EXPECT_EQ(write(fd, text.data(), text.size()),
	    static_cast<ssize_t>(text.size()));
	if (last) {
		EXPECT_EQ(close(fd), 0);
	}
}

// The lines the cursor holds, taken without reading.
static std::vector<std::string>
held_lines(line_cursor *cursor)
{
	std::vector<std::string> got;
	cursor_line line;
	while (line_cursor_line(cursor, false, &line))
		got.push_back(std::string(line.bytes, line.length));
	return got;
}

TEST(LineCursorLines, APipeIsReadAsItsBytesCome)
{
	// Each read takes what the pipe holds; the lines it completes are
	// given without another read, which would wait for the writer.
	using V = std::vector<std::string>;
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	byte_source output = {nullptr, fds[0], 0, -1, nullptr};
	line_cursor cursor;
	line_cursor_open(&cursor, &output, 64);
	write_pipe(fds[1], "ab\ncd", false);
	EXPECT_EQ(line_cursor_read(&cursor), 5);
	EXPECT_EQ(held_lines(&cursor), V {"ab"});
	write_pipe(fds[1], "ef\ng\nh", true);
	EXPECT_EQ(line_cursor_read(&cursor), 6);
	EXPECT_EQ(held_lines(&cursor), (V {"cdef", "g"}));
	EXPECT_EQ(line_cursor_read(&cursor), 0);
	EXPECT_EQ(held_lines(&cursor), V {"h"});
	EXPECT_EQ(held_lines(&cursor), V {});
	EXPECT_EQ(line_cursor_close(&cursor), READ_DONE);
	EXPECT_EQ(close(fds[0]), 0);
}
