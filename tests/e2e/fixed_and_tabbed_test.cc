// Fixed-text patterns (-Q) and the one-line-per-port layout (-t), through
// the command line on a small store whose names and files hold the regular
// expressions' special characters.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

// Four ports whose names, comments and files hold "+", "." and "(": a
// pattern read as an expression finds other ports or files than the same
// text read as fixed text.
static const char INDEX[]
    = "1|gcc12-12.2|/usr/ports/lang/gcc12|/usr/local|GNU C++ compiler|"
      "/usr/ports/lang/gcc12/pkg-descr|gerald@FreeBSD.org|lang|"
      "gmake-4.3|libiconv-1.17|https://gcc.gnu.org/|||\n"
      "2|bonnie++-2.0|/usr/ports/benchmarks/bonnie++|/usr/local|"
      "Disk benchmark (C++)|/usr/ports/benchmarks/bonnie++/pkg-descr|"
      "ann@example.org|benchmarks|||https://bonnie.example.org/|||\n"
      "3|bonnie-1.0|/usr/ports/benchmarks/bonnie|/usr/local|"
      "Disk benchmark|/usr/ports/benchmarks/bonnie/pkg-descr|"
      "ann@example.org|benchmarks||bonnie++-2.0|http://b.example.org/|||\n"
      "4|heirloom-1|/usr/ports/textproc/heirloom|/usr/local|Old tools|"
      "/usr/ports/textproc/heirloom/pkg-descr|bob@example.org|textproc|"
      "||http://heirloom.example.org/|||\n";

static const char PLIST[] = "1|bin/g++\n"
			    "1|bin/cc\n"
			    "1|bin/c++\n"
			    "2|sbin/bonnie++\n"
			    "2|share/doc/bonnie++/README\n"
			    "3|sbin/bonnie\n"
			    "4|share/tmac/g\n"
			    "4|share/tmac/G++\n"
			    "4|lib/a.b(1)\n"
			    "4|lib/axb(1)\n";

// A search and the whole of its standard output.
struct output_case {
	std::vector<std::string> args;
	std::string out;
};

class FixedAndTabbed : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";

	void SetUp() override
	{
		clear_store_base();
		write_script(bin + "/make", "echo /usr/ports\n");
		write_file(live_store_dir() + "/index", INDEX);
		write_file(live_store_dir() + "/plist", PLIST);
	}
	void TearDown() override
	{
		clear_store_base();
	}
	run_result run(const std::vector<std::string> &args)
	{
		return run_tolvane(
		    args, {{"TOLVANE_OUTFIELDS", "name"}}, {bin});
	}
	// Runs each search, which must succeed with its output alone.
	void check(const std::vector<output_case> &cases)
	{
		for (const auto &c : cases) {
			SCOPED_TRACE(testing::PrintToString(c.args));
			run_result r = run(c.args);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(r.out, c.out);
			EXPECT_EQ(r.err, "");
		}
	}
};

TEST_F(FixedAndTabbed, FixedFilePatternsAreFoundAsWrittenAndBStaysWhole)
{
	check({
	    // As expressions: "+" repeats, so g++ is the file "g".
	    {{"-b", "g++", "-o", "rawfiles"}, "share/tmac/g\n"},
	    {{"-b", "c++", "-o", "rawfiles"}, "bin/cc\n"},
	    {{"-Q", "-b", "g++", "-o", "rawfiles"}, "bin/g++\n"},
	    {{"-Q", "-b", "c++", "-o", "rawfiles"}, "bin/c++\n"},
	    // -Q applies wherever it stands; -b takes no part of a name.
	    {{"-b", "c++", "-Q", "-o", "rawfiles"}, "bin/c++\n"},
	    {{"-Q", "-b", "++", "-o", "rawfiles"}, ""},
	    {{"-Q", "-b", "bonnie++", "-o", "rawfiles"}, "sbin/bonnie++\n"},
	    // The file case rule is kept: sensitive unless -I.
	    {{"-Q", "-b", "G++", "-o", "rawfiles"}, "share/tmac/G++\n"},
	    {{"-Q", "-I", "-b", "G++", "-o", "rawfiles", "-X"},
		"/usr/ports/lang/gcc12:bin/g++\n"
		"/usr/ports/textproc/heirloom:share/tmac/G++\n"},
	    // -f finds the text anywhere in the file name.
	    {{"-f", "a.b(", "-Q", "-o", "rawfiles"}, "lib/a.b(1)\n"},
	    {{"-Q", "-f", "bonnie++/", "-o", "rawfiles"},
		"share/doc/bonnie++/README\n"},
	    {{"-Q", "-f", "^bin", "-o", "rawfiles"}, ""},
	    {{"-Q", "-f", "", "-p", "gcc12", "-o", "rawfiles"},
		"bin/g++\nbin/cc\nbin/c++\n"},
	});
}

TEST_F(FixedAndTabbed, FixedFieldPatternsKeepTheirCaseRules)
{
	check({
	    {{"-n", "bonnie++"},
		"Port:\tbonnie++-2.0\n\nPort:\tbonnie-1.0\n"
		"\n2 ports\n"},
	    {{"-Q", "-n", "bonnie++"}, "Port:\tbonnie++-2.0\n\n1 ports\n"},
	    {{"-Q", "name=bonnie++"}, "Port:\tbonnie++-2.0\n\n1 ports\n"},
	    {{"-Q", "key=(C++)"}, "Port:\tbonnie++-2.0\n\n1 ports\n"},
	    // Fields ignore case unless -S.
	    {{"-Q", "-i", "(c++)"}, "Port:\tbonnie++-2.0\n\n1 ports\n"},
	    {{"-Q", "-S", "-i", "(c++)"}, "0 ports\n"},
	    {{"-Q", "-R", "bonnie++-"}, "Port:\tbonnie-1.0\n\n1 ports\n"},
	    {{"-Q", "-D", "bonnie++-"}, "Port:\tbonnie-1.0\n\n1 ports\n"},
	    {{"-Q", "-k", "+"},
		"Port:\tgcc12-12.2\n\nPort:\tbonnie++-2.0\n"
		"\nPort:\tbonnie-1.0\n\n3 ports\n"},
	    {{"-Q", "-m", "gerald@freebsd.org"},
		"Port:\tgcc12-12.2\n\n1 ports\n"},
	    {{"-Q", "-c", "text"}, "Port:\theirloom-1\n\n1 ports\n"},
	    {{"-Q", "-w", "https://gcc."}, "Port:\tgcc12-12.2\n\n1 ports\n"},
	    {{"-Q", "-w", "http://b.example"},
		"Port:\tbonnie-1.0\n\n1 ports\n"},
	    {{"-Q", "-p", "/bonnie++"}, "Port:\tbonnie++-2.0\n\n1 ports\n"},
	    {{"-Q", "-n", ""},
		"Port:\tgcc12-12.2\n\nPort:\tbonnie++-2.0\n\n"
		"Port:\tbonnie-1.0\n\nPort:\theirloom-1\n\n"
		"4 ports\n"},
	    // -L: the path is fixed text, the list is the whole list.
	    {{"-Q", "-L", "benchmarks/bonnie++"},
		"sbin/bonnie++\nshare/doc/bonnie++/README\n"},
	});
}

TEST_F(FixedAndTabbed, TabbedLayoutIsTheFieldValuesAlone)
{
	check({
	    {{"-t", "-c", "benchmarks"}, "bonnie++-2.0\nbonnie-1.0\n"},
	    {{"-t", "-o", "name,path,maint", "-n", "heirloom"},
		"heirloom-1\t/usr/ports/textproc/"
		"heirloom\tbob@example.org\n"},
	    // Empty values keep their place; a field listed twice comes
	    // twice; the list order is kept.
	    {{"-t", "-o", "fdep,name,name", "-n", "gcc"},
		"\tgcc12-12.2\tgcc12-12.2\n"},
	    {{"-t", "-o", "rdep,cat", "-n", "bonnie-"},
		"bonnie++-2.0\tbenchmarks\n"},
	    // A file criterion adds no Files line and no summary.
	    {{"-t", "-o", "name", "-b", "README"}, "bonnie++-2.0\n"},
	    {{"-t", "-o", "name", "-f", "nothing"}, ""},
	    {{"-t", "-n", "nothing"}, ""},
	    // The raw layout is the same with -t.
	    {{"-t", "-L", "bonnie$"}, "sbin/bonnie\n"},
	    {{"-t", "-o", "name,rawfiles", "-b", "README"},
		"share/doc/bonnie++/README\n"},
	    {{"-t", "-Q", "-o", "name", "-b", "g++"}, "gcc12-12.2\n"},
	});
}

TEST_F(FixedAndTabbed, RefusalsAreThoseOfEverySearch)
{
	run_result r = run({"-t", "-o", "name,bogus", "-n", "x"});
	EXPECT_EQ(r.status, 64);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "tolvane: Unknown output field: bogus\n");

	r = run({"-Q", "-t", "-o", "rawfiles", "-n", "x"});
	EXPECT_EQ(r.status, 64);
	EXPECT_EQ(
	    r.err, "tolvane: -o rawfiles is specified without -f or -b\n");
}
