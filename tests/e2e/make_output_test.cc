// The output of the running makes held in memory, in total: once it fills
// its budget, only the make of the port that the writer waits for is read,
// and the other makes wait on their full pipes. The store is the same as
// with room. The test build lowers the budget (TOLVANE_FAULT_BOUND), so
// that a few megabytes reach it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

// a/first, the first port, waits up to 5 s until every other port's make
// has printed its whole list (each writes printed/<port> once its last
// write is taken), then writes how many had into "seen" and prints its one
// file. Every other port prints 32768 lines of 62 bytes, about 2 MB.
static const char OUTPUT_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*)
	d=$2
	n=${d##*/}
	if [ "$n" = first ]; then
		i=0
		while [ $i -lt 250 ] && [ "$(ls '@WORLD@/printed' | wc -l)" -lt 7 ]; do
			sleep 0.02
			i=$((i + 1))
		done
		ls '@WORLD@/printed' | wc -l | tr -d ' ' > '@WORLD@/seen'
		echo bin/first
	else
		yes "share/$n/a-file-name-that-takes-sixty-four-bytes-with-its-new" |
		    head -n 32768
		: > "@WORLD@/printed/$n"
	fi ;;
)sh";

class MakeOutput : public FakeTree {
    protected:
	void SetUp() override
	{
		FakeTree::SetUp();
		write_make(OUTPUT_MAKE);
	}
	// Empties the directory where the makes tell that they are through.
	void clear_printed() const
	{
		std::filesystem::remove_all(world / "printed");
		std::filesystem::create_directories(world / "printed");
	}
};

TEST_F(MakeOutput, BeyondTheBudgetOnlyTheAwaitedMakeIsRead)
{
	std::vector<std::string> lines = {index_line("first-1", "a/first")};
	for (int i = 0; i < 7; i++) {
		std::string n = "p" + std::to_string(i);
		lines.push_back(index_line(n + "-1", "b/" + n));
	}
	index_lines(lines);

	// One at a time: the reference store.
	clear_printed();
	run_result r = update({"-u"}, {{"TOLVANE_JOBS", "1"}});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string index = live("index"), plist = live("plist");
	ASSERT_EQ(split_lines(plist).size(), 1u + 7u * 32768u);

	static const struct {
		const char *what;
		env_list env;
		const char *seen; // lists printed whole while a/first ran
	} cases[] = {
	    // 256 KiB: no other make gets its 2 MB out before a/first ends.
	    {"a budget of 256 KiB",
		{{"TOLVANE_FAULT_BOUND", "make-output:262144"}}, "0\n"},
	    {"the build's budget", {}, "7\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		clear_store_base();
		clear_printed();
		env_list env = c.env;
		env.push_back({"TOLVANE_JOBS", "8"});
		r = update({"-u"}, env);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(read_file(world / "seen"), c.seen);
		EXPECT_TRUE(live("index") == index);
		EXPECT_TRUE(live("plist") == plist);
	}
}

// a/first has two flavors, x (the default) and y, and its INDEX line is
// y's package: the writer waits for y's own make, which is not the
// directory's first call. Every make prints about 2 MB, y's included, so a
// make left unread blocks on its full pipe for good.
static const char FLAVORED_MAKE[] = R"sh(*'-V INDEXFILE'*) echo INDEX-14 ;;
*show-plist*)
	d=$2 f=x
	for a; do case $a in FLAVOR=*) f=${a#FLAVOR=} ;; esac; done
	n=${d##*/}
	case "$*" in *TOLVANE_NAMES=yes*)
		printf '@tolvane pkgname %s-%s-1\n@tolvane flavor %s\n@tolvane flavors x y\n' \
		    "$f" "$n" "$f" ;;
	esac
	yes "share/$n/$f/a-file-name-that-takes-sixty-four-bytes-with-it" |
	    head -n 32768 ;;
)sh";

TEST_F(MakeOutput, BeyondTheBudgetTheAwaitedFlavorsMakeIsRead)
{
	write_make(FLAVORED_MAKE);
	// Two lines at a/first make it a flavored directory; the first one
	// written is y's.
	std::vector<std::string> lines = {index_line("y-first-1", "a/first"),
	    index_line("x-first-1", "a/first")};
	for (int i = 0; i < 7; i++) {
		std::string n = "p" + std::to_string(i);
		lines.push_back(index_line(n + "-1", "b/" + n));
	}
	index_lines(lines);

	run_result r = update({"-u"}, {{"TOLVANE_JOBS", "1"}});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string index = live("index"), plist = live("plist");
	ASSERT_NE(plist.find("|share/first/y/"), std::string::npos);

	clear_store_base();
	r = update({"-u"},
	    {{"TOLVANE_JOBS", "8"},
		{"TOLVANE_FAULT_BOUND", "make-output:262144"}});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(live("index") == index);
	EXPECT_TRUE(live("plist") == plist);
}
