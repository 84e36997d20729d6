// The examples of the README's "Using it" block and of the manual, run as
// written through sh on a store of the stand-in tree: each works, and the
// ones that show a point (options before name=, an anchored -L, -t, -Q)
// print what they promise; and each answer of the README's table of usual
// questions prints exactly what it prints there.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

class Examples : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";
	std::string tree;

	void SetUp() override
	{
		if (access("/usr/bin/bmake", X_OK) != 0)
			FAIL() << "bmake is not installed";
		clear_store_base();
		tree = copy_ports_tree(world.path);
		bmake_bin(bin);
		ASSERT_EQ(symlink(TEST_TOLVANE, (bin + "/tolvane").c_str()), 0);
		ASSERT_EQ(make_ports_index(tree, bin).status, 0);
		run_result r = sh("tolvane -u");
		ASSERT_EQ(r.status, 0) << r.err;
	}
	void TearDown() override
	{
		clear_store_base();
	}
	// Runs a command line as a user types it, tolvane and make on PATH.
	run_result sh(const std::string &line) const
	{
		return run_program(
		    "/bin/sh", {"sh", "-c", line}, ports_tree_env(tree), {bin});
	}
};

// The command lines of the README's "Using it" block, comments cut off.
static std::vector<std::string>
readme_examples()
{
	std::string readme
	    = read_file(std::string(TEST_SOURCE_DIR) + "/README.md");
	size_t start = readme.find("## Using it");
	start = readme.find("```sh\n", start) + 6;
	size_t end = readme.find("```", start);
	std::vector<std::string> lines;
	for (auto line : split_lines(readme.substr(start, end - start))) {
		size_t hash = line.find(" #");
		if (hash != std::string::npos)
			line = line.substr(0, hash);
		line.erase(line.find_last_not_of(' ') + 1);
		lines.push_back(line);
	}
	return lines;
}

// The search examples of the manual's EXAMPLES, one-line displays of a
// user's prompt ("$"), with roff's backslash escape undone.
static std::vector<std::string>
manual_examples()
{
	std::string manual
	    = read_file(std::string(TEST_SOURCE_DIR) + "/tolvane.1.in");
	std::vector<std::string> lines;
	for (auto line :
	    split_lines(manual.substr(manual.find(".Sh EXAMPLES")))) {
		if (line.rfind(".Dl $ ", 0) != 0)
			continue;
		line = line.substr(6);
		for (size_t at; (at = line.find("\\e")) != std::string::npos;)
			line.replace(at, 2, "\\");
		lines.push_back(line);
	}
	return lines;
}

TEST_F(Examples, EveryReadmeAndManualExampleRuns)
{
	std::vector<std::string> lines = readme_examples();
	ASSERT_GE(lines.size(), 10u);
	std::vector<std::string> manual = manual_examples();
	ASSERT_GE(manual.size(), 8u);
	lines.insert(lines.end(), manual.begin(), manual.end());
	for (const auto &line : lines) {
		SCOPED_TRACE(line);
		ASSERT_EQ(line.rfind("tolvane ", 0), 0u);
		run_result r = sh(line);
		EXPECT_EQ(r.status, 0) << r.err;
		// Only -v asks for messages.
		if (line.find(" -v") == std::string::npos) {
			EXPECT_EQ(r.err, "");
		}
	}
}

TEST_F(Examples, TheExamplesPrintWhatTheyPromise)
{
	// Options before the name= argument.
	run_result r = sh("tolvane -o name,www name=perl5");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.rfind("Port:\tperl5-", 0), 0u) << r.out;
	EXPECT_NE(r.out.find("\nWWW:\t"), std::string::npos) << r.out;
	EXPECT_EQ(sh("tolvane name=perl5 -o name,www").status, 64);

	// The anchored path names one port: bare file names.
	r = sh("tolvane -L '/security/sudo$'");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("bin/sudo\n"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find(':'), std::string::npos) << r.out;

	// A category's names, one a line and nothing else.
	r = sh("tolvane -t -o name -c '(^| )security( |$)'");
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<std::string> names = split_lines(r.out);
	ASSERT_EQ(names.size(), 2u) << r.out;
	EXPECT_EQ(names[0].rfind("openssl-", 0), 0u) << r.out;
	EXPECT_EQ(names[1].rfind("sudo-", 0), 0u) << r.out;

	// An installed path, and what a script takes of a port.
	struct {
		const char *line, *out;
	} scripted[] = {
	    {"tolvane -t -o pkg,origin -W /usr/local/bin/sudo",
		"sudo\tsecurity/sudo\n"},
	    {"tolvane -j -o pkg,version,origin -n '^sudo-'",
		"{\"pkg\":\"sudo\",\"version\":\"1.9.15p5\","
		"\"origin\":\"security/sudo\"}\n"},
	};
	for (const auto &c : scripted) {
		r = sh(c.line);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.out) << c.line;
	}

	// What a port depends on: its block alone.
	r = sh("tolvane -p '/security/sudo$' -o bdep,rdep");
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.rfind("B-deps:\t", 0), 0u) << r.out;
	EXPECT_NE(r.out.find("\n1 ports\n"), std::string::npos) << r.out;
}

// The answers in the README's table of usual questions: each row's last
// cell, a command line in backquotes, with markdown's "\|" undone.
static std::vector<std::string>
readme_answers()
{
	std::string readme
	    = read_file(std::string(TEST_SOURCE_DIR) + "/README.md");
	size_t start = readme.find("### The usual questions");
	size_t end = readme.find("\n\n", readme.find("| --- |", start));
	std::vector<std::string> lines;
	for (auto row : split_lines(readme.substr(start, end - start))) {
		if (row.rfind("| ", 0) != 0 || row.find("| --- |") == 0
		    || row.find("| Question |") == 0)
			continue;
		size_t close = row.rfind("` |");
		size_t open = row.rfind("| `", close);
		std::string line = row.substr(open + 3, close - open - 3);
		for (size_t at; (at = line.find("\\|")) != std::string::npos;)
			line.replace(at, 2, "|");
		lines.push_back(line);
	}
	return lines;
}

TEST_F(Examples, TheUsualQuestionsGetTheirAnswers)
{
	// Each answer of the table with what it prints on the stand-in tree;
	// a row of the README that is not here fails until it is added.
	const std::vector<std::pair<std::string, std::string>> expected = {
	    {"tolvane -t -o origin,pkg -W /usr/local/bin/sudo",
		"security/sudo\tsudo\n"},
	    {"tolvane -t -o origin,pkg -f '^((/usr(/local)?)?/)?s?bin/sudo$'",
		"security/sudo\tsudo\n"},
	    {"tolvane -L '/security/sudo$'",
		"/usr/local/share/licenses/sudo-1.9.15p5/catalog.mk\n"
		"/usr/local/share/licenses/sudo-1.9.15p5/LICENSE\n"
		"/usr/local/share/licenses/sudo-1.9.15p5/ISCL\n"
		"bin/sudo\nbin/cvtsudoers\nbin/sudoreplay\n"
		"etc/sudo.conf.sample\netc/sudoers.dist\n"
		"include/sudo_plugin.h\nlibexec/sudo/sesh\n"
		"libexec/sudo/sudoers.so\nsbin/visudo\n"
		"share/locale/fr/LC_MESSAGES/sudo.mo\n"
		"share/doc/sudo/README.md\n"},
	    {"tolvane -t -o origin -D '(^| )gettext-[0-9]'",
		"devel/gmake\ndevel/py-setuptools\ndevel/py-setuptools@py311\n"
		"lang/lua54\nlang/python310\nlang/python311\n"
		"misc/base-meta\nsecurity/sudo\nsysutils/bash\n"
		"textproc/texinfo\nwww/curl\nwww/nginx\n"},
	    {"tolvane -t -o pkg,version,origin -c '(^| )security( |$)'",
		"openssl\t3.0.13,1\tsecurity/openssl\n"
		"sudo\t1.9.15p5\tsecurity/sudo\n"},
	    {"tolvane -j -o pkg,version,origin -c '(^| )security( |$)'",
		"{\"pkg\":\"openssl\",\"version\":\"3.0.13,1\",\"origin\":"
		"\"security/openssl\"}\n"
		"{\"pkg\":\"sudo\",\"version\":\"1.9.15p5\",\"origin\":"
		"\"security/sudo\"}\n"},
	    {"tolvane -j -o origin -b sudo",
		"{\"origin\":\"security/sudo\",\"files\":[\"bin/sudo\"]}\n"},
	};
	std::vector<std::string> answers = readme_answers();
	ASSERT_GE(answers.size(), 7u);
	for (const auto &line : answers) {
		SCOPED_TRACE(line);
		run_result r = sh(line);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		auto found = std::find_if(expected.begin(), expected.end(),
		    [&](const auto &e) { return e.first == line; });
		EXPECT_NE(found, expected.end()) << r.out;
		if (found == expected.end())
			continue;
		EXPECT_EQ(r.out, found->second);
	}
}
