#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/port_record.h"
#include "store/store.h"
#include "store/store_fixture.h"
#include "testlib/messages.h"
#include "testlib/testlib.h"

// A record parsed from a copy of line; the copy lives as long as the record.
struct parsed_port {
	std::string text;
	port_record record {};

	explicit parsed_port(const std::string &line)
	    : text(line)
	{
		record.line = text.data();
		parse_index_line(&record);
	}
	parsed_port(const parsed_port &) = delete;
	parsed_port &operator=(const parsed_port &) = delete;
};

TEST(PortRecordParse, SplitsThirteenFieldsIntoMembers)
{
	static const struct {
		const char *line;
		std::vector<std::string> fields;
	} cases[] = {
	    {"n-1.0|/p|/usr/local|a comment|/p/descr|m|cat|b|r|w|e|pa|f",
		{"n-1.0", "/p", "/usr/local", "a comment", "/p/descr", "m",
		    "cat", "b", "r", "w", "e", "pa", "f"}},
	    // Empty fields: adjacent separators and one at the very end.
	    {"n-1.0|/p|||/p/descr|m|cat|||w|e|pa|",
		{"n-1.0", "/p", "", "", "/p/descr", "m", "cat", "", "", "w",
		    "e", "pa", ""}},
	    {"||||||||||||",
		{"", "", "", "", "", "", "", "", "", "", "", "", ""}},
	    // Blanks belong to the fields.
	    {" n | /p |x|y|z|m|c|b|r|w|e|p| f ",
		{" n ", " /p ", "x", "y", "z", "m", "c", "b", "r", "w", "e",
		    "p", " f "}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		parsed_port port(c.line);
		EXPECT_EQ(index_fields(port.record), c.fields);
		// line still starts the text, which now reads as field 1.
		EXPECT_EQ(port.record.line, port.text.data());
		EXPECT_STREQ(port.record.line, c.fields[0].c_str());
	}
}

TEST(PortRecordParse, LeavesIdFilesAndMatchAlone)
{
	std::string text = "n|/p|x|c|d|m|cat|b|r|w|e|pa|f";
	port_record r {};
	r.id = 42;
	r.match = 0x15;
	string_list_init(&r.files, 2);
	string_list_add(&r.files, "kept", 5);
	r.line = text.data();
	parse_index_line(&r);
	EXPECT_EQ(r.id, 42u);
	EXPECT_EQ(r.match, 0x15u);
	ASSERT_EQ(r.files.nstrings, 1u);
	EXPECT_STREQ(r.files.strings[0], "kept");
	string_list_free(&r.files);
}

TEST(PortRecordParse, KeepsALongPathWhole)
{
	// A path cut at 127 characters could name another port's directory.
	for (size_t length : {127, 128, 200, 4000}) {
		SCOPED_TRACE(length);
		std::string path
		    = "/usr/ports/" + std::string(length - 11, 'x');
		parsed_port port(
		    "n|" + path + "|/usr/local|c|d|m|cat|b|r|w|e|pa|f");
		EXPECT_EQ(port.record.path, path);
		EXPECT_STREQ(port.record.prefix, "/usr/local");
	}
}

TEST(PortRecordParseDeathTest, RejectsAnyOtherFieldCount)
{
	static const struct {
		const char *line;
		const char *name;
	} cases[] = {
	    {"n-1.0|/p|x|c|d|m|cat|b|r|w|e|pa|f|extra", "n-1.0"},
	    {"n-1.0|/p|x|c|d|m|cat|b|r|w|e|pa|f|", "n-1.0"},
	    {"n-1.0|/p|x|c|d|m|cat|b|r|w|e|pa", "n-1.0"},
	    {"lonely-2.3", "lonely-2.3"},
	    {"|/p|x|c|d|m|cat|b|r|w|e", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		EXPECT_EXIT(parsed_port port(c.line),
		    testing::ExitedWithCode(65),
		    errx_form(
			std::string("Cannot parse INDEX line for ") + c.name));
	}
}

// A new store in a scratch directory, for the writer's tests.
class PortRecordWrite : public ScratchStore {
    protected:
	void SetUp() override
	{
		ScratchStore::SetUp();
		store_open_new_at(st);
	}

	// Writes the port with the given id, INDEX line and files.
	void write(uint32_t id, const std::string &line,
	    const std::vector<std::string> &files)
	{
		write_port(st, id, line, files);
	}

	// Flushes the new store and returns its index file.
	std::string index()
	{
		fflush(st->index_out);
		return read_file(st->paths.new_index);
	}

	// Flushes the new store and returns its plist file.
	std::string plist()
	{
		fflush(st->plist_out);
		return read_file(st->paths.new_plist);
	}
};

TEST_F(PortRecordWrite, WritesTheExampleByteForByte)
{
	write(7, "n-1.0|/p|/usr/local|a comment|/p/descr|m|cat|b|r|w|e|pa|f",
	    {"a", "b/c"});
	EXPECT_EQ(plist(), "7|a\n7|b/c\n");
	EXPECT_EQ(index(),
	    "7|n-1.0|/p|/usr/local|a comment|/p/descr|m|cat|b|r|w|e|pa|f\n");
}

TEST_F(PortRecordWrite, WritesPortsInTurn)
{
	write(1, "a-1|/a|x|c|d|m|cat|b|r|w|e|pa|f", {"bin/a"});
	// A port without files has no plist line.
	write(2, "b-1|/b|||||||||||", {});
	// Only the first "|" of a plist line separates; the rest is the name.
	write(4294967295u, "c-1|/c|x|c|d|m|cat|b|r|w|e|pa|f", {"a|b", "|"});
	EXPECT_EQ(plist(), "1|bin/a\n4294967295|a|b\n4294967295||\n");
	EXPECT_EQ(index(),
	    "1|a-1|/a|x|c|d|m|cat|b|r|w|e|pa|f\n"
	    "2|b-1|/b|||||||||||\n"
	    "4294967295|c-1|/c|x|c|d|m|cat|b|r|w|e|pa|f\n");
}

TEST_F(PortRecordWrite, RewritesAStoredLineUnchanged)
{
	static const char *const lines[] = {
	    "n-1.0|/p|/usr/local|a comment|/p/descr|m|cat|b|r|w|e|pa|f",
	    "n-1.0|/p|||/p/descr|m|cat|||w|e|pa|",
	};
	std::string expected;
	uint32_t id = 10;
	for (const char *line : lines) {
		write(id, line, {});
		expected += std::to_string(id++) + "|" + line + "\n";
	}
	std::string path = "/usr/ports/" + std::string(189, 'p');
	std::string long_line = "n|" + path + "|x|c|d|m|cat|b|r|w|e|pa|f";
	write(id, long_line, {});
	expected += std::to_string(id) + "|" + long_line + "\n";
	EXPECT_EQ(index(), expected);
}

TEST_F(PortRecordWrite, DiesWhenALineCannotBeWritten)
{
	const std::string line = "n-1.0|/p|x|c|d|m|cat|b|r|w|e|pa|f";
	// A stream open for reading only refuses every write at once.
	EXPECT_EXIT(
	    {
		    st->plist_out = fopen("/dev/null", "r");
		    write(7, line, {"a"});
	    },
	    testing::ExitedWithCode(74),
	    err_form(std::string("fprintf(): ") + st->paths.new_plist));
	EXPECT_EXIT(
	    {
		    st->index_out = fopen("/dev/null", "r");
		    write(7, line, {"a"});
	    },
	    testing::ExitedWithCode(74),
	    err_form(std::string("fprintf(): ") + st->paths.new_index));
}
