/*
 * Feeds small plists through a scratch file to count_license_lists and compares both totals it
 * returns with those in a table.
 */
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "search/result_hints.h"
#include "testlib/testlib.h"

// The lists counted in a plist, and those that hold license files alone.
TEST(LicenseLists, CountsTheListsOfLicenseFilesAlone)
{
	// In the damaged case "no bar here" has no bar and "|x" an empty id, so only ports 1 and 2
	// count: two lists, one license-only.
	struct {
		const char *name;
		std::string plist;
		size_t lists, license_only;
	} cases[] = {
	    {"empty", "", 0, 0},
	    {"relative and absolute",
		"1|share/licenses/a-1/LICENSE\n1|share/licenses/a-1/"
		"catalog.mk\n"
		"2|/usr/local/share/licenses/b-1/BSD\n"
		"3|usr/share/licenses/c-1/COPYING\n",
		3, 3},
	    {"one other file", "1|share/licenses/a-1/LICENSE\n1|bin/a\n", 1, 0},
	    {"other file first", "1|bin/a\n1|share/licenses/a-1/LICENSE\n", 1,
		0},
	    {"only a look-alike",
		"1|xshare/licenses/a/LICENSE\n2|share/licensesx/b\n"
		"3|share/licenses\n",
		3, 0},
	    {"the directory further in",
		"1|lib/xshare/licenses/a/share/licenses/b\n", 1, 1},
	    {"no last newline", "1|bin/a\n2|share/licenses/b-1/LICENSE", 2, 1},
	    {"damaged lines skipped",
		"no bar here\n1|share/licenses/a/L\n|x\n2|bin/b\n", 2, 1},
	};
	scratch_dir dir;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		write_file(dir / "plist", c.plist);
		int fd = open((dir / "plist").c_str(), O_RDONLY);
		// A failed open ends the whole test here, while a wrong total below still lets the later
		// cases run.
		ASSERT_NE(fd, -1);
		license_lists got = count_license_lists(fd, c.plist.size());
		close(fd);
		EXPECT_EQ(got.lists, c.lists);
		EXPECT_EQ(got.license_only, c.license_only);
	}
}
