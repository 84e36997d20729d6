#include <gtest/gtest.h>

#include <string>

#include "search/fields.h"

TEST(OutFields, PackageAndVersionSplitAtTheNamesLastDash)
{
	struct {
		const char *name, *pkg, *version;
	} cases[] = {
	    {"sudo-1.9.14p3", "sudo", "1.9.14p3"},
	    {"py311-foo-bar-2.0_1,1", "py311-foo-bar", "2.0_1,1"},
	    {"nodash", "nodash", ""},
	    {"trailing-", "trailing", ""},
	    {"-1.0", "", "1.0"},
	    {"", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(package_of(c.name), c.pkg);
		EXPECT_EQ(version_of_name(c.name), c.version);
	}
}

TEST(OutFields, TheOriginIsThePathsLastTwoComponents)
{
	struct {
		const char *path, *origin;
	} cases[] = {
	    {"/usr/ports/security/sudo", "security/sudo"},
	    {"/home/me/ports/devel/binutils/", "devel/binutils"},
	    {"devel/binutils", "devel/binutils"},
	    {"/sudo", "sudo"},
	    {"sudo", "sudo"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(origin_of_path(c.path), c.origin);
	}
}

TEST(OutFields, EveryCodeButRawfilesHasAValue)
{
	for (int code = 1; code <= OUT_LAST; code++) {
		const field_row *row = out_field_row(code);
		ASSERT_NE(row, nullptr);
		SCOPED_TRACE(row->keyword);
		EXPECT_EQ(out_code_of(row->keyword), code);
		EXPECT_EQ(out_field_printable(code), code != OUT_RAWFILES);
		if (code == OUT_RAWFILES)
			continue;
		EXPECT_EQ(out_field_name(code), row->keyword);
		EXPECT_NE(out_field_label(code), nullptr);
		// Its value is a member's, or made: one of them.
		EXPECT_NE(row->member == nullptr, row->make == nullptr);
		EXPECT_TRUE(!row->flavored || row->make != nullptr);
	}
	EXPECT_FALSE(out_field_printable(0));
	EXPECT_FALSE(out_field_printable(OUT_LAST + 1));
	EXPECT_EQ(out_code_of("prefix"), 0); // an INDEX column, not printed
}
