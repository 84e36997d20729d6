// tolvane against the stand-in ports tree with real bmake as make: a first
// update, refreshes after ports change, and searches of the store it built.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/messages.h"
#include "testlib/testlib.h"

namespace fs = std::filesystem;

// A copy of tests/ports with its INDEX, and a make that logs each call and
// runs bmake.
class StandInUpdate : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";
	std::string tree;
	std::string log = world / "make.log";

	void SetUp() override
	{
		if (access("/usr/bin/bmake", X_OK) != 0)
			FAIL() << "bmake is not installed";
		clear_store_base();
		tree = copy_ports_tree(world.path);
		write_script(bin + "/make",
		    "printf '%s\\n' \"$*\" >> '" + log
			+ "'\nexec /usr/bin/bmake \"$@\"\n");
		make_index();
	}
	void TearDown() override
	{
		clear_store_base();
	}

	env_list env()
	{
		return ports_tree_env(tree);
	}
	void make_index()
	{
		run_result r = make_ports_index(tree, bin);
		ASSERT_EQ(r.status, 0) << r.err;
	}
	run_result tolvane(const std::vector<std::string> &args)
	{
		write_file(log, "");
		return run_tolvane(args, env(), {bin});
	}
	std::vector<std::string> index_lines()
	{
		return split_lines(read_file(tree + "/INDEX-14"));
	}
	// The port directories that ran show-plist in the last run.
	std::vector<std::string> plist_calls()
	{
		std::vector<std::string> dirs;
		for (const auto &call : split_lines(read_file(log)))
			if (call.find("show-plist") != std::string::npos)
				dirs.push_back(
				    call.substr(3, call.find(" -f ") - 3));
		return dirs;
	}
	// Runs make in the port's directory with args and returns its output.
	std::string ask(const std::string &dir, std::vector<std::string> args)
	{
		std::vector<std::string> argv {"make", "-C", dir};
		argv.insert(argv.end(), args.begin(), args.end());
		run_result r = run_program(bin + "/make", argv, env(), {bin});
		EXPECT_EQ(r.status, 0) << dir << r.err;
		return r.out;
	}
	// The FLAVOR=... argument that makes the port's PKGNAME name, or
	// nothing for a port without flavors.
	std::vector<std::string> flavor_of(
	    const std::string &dir, const std::string &name)
	{
		std::istringstream flavors(ask(dir, {"-V", "FLAVORS"}));
		for (std::string f; flavors >> f;)
			if (ask(dir, {"FLAVOR=" + f, "-V", "PKGNAME"})
			    == name + "\n")
				return {"FLAVOR=" + f};
		return {};
	}
	// What the store's plist must hold when every port's packing list is
	// what the auxiliary Makefile gives for it now, under the flavor its
	// INDEX line names: for the port on INDEX line i, each non-directive
	// line as "i|line".
	std::string expected_plist()
	{
		std::string out;
		unsigned id = 0;
		for (const auto &line : index_lines()) {
			id++;
			std::vector<std::string> fields = split_line(line);
			const std::string &dir = fields[1];
			std::vector<std::string> args
			    = flavor_of(dir, fields[0]);
			args.insert(args.begin(),
			    {"-f", dir + "/Makefile", "-f", aux_makefile()});
			args.push_back("show-plist");
			for (const auto &file : split_lines(ask(dir, args)))
				if (file.empty() || file[0] != '@')
					out += std::to_string(id) + "|" + file
					    + "\n";
		}
		return out;
	}
	std::string expected_index()
	{
		std::string out;
		unsigned id = 0;
		for (const auto &line : index_lines())
			out += std::to_string(++id) + "|" + line + "\n";
		return out;
	}
	std::string live(const char *file)
	{
		return read_file(live_store_dir() + "/" + file);
	}
	void set_version(const std::string &port, const std::string &version)
	{
		std::string path = tree + "/" + port + "/Makefile";
		std::string text = read_file(path);
		size_t at = text.find("PORTVERSION=");
		ASSERT_NE(at, std::string::npos);
		size_t end = text.find('\n', at);
		text.replace(at, end - at, "PORTVERSION=\t" + version);
		write_file(path, text);
	}
};

TEST_F(StandInUpdate, FirstUpdateThenRefreshes)
{
	std::vector<std::string> index = index_lines();
	ASSERT_GE(index.size(), 20u);

	run_result r = tolvane({"-u", "-H", tree});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "");
	// Every port directory ran show-plist once, and once more for each
	// flavor but its default: one run per INDEX line here.
	std::vector<std::string> dirs;
	for (const auto &line : index)
		dirs.push_back(split_line(line)[1]);
	std::sort(dirs.begin(), dirs.end());
	dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
	EXPECT_LT(dirs.size(), index.size());
	EXPECT_EQ(plist_calls().size(), index.size());
	EXPECT_EQ(live("index"), expected_index());
	EXPECT_EQ(live("plist"), expected_plist());

	// One port gets a new version, another moves to another category.
	set_version("sysutils/tmux", "9.9");
	fs::create_directories(tree + "/misc");
	fs::rename(tree + "/sysutils/anacron", tree + "/misc/anacron");
	make_index();

	r = tolvane({"-u", "-vv", "-H", tree});
	ASSERT_EQ(r.status, 0) << r.err;
	std::vector<std::string> calls = plist_calls();
	std::sort(calls.begin(), calls.end());
	EXPECT_EQ(calls,
	    (std::vector<std::string> {
		tree + "/misc/anacron", tree + "/sysutils/tmux"}))
	    << r.err;
	EXPECT_NE(r.err.find("===> sysutils/tmux versions differ, recreating "
			     "data\n"),
	    std::string::npos);
	EXPECT_NE(r.err.find("===> misc/anacron not found in store, recreating "
			     "data\n"),
	    std::string::npos);
	EXPECT_EQ(live("index"), expected_index());
	EXPECT_EQ(live("plist"), expected_plist());

	// Nothing changed: make runs only for the two queries.
	std::string plist_before = live("plist");
	r = tolvane({"-u", "-H", tree});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(split_lines(read_file(log)),
	    (std::vector<std::string> {"-f " + aux_makefile() + " -V PORTSDIR",
		"-C " + tree + " -V INDEXFILE"}));
	EXPECT_EQ(live("plist"), plist_before);
}

TEST_F(StandInUpdate, SearchesOfTheBuiltStore)
{
	ASSERT_EQ(tolvane({"-u", "-H", tree}).status, 0);
	struct {
		std::vector<std::string> args;
		int status;
		std::string out_start; // the output begins with this
		std::string out_end;   // and ends with this
	} cases[] = {
	    {{"-b", "sudo", "-o", "path"}, 0,
		"Path:\t" + tree + "/security/sudo\nFiles:\tbin/sudo\n\n",
		"\n1 ports, 1 files\n"},
	    {{"-L", "security/sudo$"}, 0,
		"/usr/local/share/licenses/sudo-1.9.15p5/catalog.mk\n",
		"bin/sudo\nbin/cvtsudoers\nbin/sudoreplay\n"
		"etc/sudo.conf.sample\netc/sudoers.dist\n"
		"include/sudo_plugin.h\nlibexec/sudo/sesh\n"
		"libexec/sudo/sudoers.so\nsbin/visudo\n"
		"share/locale/fr/LC_MESSAGES/sudo.mo\n"
		"share/doc/sudo/README.md\n"},
	    {{"-n", "^gettext-", "-o", "name"}, 0, "Port:\tgettext-",
		"\n1 ports\n"},
	    // A sub-package's file is found under its port's INDEX line.
	    {{"-b", "libyaml-0.so.2.debug", "-o", "name"}, 0,
		"Port:\tlibyaml-0.2.5\nFiles:\tlib/libyaml-0.so.2.debug\n",
		"\n1 ports, 1 files\n"},
	    {{"-D", "^gettext-|[ ]gettext-", "-o", "path,rawfiles"}, 64, "",
		""},
	    // The second flavor's origin names it; the default's does not.
	    {{"-t", "-o", "pkg,version,origin", "-p", "py-setuptools"}, 0,
		"py310-setuptools\t68.0.0\tdevel/py-setuptools\n"
		"py311-setuptools\t68.0.0\tdevel/py-setuptools@py311\n",
		""},
	    {{"-o", "pkg,origin", "-n", "^sudo-"}, 0,
		"Pkg:\tsudo\nOrigin:\tsecurity/sudo\n\n1 ports\n", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = tolvane(c.args);
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
		ASSERT_GE(r.out.size(), c.out_end.size());
		EXPECT_EQ(
		    r.out.substr(r.out.size() - c.out_end.size()), c.out_end);
	}
	run_result raw = tolvane({"-n", "sudo", "-o", "rawfiles"});
	EXPECT_EQ(raw.status, 64);
	EXPECT_EQ(
	    raw.err, "tolvane: -o rawfiles is specified without -f or -b\n");
	// Several ports need gettext.
	run_result dep = tolvane({"-D", "gettext", "-o", "name"});
	EXPECT_EQ(dep.status, 0);
	EXPECT_EQ(dep.out.find("\n0 ports\n"), std::string::npos);
	EXPECT_GT(std::count(dep.out.begin(), dep.out.end(), '\n'), 6);
}

// -W names a file as an installed system does: an absolute entry equal to
// it, or a relative entry that its port's PREFIX makes into it; a relative
// path is the entry itself. sysutils/tmux is given another PREFIX here.
TEST_F(StandInUpdate, WholePathsAreFilesAsInstalled)
{
	std::string makefile = tree + "/sysutils/tmux/Makefile";
	std::string text = read_file(makefile);
	text.insert(
	    text.find(".include"), "PREFIX=\t/opt/tmux\nLICENSE=\tISCL\n");
	write_file(makefile, text);
	make_index();
	ASSERT_EQ(tolvane({"-u", "-H", tree}).status, 0);
	const std::string sudo = "sudo-1.9.15p5",
			  licenses = "/usr/local/share/licenses/";
	struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
	    {{"-W", "/usr/local/bin/sudo"},
		"Port:\t" + sudo + "\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	    {{"-W", "bin/sudo"},
		"Port:\t" + sudo + "\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	    {{"-W", "/opt/tmux/bin/tmux"},
		"Port:\ttmux-3.3a\nFiles:\tbin/tmux\n\n1 ports, 1 files\n"},
	    // Another prefix's file, a part of a path, a path's tail.
	    {{"-W", "/usr/local/bin/tmux"}, "0 ports, 0 files\n"},
	    {{"-W", "/usr/local/bin/sud"}, "0 ports, 0 files\n"},
	    {{"-W", "/local/bin/sudo"}, "0 ports, 0 files\n"},
	    {{"-W", "/usr/local/bin/sudo/"}, "0 ports, 0 files\n"},
	    // An absolute entry, and a relative path that is none.
	    {{"-W", licenses + sudo + "/catalog.mk"},
		"Port:\t" + sudo + "\nFiles:\t" + licenses + sudo
		    + "/catalog.mk\n\n1 ports, 1 files\n"},
	    {{"-W", "share/licenses/" + sudo + "/catalog.mk"},
		"0 ports, 0 files\n"},
	    {{"-W", "/opt/tmux/share/licenses/tmux-3.3a/catalog.mk"},
		"Port:\ttmux-3.3a\nFiles:\t/opt/tmux/share/licenses/tmux-3.3a/"
		"catalog.mk\n\n1 ports, 1 files\n"},
	    // Fixed text: "." is a dot.
	    {{"-W", "/opt/tmux/share/man/man1/tmux.1.gz"},
		"Port:\ttmux-3.3a\nFiles:\tshare/man/man1/tmux.1.gz\n\n1 "
		"ports, 1 files\n"},
	    {{"-W", "/opt/tmux/share/man/man1/tmux.1xgz"},
		"0 ports, 0 files\n"},
	    // Case, and -I.
	    {{"-W", "/usr/local/BIN/Sudo"}, "0 ports, 0 files\n"},
	    {{"-I", "-W", "/USR/local/BIN/Sudo"},
		"Port:\t" + sudo + "\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	    {{"-I", "-W", "/OPT/TMUX/bin/tmux"},
		"Port:\ttmux-3.3a\nFiles:\tbin/tmux\n\n1 ports, 1 files\n"},
	    // With the other criteria, -Q, the layouts; a later -f wins.
	    {{"-W", "/usr/local/bin/sudo", "-n", "tmux"}, "0 ports, 0 files\n"},
	    {{"-Q", "-W", "/usr/local/bin/sudo", "-c", "security"},
		"Port:\t" + sudo + "\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	    {{"-W", "/usr/local/bin/sudo", "-o", "rawfiles"}, "bin/sudo\n"},
	    {{"-W", "/usr/local/bin/sudo", "-X", "-o", "rawfiles"},
		tree + "/security/sudo:bin/sudo\n"},
	    {{"-t", "-o", "pkg,origin", "-W", "/usr/local/bin/sudo"},
		"sudo\tsecurity/sudo\n"},
	    {{"-t", "-o", "origin", "-W", "/usr/local/bin/mg"},
		"misc/mg\nmisc/mg-nox\n"},
	    {{"-W", "/usr/local/bin/sudo", "-f", "bin/visudo$"},
		"Port:\t" + sudo
		    + "\nFiles:\tsbin/visudo\n\n1 ports, 1 files\n"},
	    {{"-f", "bin/visudo$", "-W", "/usr/local/bin/sudo"},
		"Port:\t" + sudo + "\nFiles:\tbin/sudo\n\n1 ports, 1 files\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		std::vector<std::string> args = c.args;
		if (std::find(args.begin(), args.end(), "-o") == args.end())
			args.insert(args.end(), {"-o", "name"});
		run_result r = tolvane(args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.out);
	}
}
