/*
 * Checks the name and path splitting on tables of examples, then walks out_keywords to see that
 * each code but rawfiles is printable and has a name and a label.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/out_fields.h"

TEST(OutFields, PackageAndVersionSplitAtTheNamesLastDash)
{
	// The edge cases are a name without a dash, one that ends or begins with its dash, and an
	// empty one.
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
	// Covers a trailing slash, a path of just two components, and a single component with and
	// without a leading slash.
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
	// A field added after rawfiles must still be printed.
	for (const auto &keyword : out_keywords) {
		SCOPED_TRACE(std::string(keyword.word));
		EXPECT_EQ(out_field_printable(keyword.code),
		    keyword.code != OUT_RAWFILES);
		// Rawfiles has no label, so the checks below would fail for it.
		if (keyword.code == OUT_RAWFILES)
			continue;
		EXPECT_EQ(out_field_name(keyword.code), keyword.word);
		EXPECT_NE(out_field_label(keyword.code), nullptr);
	}
	// The codes just outside the range on either side must be refused, as the lookups would index
	// past their tables with them.
	EXPECT_FALSE(out_field_printable(0));
	EXPECT_FALSE(out_field_printable(OUT_LAST + 1));
}
