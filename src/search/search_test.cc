/*
 * Checks how parse_outfields turns a comma-separated list into the codes of opts->field_codes.
 * Good lists are parsed in the test's own process through codes_of and compared slot by slot; bad
 * ones end the process, so they run as death tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search/search.h"

// Parses list and returns the twelve slots.
static std::vector<int>
codes_of(const char *list)
{
	search_options opts {};

	opts.outfields = list;
	// Stale codes from an earlier parse must not survive.
	for (int &code : opts.field_codes)
		code = 99;
	parse_outfields(&opts);
	// Copies the unused slots too, so a 99 left behind the last field fails the comparison.
	return std::vector<int>(
	    opts.field_codes, opts.field_codes + MAX_OUTFIELDS);
}

// Repeated fields each take a slot: "name,name" gives 1, 1 and ten zeros.
TEST(ParseOutfields, StoresTheCodesInListOrder)
{
	struct {
		const char *list;
		std::vector<int> codes;
	} cases[] = {
	    {DEFAULT_OUTFIELDS, {1, 2, 3, 4, 9, 10, 11, 0, 0, 0, 0, 0}},
	    {"name,name", {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"www,cat,rawfiles", {11, 5, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"fdep,edep,pdep", {6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www,rawfiles",
		{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
	    {"path,path,path,path,path,path,path,path,path,path,path,path",
		{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
	    {"pkg,version,origin", {13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
	    {"name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www,origin",
		{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.list);
		EXPECT_EQ(codes_of(c.list), c.codes);
	}
}

// strsep writes a NUL over each comma, so cutting the caller's list itself would leave "name"
// here.
TEST(ParseOutfields, LeavesTheListItWasGivenIntact)
{
	search_options opts {};
	const char list[] = "name,path";

	opts.outfields = list;
	parse_outfields(&opts);
	EXPECT_STREQ(opts.outfields, "name,path");
}

TEST(ParseOutfieldsDeath, RefusesBadLists)
{
	// Fills every slot: a thirteenth token is refused by the count before its name is looked up,
	// so even "x" or an empty one reports too many fields.
	const std::string twelve
	    = "name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www,name";
	struct {
		std::string list;
		const char *message;
	} cases[] = {
	    {"", "Unknown output field: \n"},
	    {"name,,path", "Unknown output field: \n"},
	    {"name,", "Unknown output field: \n"},
	    {"Name", "Unknown output field: Name\n"},
	    {"rawfile", "Unknown output field: rawfile\n"},
	    {"origins", "Unknown output field: origins\n"},
	    {"pkg,version,origin,pkg,version,origin,pkg,version,origin,pkg,"
	     "version,origin,pkg",
		"Too many output fields: pkg,.*,pkg\n"},
	    {twelve + ",x", "Too many output fields: name,path,.*,name,x\n"},
	    {twelve + ",", "Too many output fields: name,path,.*,name,\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.list);
		search_options opts {};
		opts.outfields = c.list.c_str();
		// errx exits with EX_USAGE, 64; the message is a regular expression searched for in the
		// child's stderr.
		EXPECT_EXIT(parse_outfields(&opts), testing::ExitedWithCode(64),
		    c.message);
	}
}
