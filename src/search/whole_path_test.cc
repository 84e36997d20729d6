#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "pattern/literal.h"
#include "search/whole_path.h"

TEST(WholePathPattern, MatchesThePathAndTheTailsAPrefixCanMake)
{
	struct {
		const char *path, *pattern;
	} cases[] = {
	    {"/usr/local/bin/sudo",
		"^(/usr/local/bin/|usr/local/bin/|local/bin/|bin/)?sudo$"},
	    {"/sudo", "^(/)?sudo$"},
	    {"/usr/local/lib/libc++.so.1",
		"^(/usr/local/lib/|usr/local/lib/|local/lib/|lib/)?"
		"libc\\+\\+\\.so\\.1$"},
	    {"/a//b", "^(/a//|a//|/)?b$"},
	    {"bin/sudo", "^bin/sudo$"},
	    {"a|b (c)", "^a\\|b \\(c\\)$"},
	    {"", "^$"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		char *pattern = whole_path_pattern(c.path);
		EXPECT_STREQ(pattern, c.pattern);
		free(pattern);
	}
}

TEST(WholePathNames, AnAbsolutePathIsTheEntryOrThePrefixAndTheEntry)
{
	struct {
		const char *entry, *prefix, *path;
		bool icase, names;
	} cases[] = {
	    {"bin/sudo", "/usr/local", "/usr/local/bin/sudo", false, true},
	    {"bin/sudo", "/usr/local/", "/usr/local/bin/sudo", false, true},
	    {"bin/sudo", "/opt", "/usr/local/bin/sudo", false, false},
	    {"local/bin/sudo", "/usr", "/usr/local/bin/sudo", false, true},
	    {"/usr/local/bin/sudo", "/opt", "/usr/local/bin/sudo", false, true},
	    {"/usr/local/bin/sudo", "/usr/local", "/usr/local/bin/sudox", false,
		false},
	    // An absolute entry is never joined to the prefix.
	    {"/bin/sudo", "/usr/local", "/usr/local/bin/sudo", false, false},
	    {"etc/rc", "/", "/etc/rc", false, true},
	    {"bin/sudo", "", "/bin/sudo", false, true},
	    // A relative path is the entry alone.
	    {"bin/sudo", "/usr/local", "bin/sudo", false, true},
	    {"bin/sudo", "/usr/local", "local/bin/sudo", false, false},
	    {"Bin/SUDO", "/USR/local", "/usr/local/bin/sudo", false, false},
	    {"Bin/SUDO", "/USR/local", "/usr/local/bin/sudo", true, true},
	    {"BIN/sudo", "/usr/local", "bin/sudo", true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.entry) + " " + c.prefix + " "
		    + c.path + (c.icase ? " -I" : ""));
		EXPECT_EQ(whole_path_names(c.entry, c.prefix, c.path, c.icase),
		    c.names);
	}
}

TEST(WholePathPattern, ItsFixedTextIsThePathsLastComponent)
{
	// The scan's finder looks for it, and the pattern decides only the
	// lines that hold it.
	struct {
		const char *path, *text;
	} cases[] = {
	    {"/usr/local/bin/sudo", "sudo"},
	    {"/usr/local/lib/libc++.so.1", "libc++.so.1"},
	    {"bin/sudo", "bin/sudo"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		char *pattern = whole_path_pattern(c.path);
		fixed_text text;
		fixed_text_extract(&text, pattern, 0);
		EXPECT_EQ(std::string(text.bytes, text.length), c.text);
		free(pattern);
	}
}

TEST(WholePathPattern, APathOfManyDirectoriesGivesAPatternOfItsOwnSize)
{
	// The tails of 3,000 directories would be 9 MB of pattern, refused
	// as too large to compile; the last component alone is found, and
	// whole_path_keep checks the whole path.
	std::string path;
	for (int i = 0; i < 3000; i++)
		path += "/a";
	path += "/su+do";
	char *pattern = whole_path_pattern(path);
	EXPECT_STREQ(pattern, "(^|/)su\\+do$");
	free(pattern);
}
