// Searches from the command line to the printed result, on small stores the
// tests write themselves: every criterion and the fields it looks at, the
// case rules, both output layouts, -L, the output field list, and the
// refusals of a missing store, a damaged store and bad patterns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

// Four ports. Each dependency list holds words found nowhere else, so a
// match tells which field it came from; delta installs no files.
static const char FIXTURE_INDEX[]
    = "1|alpha-1.0|/usr/ports/editors/alpha|/usr/local|Text editor ALPHA|"
      "/usr/ports/editors/alpha/pkg-descr|ann@example.org|editors textproc|"
      "gmake-4.3|libiconv-1.17|https://alpha.example.org/|xz-5.4|patch-2.7|"
      "curl-8.0\n"
      "2|beta-2.1|/usr/ports/devel/beta|/usr/local|Build helper|"
      "/usr/ports/devel/beta/pkg-descr|bob@example.org|devel python|"
      "python-3.9|alpha-1.0|https://beta.example.org/|||\n"
      "3|gamma-0.5|/usr/ports/www/gamma|/usr/local|Web server|"
      "/usr/ports/www/gamma/pkg-descr|ann@example.org|www|cmake-3.26|"
      "beta-2.1|https://gamma.example.org/|unzip-6.0||wget-1.21\n"
      "4|delta-9|/usr/ports/misc/delta|/usr/local|Empty meta port|"
      "/usr/ports/misc/delta/pkg-descr|carl@example.org|misc|||"
      "https://delta.example.org/|||\n";

// The number before the first bar is the id that opens the port's line in FIXTURE_INDEX. Port 4,
// delta, has no line here. README stands in both alpha and gamma, which gives the two-port
// results, and the last name holds a bar of its own, so a reader that split at the last bar would
// get it wrong.
static const char FIXTURE_PLIST[] = "1|bin/alpha\n"
				    "1|share/alpha/README\n"
				    "1|man/man1/alpha.1.gz\n"
				    "2|bin/beta\n"
				    "2|lib/python3.9/beta/__init__.py\n"
				    "3|sbin/gamma\n"
				    "3|etc/gamma.conf.sample\n"
				    "3|share/doc/gamma/README\n"
				    "3|share/doc/gamma/a|b.txt\n";

// The default layout's block of each fixture port, without its files line
// and the empty line.
static const std::string ALPHA_FIELDS = "Port:\talpha-1.0\n"
					"Path:\t/usr/ports/editors/alpha\n"
					"Info:\tText editor ALPHA\n"
					"Maint:\tann@example.org\n"
					"B-deps:\tgmake-4.3\n"
					"R-deps:\tlibiconv-1.17\n"
					"WWW:\thttps://alpha.example.org/\n";
static const std::string GAMMA_FIELDS = "Port:\tgamma-0.5\n"
					"Path:\t/usr/ports/www/gamma\n"
					"Info:\tWeb server\n"
					"Maint:\tann@example.org\n"
					"B-deps:\tcmake-3.26\n"
					"R-deps:\tbeta-2.1\n"
					"WWW:\thttps://gamma.example.org/\n";

// What one run is expected to give.
struct search_case {
	// The arguments after the program's name, handed over as they stand with no shell between, so
	// patterns such as "a[|]b" need no quoting.
	std::vector<std::string> args;
	// An empty list leaves TOLVANE_OUTFIELDS unset by the case, which is how the default field
	// list comes to be tested.
	env_list env;
	int status;
	std::string out;
	// Compared whole, like out, so a case that expects "" also fails on a stray warning.
	std::string err;
};

// The output of a name-only search: a Port line and an empty line per port,
// then the summary.
static std::string
ports_named(const std::vector<std::string> &names)
{
	// The caller lists the names in ascending id order, since the text is compared whole. The
	// summary has no singular: one name gives "1 ports", none gives "0 ports" alone. It does not
	// fit searches with a file criterion, which add a Files line and a file count.
	std::string out;
	for (const auto &n : names)
		out += "Port:\t" + n + "\n\n";
	return out + std::to_string(names.size()) + " ports\n";
}

// Cuts a port's block to its Port line, so that a case shows which ports were selected and little
// else. A file criterion still adds its Files line, and an -o in the arguments wins over it.
static const env_list NAME_ONLY = {{"TOLVANE_OUTFIELDS", "name"}};

// The path as the program's messages print it, for the expected text of a damaged plist.
static std::string
live_plist()
{
	return live_store_dir() + "/plist";
}

// Gives each test an empty store base and a stand-alone make. A test first writes the store as
// plain index and plist text, without running an update, then hands its cases to check(), which
// runs the program once per case through run(). The searches of one check() share the store, so
// they count on a search leaving it as it was.
class SearchFixture : public testing::Test {
    protected:
	// Must stay declared before bin: members are initialized in the order of their declaration,
	// and bin's initializer reads world.
	scratch_dir world;
	std::string bin = world / "bin";

	void SetUp() override
	{
		// Cleared here as well as in TearDown, since a run that was killed may have left a store
		// behind, and MissingStoreIsReportedFirst needs there to be none.
		clear_store_base();
		// This make answers "/usr/ports" to whatever it is asked, the same root that the paths in
		// the fixture index have, so the results do not hang on a ports tree of the machine.
		write_script(bin + "/make", "echo /usr/ports\n");
	}
	void TearDown() override
	{
		clear_store_base();
	}
	// Writes the index and the plist but no search index, so the file searches of these tests take
	// the whole scan. A second call in the same test replaces both files, which lets a loop try
	// one store after another.
	static void write_store(
	    const std::string &index, const std::string &plist)
	{
		write_file(live_store_dir() + "/index", index);
		write_file(live_store_dir() + "/plist", plist);
	}
	static void write_fixture()
	{
		write_store(FIXTURE_INDEX, FIXTURE_PLIST);
	}
	// The bin directory goes along with every run so that the script written by SetUp serves as
	// make.
	run_result run(
	    const std::vector<std::string> &args, const env_list &env = {})
	{
		return run_tolvane(args, env, {bin});
	}
	// Uses EXPECT rather than ASSERT so that one failing case does not hide those after it.
	void check(const std::vector<search_case> &cases)
	{
		for (const auto &c : cases) {
			// The three comparisons below carry no label of their own; the trace adds the case's
			// arguments to a failure and ends with the loop's turn.
			SCOPED_TRACE(testing::PrintToString(c.args));
			run_result r = run(c.args, c.env);
			EXPECT_EQ(r.status, c.status);
			EXPECT_EQ(r.out, c.out);
			EXPECT_EQ(r.err, c.err);
		}
	}
};

// These classes add nothing to the fixture. TEST_F takes the suite's name from its class, so they
// sort the tests into suites that can be picked with a gtest filter.
class SearchCriteria : public SearchFixture { };
class SearchCase : public SearchFixture { };
class SearchLayout : public SearchFixture { };
class SearchRaw : public SearchFixture { };
class SearchList : public SearchFixture { };
class SearchOutfields : public SearchFixture { };
class SearchStore : public SearchFixture { };
class SearchPatterns : public SearchFixture { };

// Several words stand in more than one field, so a mixed-up field shows: "-R alpha" must give
// beta, whose run dependency is alpha-1.0, and not alpha itself. The pattern "." matches a field
// that is not empty, so "-P ." gives alpha alone, the one port with a patch dependency. Patterns
// are not anchored: "-B make" finds both gmake-4.3 and cmake-3.26.
TEST_F(SearchCriteria, EachFieldCriterionTestsItsOwnField)
{
	write_fixture();
	check({
	    {{"-n", "^gamma-"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-n", "a"}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "beta-2.1", "gamma-0.5", "delta-9"}),
		""},
	    {{"name=beta"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-p", "devel"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-p", "^/usr/ports/www/"}, NAME_ONLY, 0,
		ports_named({"gamma-0.5"}), ""},
	    {{"-i", "server"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-m", "ann"}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "gamma-0.5"}), ""},
	    {{"-m", "^bob@"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-c", "python"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-c", "textproc"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    {{"-F", "wget"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-F", "."}, NAME_ONLY, 0, ports_named({"alpha-1.0", "gamma-0.5"}),
		""},
	    {{"-E", "unzip"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-E", "."}, NAME_ONLY, 0, ports_named({"alpha-1.0", "gamma-0.5"}),
		""},
	    {{"-P", "patch"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    {{"-P", "."}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    {{"-B", "cmake"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-B", "make"}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "gamma-0.5"}), ""},
	    {{"-R", "beta"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-R", "alpha"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-w", "delta"}, NAME_ONLY, 0, ports_named({"delta-9"}), ""},
	    {{"-w", "^https://(alpha|beta)\\."}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "beta-2.1"}), ""},
	});
}

// One matching field is enough. An anchor applies to a field by itself and not to the joined line:
// "^beta" finds gamma because its run dependency list starts with beta-2.1.
TEST_F(SearchCriteria, KeyLooksAtNameCommentAndTheFiveDependencyLists)
{
	write_fixture();
	check({
	    {{"-k", "^delta"}, NAME_ONLY, 0, ports_named({"delta-9"}), ""},
	    {{"-k", "server"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-k", "curl"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    {{"-k", "unzip"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-k", "patch"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    {{"-k", "cmake"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	    {{"-k", "libiconv"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	    // beta by its name, gamma by its run dependency.
	    {{"-k", "^beta"}, NAME_ONLY, 0,
		ports_named({"beta-2.1", "gamma-0.5"}), ""},
	    {{"key=wget"}, NAME_ONLY, 0, ports_named({"gamma-0.5"}), ""},
	});
}

// The patterns do occur in the fixture, in the fields -k must pass over: "https" is in the WWW
// field of all four ports, "textproc" in alpha's categories. Looking at one field too many would
// therefore turn "0 ports" into a match.
TEST_F(SearchCriteria, KeyIgnoresMaintainerCategoriesPathAndWww)
{
	write_fixture();
	check({
	    {{"-k", "ann@"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-k", "textproc"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-k", "/usr/ports"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-k", "https"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-k", "example"}, NAME_ONLY, 0, "0 ports\n", ""},
	});
}

// "python" reaches beta through its build list and "alpha" reaches it through its run list, while
// alpha's own name does not count. With ".", delta falls out because both of its lists are empty.
TEST_F(SearchCriteria, DepLooksAtBuildAndRunDependenciesOnly)
{
	write_fixture();
	check({
	    {{"-D", "python"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-D", "alpha"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	    {{"-D", "libiconv|cmake"}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "gamma-0.5"}), ""},
	    {{"-D", "."}, NAME_ONLY, 0,
		ports_named({"alpha-1.0", "beta-2.1", "gamma-0.5"}), ""},
	    // Fetch, extract and patch dependencies.
	    {{"-D", "curl|wget|xz|unzip|patch"}, NAME_ONLY, 0, "0 ports\n", ""},
	});
}

// -b asks for the whole last part of the path: "gamma" takes sbin/gamma but neither
// etc/gamma.conf.sample nor the files below share/doc/gamma. "^3" would match gamma's four lines
// if the id were part of the tested text.
TEST_F(SearchCriteria, FilePatternTestsTheFileNameAfterTheFirstBar)
{
	write_fixture();
	check({
	    {{"-f", "^sbin/"}, NAME_ONLY, 0,
		"Port:\tgamma-0.5\nFiles:\tsbin/gamma\n\n1 ports, 1 files\n",
		""},
	    // The id in front is not part of the name.
	    {{"-f", "^3"}, NAME_ONLY, 0, "0 ports, 0 files\n", ""},
	    // Later bars belong to the name.
	    {{"-f", "a[|]b"}, NAME_ONLY, 0,
		"Port:\tgamma-0.5\nFiles:\tshare/doc/gamma/a|b.txt\n\n"
		"1 ports, 1 files\n",
		""},
	    {{"-b", "gamma"}, NAME_ONLY, 0,
		"Port:\tgamma-0.5\nFiles:\tsbin/gamma\n\n1 ports, 1 files\n",
		""},
	    {{"-b", "README"}, NAME_ONLY, 0,
		"Port:\talpha-1.0\nFiles:\tshare/alpha/README\n\n"
		"Port:\tgamma-0.5\nFiles:\tshare/doc/gamma/README\n\n"
		"2 ports, 2 files\n",
		""},
	});
}

// In the case with three criteria, "-n a" holds for all four ports, "-D a" drops delta, whose
// lists are empty, and keeps alpha through gmake-4.3; the WWW pattern then drops alpha, which
// leaves beta and gamma.
TEST_F(SearchCriteria, APortMustMeetEveryCriterion)
{
	write_fixture();
	check({
	    {{"-m", "ann", "-c", "www"}, NAME_ONLY, 0,
		ports_named({"gamma-0.5"}), ""},
	    {{"-m", "ann", "-c", "devel"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-n", "a", "-D", "a", "-w", "beta|gamma"}, NAME_ONLY, 0,
		ports_named({"beta-2.1", "gamma-0.5"}), ""},
	    {{"-m", "ann", "-b", "README"}, NAME_ONLY, 0,
		"Port:\talpha-1.0\nFiles:\tshare/alpha/README\n\n"
		"Port:\tgamma-0.5\nFiles:\tshare/doc/gamma/README\n\n"
		"2 ports, 2 files\n",
		""},
	    // alpha and gamma own a README but fail the name; their files
	    // are not counted.
	    {{"-n", "beta", "-b", "README"}, NAME_ONLY, 0, "0 ports, 0 files\n",
		""},
	    // beta meets the name but owns no matching file.
	    {{"-n", "beta", "-f", "gamma"}, NAME_ONLY, 0, "0 ports, 0 files\n",
		""},
	});
}

// The two switches work in opposite directions: fields ignore case until -S is given, the file
// pattern minds case until -I is given. "-S -i ALPHA" still matches because alpha's comment has
// the word in capitals, whereas its name has it in small letters.
TEST_F(SearchCase, FieldsIgnoreCaseUnlessSAndFilesOnlyWithI)
{
	write_fixture();
	std::string alpha = ports_named({"alpha-1.0"});
	std::string alpha_file
	    = "Port:\talpha-1.0\nFiles:\tbin/alpha\n\n1 ports, 1 files\n";
	check({
	    {{"-n", "ALPHA"}, NAME_ONLY, 0, alpha, ""},
	    {{"-i", "text EDITOR"}, NAME_ONLY, 0, alpha, ""},
	    {{"-S", "-n", "ALPHA"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-S", "-n", "alpha"}, NAME_ONLY, 0, alpha, ""},
	    {{"-S", "-i", "ALPHA"}, NAME_ONLY, 0, alpha, ""},
	    // -I does not touch the field patterns.
	    {{"-I", "-S", "-n", "ALPHA"}, NAME_ONLY, 0, "0 ports\n", ""},
	    {{"-f", "BIN/ALPHA"}, NAME_ONLY, 0, "0 ports, 0 files\n", ""},
	    // -S does not touch the file pattern.
	    {{"-S", "-f", "BIN/ALPHA"}, NAME_ONLY, 0, "0 ports, 0 files\n", ""},
	    {{"-I", "-f", "BIN/ALPHA"}, NAME_ONLY, 0, alpha_file, ""},
	    {{"-I", "-n", "ALPHA", "-f", "BIN/ALPHA"}, NAME_ONLY, 0, alpha_file,
		""},
	    {{"-f", "bin/alpha"}, NAME_ONLY, 0, alpha_file, ""},
	});
}

// Fixes the spacing too: a port's block ends with one empty line, the summary follows without
// another, and the Files line comes last in the block, present when a file criterion was given.
TEST_F(SearchLayout, DefaultFieldsByteForByte)
{
	write_fixture();
	check({
	    {{"-m", "ann"}, {}, 0,
		ALPHA_FIELDS + "\n" + GAMMA_FIELDS + "\n" + "2 ports\n", ""},
	    {{"-b", "README"}, {}, 0,
		ALPHA_FIELDS + "Files:\tshare/alpha/README\n\n" + GAMMA_FIELDS
		    + "Files:\tshare/doc/gamma/README\n\n2 ports, 2 files\n",
		""},
	    // Files are joined with ", " in plist order.
	    {{"-p", "alpha", "-f", "."}, {}, 0,
		ALPHA_FIELDS
		    + "Files:\tbin/alpha, share/alpha/README, "
		      "man/man1/alpha.1.gz\n\n1 ports, 3 files\n",
		""},
	});
}

// Lines follow the order of the -o list, not a fixed one, and a field named twice is printed
// twice. An empty value keeps its label and tab, so beta's missing fetch dependencies give
// "F-deps:\t" and a newline.
TEST_F(SearchLayout, EveryFieldWithItsLabelEmptyValuesIncluded)
{
	write_fixture();
	check({
	    {{"-o", "name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www",
		 "-n", "beta"},
		{}, 0,
		"Port:\tbeta-2.1\n"
		"Path:\t/usr/ports/devel/beta\n"
		"Info:\tBuild helper\n"
		"Maint:\tbob@example.org\n"
		"Index:\tdevel python\n"
		"F-deps:\t\n"
		"E-deps:\t\n"
		"P-deps:\t\n"
		"B-deps:\tpython-3.9\n"
		"R-deps:\talpha-1.0\n"
		"WWW:\thttps://beta.example.org/\n"
		"\n"
		"1 ports\n",
		""},
	    {{"-o", "www,fdep,edep,pdep,cat", "-n", "alpha"}, {}, 0,
		"WWW:\thttps://alpha.example.org/\n"
		"F-deps:\tcurl-8.0\n"
		"E-deps:\txz-5.4\n"
		"P-deps:\tpatch-2.7\n"
		"Index:\teditors textproc\n"
		"\n"
		"1 ports\n",
		""},
	    {{"-o", "name,name", "-n", "delta"}, {}, 0,
		"Port:\tdelta-9\nPort:\tdelta-9\n\n1 ports\n", ""},
	    // -o wins over the environment.
	    {{"-o", "path", "-n", "delta"}, NAME_ONLY, 0,
		"Path:\t/usr/ports/misc/delta\n\n1 ports\n", ""},
	});
}

// Finding nothing is no error here: the status is 0. The summary counts files as soon as a file
// criterion was given, even if the name matched and the files did not.
TEST_F(SearchLayout, NothingMatchedPrintsTheSummaryAlone)
{
	write_fixture();
	check({
	    {{"-n", "nosuchport"}, {}, 0, "0 ports\n", ""},
	    {{"-f", "nosuchfile"}, {}, 0, "0 ports, 0 files\n", ""},
	    {{"-n", "alpha", "-f", "nosuchfile"}, {}, 0, "0 ports, 0 files\n",
		""},
	});
}

// Port 4000000000 comes first in the index and must be printed last. Held in a signed 32-bit
// number, whose largest value is 2147483647, its id would turn negative and sort before 1.
TEST_F(SearchLayout, PortsInAscendingIdOrderFilesInPlistOrder)
{
	// Index lines out of id order, an id above 2^31, one port's files
	// split up in the plist and a file listed twice.
	write_store("4000000000|big-1|/usr/ports/misc/big|/usr/local|c|d|m|misc"
		    "||||||\n"
		    "3|c-3|/usr/ports/misc/c|/usr/local|c|d|m|misc||||||\n"
		    "1|a-1|/usr/ports/misc/a|/usr/local|c|d|m|misc||||||\n"
		    "2|b-2|/usr/ports/misc/b|/usr/local|c|d|m|misc||||||\n",
	    "2|z\n4000000000|y\n1|m\n2|a\n3|k\n2|z\n");
	// Port 2's lines are the first, fourth and last of the plist: they are gathered as "z, a, z",
	// with the repeated z kept and counted, hence 6 files. "-p b" selects both misc/b and
	// misc/big, so the raw lines carry the path prefix.
	check({
	    {{"-f", "."}, NAME_ONLY, 0,
		"Port:\ta-1\nFiles:\tm\n\n"
		"Port:\tb-2\nFiles:\tz, a, z\n\n"
		"Port:\tc-3\nFiles:\tk\n\n"
		"Port:\tbig-1\nFiles:\ty\n\n"
		"4 ports, 6 files\n",
		""},
	    {{"-n", "-"}, NAME_ONLY, 0,
		ports_named({"a-1", "b-2", "c-3", "big-1"}), ""},
	    {{"-p", "b", "-f", "."}, {{"TOLVANE_OUTFIELDS", "rawfiles"}}, 0,
		"/usr/ports/misc/b:z\n/usr/ports/misc/b:a\n/usr/ports/misc/"
		"b:z\n"
		"/usr/ports/misc/big:y\n",
		""},
	});
}

// What counts is the number of selected ports, not of files: gamma's four files are printed bare,
// while one README in each of two ports gets prefixes. The raw layout has no summary, so a search
// that finds nothing prints nothing at all and still returns 0.
TEST_F(SearchRaw, PrefixOnlyForTwoOrMorePortsOrWithX)
{
	write_fixture();
	check({
	    {{"-b", "alpha", "-o", "rawfiles"}, {}, 0, "bin/alpha\n", ""},
	    {{"-X", "-b", "alpha", "-o", "rawfiles"}, {}, 0,
		"/usr/ports/editors/alpha:bin/alpha\n", ""},
	    {{"-f", "gamma", "-o", "rawfiles"}, {}, 0,
		"sbin/gamma\netc/gamma.conf.sample\nshare/doc/gamma/README\n"
		"share/doc/gamma/a|b.txt\n",
		""},
	    {{"-b", "README", "-o", "rawfiles"}, {}, 0,
		"/usr/ports/editors/alpha:share/alpha/README\n"
		"/usr/ports/www/gamma:share/doc/gamma/README\n",
		""},
	    {{"-X", "-b", "README", "-o", "rawfiles"}, {}, 0,
		"/usr/ports/editors/alpha:share/alpha/README\n"
		"/usr/ports/www/gamma:share/doc/gamma/README\n",
		""},
	    // A port that failed another criterion does not count towards
	    // the prefix decision.
	    {{"-m", "ann", "-c", "www", "-b", "README", "-o", "rawfiles"}, {},
		0, "share/doc/gamma/README\n", ""},
	    {{"-b", "nosuchfile", "-o", "rawfiles"}, {}, 0, "", ""},
	    // Other fields beside rawfiles are not printed.
	    {{"-b", "alpha", "-o", "name,rawfiles,path"}, {}, 0, "bin/alpha\n",
		""},
	    {{"-b", "alpha"}, {{"TOLVANE_OUTFIELDS", "rawfiles"}}, 0,
		"bin/alpha\n", ""},
	});
}

// -L acts as a path pattern together with a match on all files and raw output. A later -o changes
// the output alone: the file criterion remains, so the labelled layout shows a Files line and
// counts 3 files.
TEST_F(SearchList, PrintsThePackingListOfThePortsWhosePathMatches)
{
	write_fixture();
	check({
	    {{"-L", "editors/alpha"}, {}, 0,
		"bin/alpha\nshare/alpha/README\nman/man1/alpha.1.gz\n", ""},
	    {{"-X", "-L", "devel/beta"}, {}, 0,
		"/usr/ports/devel/beta:bin/beta\n"
		"/usr/ports/devel/beta:lib/python3.9/beta/__init__.py\n",
		""},
	    {{"-L", "alpha|beta"}, {}, 0,
		"/usr/ports/editors/alpha:bin/alpha\n"
		"/usr/ports/editors/alpha:share/alpha/README\n"
		"/usr/ports/editors/alpha:man/man1/alpha.1.gz\n"
		"/usr/ports/devel/beta:bin/beta\n"
		"/usr/ports/devel/beta:lib/python3.9/beta/__init__.py\n",
		""},
	    // -L overrides TOLVANE_OUTFIELDS, and a later -o overrides -L.
	    {{"-L", "www/gamma"}, NAME_ONLY, 0,
		"sbin/gamma\netc/gamma.conf.sample\nshare/doc/gamma/README\n"
		"share/doc/gamma/a|b.txt\n",
		""},
	    {{"-L", "editors/alpha", "-o", "name"}, {}, 0,
		"Port:\talpha-1.0\nFiles:\tbin/alpha, share/alpha/README, "
		"man/man1/alpha.1.gz\n\n1 ports, 3 files\n",
		""},
	    {{"-L", "nosuchpath"}, {}, 0, "", ""},
	});
}

// -L carries a file criterion, which a port without a plist line cannot meet, even when its path
// matches. In the last case this also keeps the number of selected ports at one, so beta's files
// are printed without the prefix.
TEST_F(SearchList, APortWithoutFilesIsNeverSelected)
{
	write_fixture();
	check({
	    {{"-L", "misc/delta"}, {}, 0, "", ""},
	    {{"-L", "misc/delta", "-o", "name"}, {}, 0, "0 ports, 0 files\n",
		""},
	    // delta's path matches too, yet beta stays the only port.
	    {{"-L", "devel/beta|misc/delta"}, {}, 0,
		"bin/beta\nlib/python3.9/beta/__init__.py\n", ""},
	});
}

TEST_F(SearchOutfields, ErrorsOfTheFieldList)
{
	write_fixture();
	// The eleven field names with "name" once more: the limit is on the tokens in the list, not on
	// different fields.
	const std::string twelve
	    = "name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www,name";
	// The list is cut at each comma and nothing is trimmed or skipped, so "name," ends in an empty
	// token and "name, path" holds " path" with its space. Tokens are judged from left to right:
	// with thirteen of them, a bad first one is reported before the count is, and the count error
	// quotes the whole list.
	check({
	    {{"-n", "alpha"}, {{"TOLVANE_OUTFIELDS", ""}}, 64, "",
		"tolvane: Unknown output field: \n"},
	    {{"-n", "alpha", "-o", ""}, {}, 64, "",
		"tolvane: Unknown output field: \n"},
	    {{"-n", "alpha", "-o", "name,,path"}, {}, 64, "",
		"tolvane: Unknown output field: \n"},
	    {{"-n", "alpha", "-o", "name,"}, {}, 64, "",
		"tolvane: Unknown output field: \n"},
	    {{"-n", "alpha", "-o", ",name"}, {}, 64, "",
		"tolvane: Unknown output field: \n"},
	    {{"-n", "alpha", "-o", "Name"}, {}, 64, "",
		"tolvane: Unknown output field: Name\n"},
	    {{"-n", "alpha", "-o", "name,port"}, {}, 64, "",
		"tolvane: Unknown output field: port\n"},
	    {{"-n", "alpha", "-o", "name, path"}, {}, 64, "",
		"tolvane: Unknown output field:  path\n"},
	    {{"-n", "alpha", "-o", twelve + ",name"}, {}, 64, "",
		"tolvane: Too many output fields: " + twelve + ",name\n"},
	    // The count is checked before the thirteenth token is looked at.
	    {{"-n", "alpha", "-o", twelve + ",bogus"}, {}, 64, "",
		"tolvane: Too many output fields: " + twelve + ",bogus\n"},
	    {{"-n", "alpha", "-o", twelve + ","}, {}, 64, "",
		"tolvane: Too many output fields: " + twelve + ",\n"},
	    // A bad token among the first twelve is reported as such.
	    {{"-n", "alpha", "-o", "bogus," + twelve}, {}, 64, "",
		"tolvane: Unknown output field: bogus\n"},
	});
}

TEST_F(SearchOutfields, TwelveFieldsAreAccepted)
{
	write_fixture();
	check({
	    {{"-n", "delta", "-o",
		 "name,path,info,maint,cat,fdep,edep,pdep,bdep,rdep,www,name"},
		{}, 0,
		"Port:\tdelta-9\n"
		"Path:\t/usr/ports/misc/delta\n"
		"Info:\tEmpty meta port\n"
		"Maint:\tcarl@example.org\n"
		"Index:\tmisc\n"
		"F-deps:\t\n"
		"E-deps:\t\n"
		"P-deps:\t\n"
		"B-deps:\t\n"
		"R-deps:\t\n"
		"WWW:\thttps://delta.example.org/\n"
		"Port:\tdelta-9\n"
		"\n"
		"1 ports\n",
		""},
	});
}

TEST_F(SearchOutfields, RawfilesNeedsAFileCriterion)
{
	write_fixture();
	// The text is the same when the field list comes from TOLVANE_OUTFIELDS, although it speaks of
	// -o.
	const std::string refused
	    = "tolvane: -o rawfiles is specified without -f or -b\n";
	// Without a file criterion the word "rawfiles" anywhere in the list is refused, so
	// "bogus,rawfiles" does not get as far as the unknown field. In the -L case the -p pattern
	// takes the place of -L's path, while the file criterion and raw output stay: beta's files
	// come out, and alpha's do not.
	check({
	    {{"-n", "alpha", "-o", "rawfiles"}, {}, 64, "", refused},
	    {{"-n", "alpha", "-o", "path,rawfiles"}, {}, 64, "", refused},
	    {{"-n", "alpha"}, {{"TOLVANE_OUTFIELDS", "rawfiles"}}, 64, "",
		refused},
	    // A substring test, made before the list is parsed.
	    {{"-n", "alpha", "-o", "xrawfilesx"}, {}, 64, "", refused},
	    {{"-n", "alpha", "-o", "bogus,rawfiles"}, {}, 64, "", refused},
	    // -L sets rawfiles and a path; a later -p keeps both.
	    {{"-L", "alpha", "-p", "beta"}, {}, 0,
		"bin/beta\nlib/python3.9/beta/__init__.py\n", ""},
	    // With a file criterion the token itself is judged.
	    {{"-f", "alpha", "-o", "xrawfilesx"}, {}, 64, "",
		"tolvane: Unknown output field: xrawfilesx\n"},
	});
}

TEST_F(SearchStore, MissingStoreIsReportedFirst)
{
	// Two lines, the second naming the directory that was looked in, which varies with where the
	// tests keep their store.
	const std::string missing = "tolvane: Database does not exist, please "
				    "create it first using the -u option\n"
				    "tolvane: hint: no store in "
	    + live_store_dir() + "; tolvane -u creates it\n";
	// Nothing has been written yet, so the store is missing. Most of these cases hold a second
	// mistake, such as an unknown field, rawfiles without a file criterion or a pattern that does
	// not compile; the missing store must be reported before it.
	check({
	    {{"-n", "alpha"}, {}, 64, "", missing},
	    {{"-n", "alpha", "-o", "bogus"}, {}, 64, "", missing},
	    {{"-n", "alpha"}, {{"TOLVANE_OUTFIELDS", ""}}, 64, "", missing},
	    {{"-n", "alpha", "-o", "rawfiles"}, {}, 64, "", missing},
	    {{"-n", "(", "-f", "("}, {}, 64, "", missing},
	    {{"-L", "alpha"}, {}, 64, "", missing},
	});
	// An index without its plist is no store either.
	write_file(live_store_dir() + "/index", FIXTURE_INDEX);
	// SetUp's clearing left no plist, and the line above wrote the index alone, so this asks for
	// the same message with half a store.
	check({{{"-n", "alpha"}, {}, 64, "", missing}});
}

TEST_F(SearchStore, PlistLineWithoutBarIsReportedWithItsLineNumber)
{
	// Ends just before the number, which the loop adds for each plist.
	const std::string damaged = "tolvane: corrupted datafile: "
	    + live_plist() + ": ``|'' not found on line ";
	struct {
		const char *plist;
		const char *line;
	} plists[] = {
	    {"1|bin/alpha\n1 bin/alpha\n2|bin/beta\n", "2"},
	    {"1|bin/alpha\n2|bin/beta\n\n3|sbin/gamma\n", "3"},
	    {"garbage\n1|bin/alpha\n", "1"},
	    // An unterminated last line is read too.
	    {"1|bin/alpha\n2|bin/beta\nbroken", "3"},
	};
	for (const auto &p : plists) {
		SCOPED_TRACE(p.plist);
		// Replaces the plist of the turn before. Both searches must then fail with status 65 and
		// print no results, since the lines are checked for their bar whether or not the pattern
		// matches them.
		write_store(FIXTURE_INDEX, p.plist);
		// The pattern would match none of these lines.
		check({
		    {{"-f", "nosuchfile"}, {}, 65, "", damaged + p.line + "\n"},
		    {{"-L", "alpha"}, {}, 65, "", damaged + p.line + "\n"},
		});
	}
}

TEST_F(SearchStore, FileOfAnIdMissingFromTheIndexOnlyWhenItMatches)
{
	// No index line has the id 9. The added line is well formed, so it passes the check for a bar
	// and can fail only when its port is looked up.
	write_store(
	    FIXTURE_INDEX, std::string(FIXTURE_PLIST) + "9|bin/ghost\n");
	// With "." the ghost file matches last, after files of sound ports, yet the output must be
	// empty: nothing may be printed before the matched ids have been found in the index.
	check({
	    {{"-b", "ghost"}, NAME_ONLY, 65, "",
		"tolvane: corrupted database: port with id 9 exists in plist "
		"file but not found in index file\n"},
	    {{"-f", "."}, NAME_ONLY, 65, "",
		"tolvane: corrupted database: port with id 9 exists in plist "
		"file but not found in index file\n"},
	    {{"-b", "beta"}, NAME_ONLY, 0,
		"Port:\tbeta-2.1\nFiles:\tbin/beta\n\n1 ports, 1 files\n", ""},
	    // Without a file criterion the plist is not read at all.
	    {{"-n", "beta"}, NAME_ONLY, 0, ports_named({"beta-2.1"}), ""},
	});
}

TEST_F(SearchStore, EmptyPlistSelectsNoPortByFile)
{
	// A plist of no bytes is still a store, unlike an absent one, which is reported as missing. It
	// gives no lines to check and no files to match.
	write_store(FIXTURE_INDEX, "");
	check({
	    {{"-f", "."}, {}, 0, "0 ports, 0 files\n", ""},
	    {{"-L", "alpha"}, {}, 0, "", ""},
	    {{"-n", "alpha"}, NAME_ONLY, 0, ports_named({"alpha-1.0"}), ""},
	});
}

// A bad pattern ends the search with status 65 and names the pattern; the
// library's text after it is the platform's.
TEST_F(SearchPatterns, TheFirstBadPatternInCompileOrderIsNamed)
{
	write_fixture();
	// Here named is the pattern as the message quotes it. For -b that is the expression built
	// around the argument, so "b(" is shown as "(^|/)b($".
	struct {
		std::vector<std::string> args;
		std::string named;
	} cases[] = {
	    {{"-n", "n("}, "n("},
	    {{"-k", "k[", "-n", "n("}, "n("},
	    {{"-w", "w(", "-D", "d["}, "w("},
	    {{"-D", "d[", "-w", "w("}, "w("},
	    {{"-D", "d[", "-R", "r("}, "r("},
	    {{"-w", "w(", "-f", "f("}, "w("},
	    {{"-f", "f(", "-n", "alpha"}, "f("},
	    {{"-b", "b("}, "(^|/)b($"},
	    {{"-L", "l(", "-X"}, "l("},
	    // A given pattern that compiles, beside one that does not.
	    {{"-n", "alpha", "-f", "*("}, "*("},
	};
	// The order of compiling is fixed and does not follow the command line: -w against -D names
	// "w(" whichever comes first, and "n(" is named although -k stands before it.
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = run(c.args);
		EXPECT_EQ(r.status, 65);
		EXPECT_EQ(r.out, "");
		std::string frame = "tolvane: \"" + c.named + "\": ";
		// Searching backwards from position 0 can match only at the start, so this tests that the
		// message begins with the frame.
		EXPECT_EQ(r.err.rfind(frame, 0), 0u) << r.err;
		// The extra one is the newline, so at least one character of the library's text must
		// follow the frame.
		EXPECT_GT(r.err.size(), frame.size() + 1) << r.err;
		// The first newline is the last character, so the message is a single line. On empty text
		// this would hold by wrap-around, as both sides become npos; the two checks above rule
		// that out.
		EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
	}
}

TEST_F(SearchPatterns, ABadFilePatternIsReportedEvenWhenNoFieldMatched)
{
	write_fixture();
	// No port has this name, so the file pattern could not change the result; it must be compiled
	// and refused all the same.
	run_result r = run({"-n", "nosuchport", "-f", "f("});
	EXPECT_EQ(r.status, 65);
	EXPECT_EQ(r.err.rfind("tolvane: \"f(\": ", 0), 0u) << r.err;
}

TEST_F(SearchPatterns, AWholePathOfManyDirectoriesIsFoundAsAnyOther)
{
	// 1,500 directories: the tails of them all would make a pattern of
	// 2 MB, refused as too large to compile, or compiled in seconds.
	std::string dirs;
	for (int i = 0; i < 1500; i++)
		dirs += "d/";
	// Port 1 is installed below /usr/local and port 2 below /opt. A plist entry without a leading
	// slash is relative to that prefix, one with it is already a whole path, so the three entries
	// that look alike stand for three different files.
	write_store("1|deep-1|/usr/ports/misc/deep|/usr/local|c|d|m|misc"
		    "||||||\n"
		    "2|other-1|/usr/ports/misc/other|/opt|c|d|m|misc"
		    "||||||\n",
	    "1|" + dirs + "x+y\n1|/" + dirs + "x+y\n2|" + dirs + "x+y\n");
	// An empty name marks a path that must find nothing; the last case stops at "x", which is only
	// the beginning of a file's name. The plus sign must be taken literally: as an expression,
	// "x+y" would not match the text "x+y".
	struct {
		std::string path, name, entry;
	} cases[] = {
	    {"/usr/local/" + dirs + "x+y", "deep-1", dirs + "x+y"},
	    {"/" + dirs + "x+y", "deep-1", "/" + dirs + "x+y"},
	    {"/opt/" + dirs + "x+y", "other-1", dirs + "x+y"},
	    {"/usr/local/" + dirs + "x", "", ""},
	};
	for (const auto &c : cases) {
		// The path is over 3,000 characters long, and its beginning is enough to tell the cases
		// apart.
		SCOPED_TRACE(c.path.substr(0, 40));
		run_result r = run({"-j", "-o", "name", "-W", c.path});
		EXPECT_EQ(r.status, 0);
		// Cut so that a failure does not print a message that may quote a huge pattern; a message
		// of any length still differs from "".
		EXPECT_EQ(r.err.substr(0, 200), "");
		// With -j a port is one line of JSON and there is no summary, so a path that is not found
		// gives empty output. The files list holds the entry as the plist spells it, without the
		// prefix that was needed to match it.
		EXPECT_EQ(r.out,
		    c.name.empty() ? ""
				   : "{\"name\":\"" + c.name
			    + "\",\"files\":[\"" + c.entry + "\"]}\n");
	}
}
