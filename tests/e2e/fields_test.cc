// Every output field of the field table, printed by the built tolvane in
// the normal layout, with -t and with -j: a field added to the table is
// printed in each of them, under its label and its name.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/fields.h"
#include "testlib/testlib.h"

// One port with a value of its own in every INDEX column, of a flavor other
// than its port's default.
static const char LINE[]
    = "py311-widget-2.0_1|/usr/ports/devel/py-widget|/usr/local|"
      "Widget maker|/usr/ports/devel/py-widget/pkg-descr|wid@example.org|"
      "devel python|b1-1 b2-2|r1-1|https://widget.example.org/|e1-1|p1-1|"
      "f1-1";

// The values of the fields made from others, which no column holds.
static const std::map<std::string, std::string> MADE = {
    {"pkg", "py311-widget"},
    {"version", "2.0_1"},
    {"origin", "devel/py-widget@py311"},
};

// The text of INDEX column (from 1) of LINE.
static std::string
column_of(int column)
{
	std::string line = LINE;
	size_t from = 0;
	for (int i = 1; i < column; i++)
		from = line.find('|', from) + 1;
	return line.substr(from, line.find('|', from) - from);
}

// value as JSON: a string, or an array of its blank-separated words.
static std::string
json_of(const std::string &value, out_kind kind)
{
	if (kind != OUT_WORDS)
		return "\"" + value + "\"";
	std::string out = "[";
	size_t from = 0;
	while (from < value.size()) {
		size_t end = value.find(' ', from);
		if (end == std::string::npos)
			end = value.size();
		out += (out.size() > 1 ? ",\"" : "\"")
		    + value.substr(from, end - from) + "\"";
		from = end + 1;
	}
	return out + "]";
}

class FieldTable : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";

	void SetUp() override
	{
		clear_store_base();
		write_script(bin + "/make", "echo /usr/ports\n");
		write_file(live_store_dir() + "/index",
		    std::string("1|") + LINE + "\n");
		write_file(live_store_dir() + "/plist", "1|bin/widget\n");
		write_file(live_store_dir() + "/flavors", "1|py311\n");
	}
	void TearDown() override
	{
		clear_store_base();
	}
	run_result run(const std::vector<std::string> &args)
	{
		return run_tolvane(args, {}, {bin});
	}
};

TEST_F(FieldTable, EveryOutputFieldIsPrintedInEveryLayout)
{
	int printable = 0;
	for (int code = 1; code <= OUT_LAST; code++) {
		if (!out_field_printable(code))
			continue;
		printable++;
		const field_row &row = *out_field_row(code);
		const std::string keyword = row.keyword;
		SCOPED_TRACE(keyword);
		std::string value;
		if (row.column != 0) {
			value = column_of(row.column);
		} else {
			auto made = MADE.find(keyword);
			ASSERT_NE(made, MADE.end())
			    << "a made field needs its value in MADE";
			value = made->second;
		}
		ASSERT_FALSE(value.empty());

		run_result normal = run({"-n", "widget", "-o", keyword});
		EXPECT_EQ(normal.status, 0) << normal.err;
		EXPECT_EQ(normal.out,
		    std::string(row.label) + "\t" + value + "\n\n1 ports\n");
		run_result tabbed = run({"-t", "-n", "widget", "-o", keyword});
		EXPECT_EQ(tabbed.out, value + "\n");
		run_result json = run({"-j", "-n", "widget", "-o", keyword});
		EXPECT_EQ(json.out,
		    "{\"" + keyword + "\":" + json_of(value, row.kind) + "}\n");
	}
	EXPECT_EQ(printable, OUT_LAST - 1); // all but rawfiles
}

TEST_F(FieldTable, EveryCriterionSelectsByItsFields)
{
	// Each criterion's letter with a pattern that one of its fields holds
	// selects the port; one that none holds selects nothing.
	for (const field_row *row : criterion_rows) {
		SCOPED_TRACE(row->keyword);
		char *port_record::*member
		    = row->tests[0] != nullptr ? row->tests[0] : row->member;
		int column = 0;
		for (int i = 0; i < INDEX_FIELDS; i++) {
			if (index_members[i] == member)
				column = i + 1;
		}
		ASSERT_NE(column, 0);
		const std::string option = std::string("-") + row->letter;
		run_result found
		    = run({option, "^" + column_of(column) + "$", "-t"});
		EXPECT_EQ(found.out,
		    "py311-widget-2.0_1\t/usr/ports/devel/"
		    "py-widget\tWidget maker\twid@example.org"
		    "\tb1-1 b2-2\tr1-1\thttps://"
		    "widget.example.org/\n")
		    << found.err;
		run_result none = run({option, "^nothing$", "-t"});
		EXPECT_EQ(none.out, "");
		EXPECT_EQ(none.status, 0);
	}
}
