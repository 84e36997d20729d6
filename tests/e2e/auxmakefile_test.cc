// The auxiliary Makefile under a real bmake, against a copy of the stand-in
// ports tree: the ports-directory query, show-plist of ports with every kind
// of packing-list entry, and the tree's INDEX generator.
#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/fake_tree.h"

namespace fs = std::filesystem;

// The copied stand-in tree, and make run on it as the tests need.
class StandInTree : public PortsTreeCopy {
    protected:
	// Runs make with args, under the tree's sys.mk or else bmake's own;
	// PORTSDIR, MAKESYSPATH and __MAKE_CONF are removed from the
	// environment first, then vars (NAME=value) are set.
	run_result make(const std::vector<std::string> &args,
	    const std::vector<std::string> &vars = {}, bool tree_sysmk = true)
	{
		std::vector<std::string> argv {"env", "-u", "PORTSDIR", "-u",
		    "MAKESYSPATH", "-u", "__MAKE_CONF", "MAKEFLAGS="};
		if (tree_sysmk)
			argv.push_back("MAKESYSPATH=" + tree + "/Tools/mk");
		argv.insert(argv.end(), vars.begin(), vars.end());
		argv.push_back("make");
		argv.insert(argv.end(), args.begin(), args.end());
		return run_program("/usr/bin/env", argv, {}, {bin});
	}

	// The packing-list call that tolvane makes, with extra arguments
	// (options, flavor) after the target.
	run_result show_plist(
	    const std::string &port, const std::vector<std::string> &extra = {})
	{
		std::string dir = tree + "/" + port;
		std::vector<std::string> args {"-C", dir, "-f",
		    dir + "/Makefile", "-f", aux_makefile(), "show-plist"};
		args.insert(args.end(), extra.begin(), extra.end());
		return make(args, {"PORTSDIR=" + tree});
	}

	// Writes the port misc/shellwords, which has no pkg-plist and no
	// license, with vars in its Makefile.
	void write_shellwords(const std::string &vars) const
	{
		write_file(tree + "/misc/shellwords/Makefile",
		    "PORTNAME=\tshellwords\nPORTVERSION=\t1.0\n"
		    "CATEGORIES=\tmisc\nCOMMENT=\tWords for the shell\n"
			+ vars + "\n.include <bsd.port.mk>\n");
	}

	// Runs the INDEX generator with args.
	run_result make_index(const std::vector<std::string> &args)
	{
		std::vector<std::string> argv {
		    "sh", tree + "/Tools/make-index.sh"};
		argv.insert(argv.end(), args.begin(), args.end());
		return run_program("/bin/sh", argv, {{"MAKEFLAGS", ""}}, {bin});
	}
};

class AuxMakefile : public StandInTree { };
class MakeIndex : public StandInTree { };

static std::vector<std::string>
split(const std::string &text, char sep)
{
	std::vector<std::string> out;
	std::string cur;
	std::istringstream in(text);
	while (std::getline(in, cur, sep))
		out.push_back(cur);
	if (!text.empty() && text.back() == sep && sep != '\n')
		out.push_back("");
	return out;
}

TEST_F(AuxMakefile, PrintsThePortsDirectory)
{
	std::string conf = world / "make.conf";
	struct {
		const char *what;
		bool tree_sysmk;
		std::vector<std::string> vars;
		std::string make_conf;
		std::string want;
	} cases[] = {
	    {"unset, bmake's own sys.mk", false, {}, "", "/usr/ports\n"},
	    {"unset, the tree's sys.mk", true, {}, "", "/usr/ports\n"},
	    {"from the environment", false, {"PORTSDIR=/home/ports"}, "",
		"/home/ports\n"},
	    {"empty in the environment", false, {"PORTSDIR="}, "",
		"/usr/ports\n"},
	    // bmake's own sys.mk does not make -V expand; the file does.
	    {"a reference expands", false,
		{"PORTSDIR=${BASE}/ports", "BASE=/srv"}, "", "/srv/ports\n"},
	    {"from make.conf", true, {"__MAKE_CONF=" + conf},
		"PORTSDIR=/srv/ports\n", "/srv/ports\n"},
	    {"environment over a ?= in make.conf", true,
		{"__MAKE_CONF=" + conf, "PORTSDIR=/home/ports"},
		"PORTSDIR?=/srv/ports\n", "/home/ports\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		write_file(conf, c.make_conf);
		run_result r = make({"-f", aux_makefile(), "-V", "PORTSDIR"},
		    c.vars, c.tree_sysmk);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.want);
		EXPECT_EQ(r.err, "");
	}
}

TEST_F(AuxMakefile, ReadAfterAPortsMakefileKeepsTheFrameworksValues)
{
	std::string dir = tree + "/sysutils/bash";
	run_result r
	    = make({"-C", dir, "-f", dir + "/Makefile", "-f", aux_makefile(),
		       "-V", "PORTSDIR", "-V", "PLIST"},
		{"PORTSDIR=" + tree});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out, tree + "\n" + dir + "/pkg-plist\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(AuxMakefile, ShowPlistPrintsThePackingList)
{
	const std::string resets = "@owner\n@group\n@mode\n";
	const std::string lic = "/usr/local/share/licenses/";
	struct {
		const char *port;
		std::vector<std::string> extra;
		std::string want;
	} cases[] = {
	    // Directory placeholders, %%PORTDOCS%% before a directive.
	    {"sysutils/anacron", {},
		"etc/anacrontab.sample\n"
		"sbin/anacron\n"
		"share/man/man5/anacrontab.5.gz\n"
		"share/man/man8/anacron.8.gz\n"
		"share/doc/anacron/README\n"
		"@dir share/doc/anacron/contrib\n"
		"@dir /var/spool/anacron\n"
		    + resets},
	    {"sysutils/anacron", {"OPTIONS_UNSET=DOCS"},
		"etc/anacrontab.sample\n"
		"sbin/anacron\n"
		"share/man/man5/anacrontab.5.gz\n"
		"share/man/man8/anacron.8.gz\n"
		"@comment share/doc/anacron/README\n"
		"@comment @dir share/doc/anacron/contrib\n"
		"@dir /var/spool/anacron\n"
		    + resets},
	    // Attribute forms, both @sample forms, options off and on,
	    // license files first.
	    {"security/sudo", {},
		lic + "sudo-1.9.15p5/catalog.mk\n" + lic
		    + "sudo-1.9.15p5/LICENSE\n" + lic
		    + "sudo-1.9.15p5/ISCL\n"
		      "bin/sudo\n"
		      "bin/cvtsudoers\n"
		      "bin/sudoreplay\n"
		      "etc/sudo.conf.sample\n"
		      "etc/sudoers.dist\n"
		      "@dir etc/sudoers.d\n"
		      "include/sudo_plugin.h\n"
		      "libexec/sudo/sesh\n"
		      "libexec/sudo/sudoers.so\n"
		      "sbin/visudo\n"
		      "@comment share/sudo/insults.txt\n"
		      "@comment no insults today\n"
		      "share/locale/fr/LC_MESSAGES/sudo.mo\n"
		      "share/doc/sudo/README.md\n"
		    + resets},
	    {"security/sudo", {"WITH=INSULTS", "WITHOUT=NLS DOCS"},
		lic + "sudo-1.9.15p5/catalog.mk\n" + lic
		    + "sudo-1.9.15p5/LICENSE\n" + lic
		    + "sudo-1.9.15p5/ISCL\n"
		      "bin/sudo\n"
		      "bin/cvtsudoers\n"
		      "bin/sudoreplay\n"
		      "etc/sudo.conf.sample\n"
		      "etc/sudoers.dist\n"
		      "@dir etc/sudoers.d\n"
		      "include/sudo_plugin.h\n"
		      "libexec/sudo/sesh\n"
		      "libexec/sudo/sudoers.so\n"
		      "sbin/visudo\n"
		      "share/sudo/insults.txt\n"
		      "@comment @comment no insults today\n"
		      "@comment share/locale/fr/LC_MESSAGES/sudo.mo\n"
		      "@comment share/doc/sudo/README.md\n"
		    + resets},
	    // OPTIONS_SUB with options on and off; an option-guarded
	    // @sample; attribute forms of @sample and @dir.
	    {"www/nginx", {},
		"etc/nginx/nginx.conf-dist\n"
		"etc/nginx/mime.types-dist\n"
		"@comment @sample etc/nginx/mail.conf-dist "
		"etc/nginx/mail.conf\n"
		"sbin/nginx\n"
		"share/nginx/ssl-dhparam.pem\n"
		"@comment share/nginx/no-ssl.txt\n"
		"share/nginx/ipv6.txt\n"
		"share/doc/nginx/CHANGES\n"
		"www/nginx/index.html\n"
		"@dir(www,www,0755) www/nginx/logs\n"
		"@dir /var/log/nginx\n"
		    + resets},
	    {"www/nginx", {"OPTIONS_SET=MAIL", "OPTIONS_UNSET=HTTP_SSL IPV6"},
		"lib/nginx/modules/ngx_mail_module.so\n"
		"etc/nginx/nginx.conf-dist\n"
		"etc/nginx/mime.types-dist\n"
		"etc/nginx/mail.conf-dist\n"
		"sbin/nginx\n"
		"@comment share/nginx/ssl-dhparam.pem\n"
		"share/nginx/no-ssl.txt\n"
		"@comment share/nginx/ipv6.txt\n"
		"share/doc/nginx/CHANGES\n"
		"www/nginx/index.html\n"
		"@dir(www,www,0755) www/nginx/logs\n"
		"@dir /var/log/nginx\n"
		    + resets},
	    // @shell and @info.
	    {"sysutils/bash", {},
		"bin/bash\n"
		"bin/bashbug\n"
		"bin/rbash\n"
		"info/bash.info\n"
		"share/man/man1/bash.1.gz\n"
		"share/locale/de/LC_MESSAGES/bash.mo\n"
		"share/locale/ja/LC_MESSAGES/bash.mo\n"
		"share/doc/bash/FAQ\n"
		"share/examples/bash/functions/dirstack\n"
		    + resets},
	    // @info with attributes; command directives kept as they are.
	    {"textproc/texinfo", {},
		"@comment $FreeBSD$\n"
		"bin/info\n"
		"bin/install-info\n"
		"bin/makeinfo\n"
		"bin/texi2any\n"
		"info/texinfo.info\n"
		"info/info-stnd.info\n"
		"@exec %D/bin/install-info --quiet %D/info/texinfo.info "
		"%D/info/dir || true\n"
		"@unexec rm -f %D/info/dir 2>/dev/null || true\n"
		"share/texinfo/htmlxref.cnf\n"
		"share/texinfo/init/book.pm\n"
		"share/locale/de/LC_MESSAGES/texinfo.mo\n"
		"@rmtry share/texinfo/site\n"
		    + resets},
	    // @xmlcatmgr; @fc names a directory and stays.
	    {"textproc/docbook-xml", {},
		"share/xml/docbook/4.5/catalog.xml\n"
		"share/xml/docbook/4.5/catalog.xml\n"
		"share/xml/docbook/4.5/docbookx.dtd\n"
		"share/xml/docbook/4.5/ent/isoamsa.ent\n"
		"@dir share/xml/docbook/4.5/ent\n"
		"@fc share/xml/docbook/4.5/fonts\n"
		    + resets},
	    // Two sub-packages: their PLIST_FILES after the port's, their
	    // PLIST_DIRS after its own; markers go, before files and
	    // directives.
	    {"devel/libyaml", {},
		"lib/libyaml-0.so.2.debug\n"
		"share/doc/libyaml/html/index.html\n"
		"include/yaml.h\n"
		"lib/libyaml-0.so.2\n"
		"lib/libyaml-0.so.2.0.9\n"
		"lib/libyaml.a\n"
		"lib/libyaml.so\n"
		"libdata/pkgconfig/yaml-0.1.pc\n"
		"@ldconfig\n"
		"share/doc/libyaml/README.md\n"
		    + resets + "@dir lib/yaml\n@dir share/doc/libyaml/html\n"},
	    // PLIST_FILES (an absolute one, an option's), licenses,
	    // PLIST_DIRS; no pkg-plist, so no reset lines.
	    {"www/curl", {},
		"bin/curl\n"
		"include/curl/curl.h\n"
		"lib/libcurl.so\n"
		"lib/libcurl.so.4\n"
		"/usr/local/share/aclocal/libcurl.m4\n"
		"share/doc/curl/FAQ\n"
		    + lic + "curl-8.5.0/catalog.mk\n" + lic
		    + "curl-8.5.0/LICENSE\n" + lic
		    + "curl-8.5.0/MIT\n"
		      "@dir share/curl\n"
		      "@dir share/curl/scripts\n"},
	    // Texts pass through unchanged; quoted PLIST_SUB values;
	    // *_regex words and unknown placeholders.
	    {"textproc/oddnames", {},
		"share/oddnames/listed with blanks\n"
		"share/oddnames/single $quoted\n"
		"share/oddnames/back\\slash\n"
		"share/oddnames/pipe|in|name\n"
		"share/oddnames/caf\xc3\xa9.txt\n"
		"share/oddnames/latin1-\xe9.txt\n"
		"share/oddnames/back\\slash\\n.txt\n"
		"share/oddnames/it's \"quoted\".txt\n"
		"share/oddnames/dollar $HOME $(cmd) `tick` ${X}.txt\n"
		"share/oddnames/two  blanks and\ttab.txt\n"
		"share/oddnames/percent 100% and %s.txt\n"
		"share/oddnames/%%UNKNOWN%%/kept.txt\n"
		"share/oddnames/%%ODDVER_regex%%/kept.txt\n"
		"share/oddnames/1.0/$5 C:\\dir a&b a=b one  two.txt\n"
		"share/oddnames/nested.txt\n"
		"\n"
		"@comment a backslash \\t and a \"quote\"\n"
		" leading-blank\n"
		    + resets + "@dir share/oddnames/empty dir\n"},
	    // The default flavor, and another one.
	    {"devel/py-setuptools", {},
		"lib/python3.10/site-packages/_distutils_hack/__init__.py\n"
		"lib/python3.10/site-packages/"
		"setuptools-68.0.0-py3.10.egg-info/PKG-INFO\n"
		"lib/python3.10/site-packages/setuptools/__init__.py\n"
		"lib/python3.10/site-packages/setuptools/dist.py\n"
		    + resets},
	    {"devel/py-setuptools", {"FLAVOR=py311"},
		"lib/python3.11/site-packages/_distutils_hack/__init__.py\n"
		"lib/python3.11/site-packages/"
		"setuptools-68.0.0-py3.11.egg-info/PKG-INFO\n"
		"lib/python3.11/site-packages/setuptools/__init__.py\n"
		"lib/python3.11/site-packages/setuptools/dist.py\n"
		    + resets},
	    // A slave port uses its master's pkg-plist.
	    {"misc/mg-nox", {},
		"bin/mg\n"
		"share/man/man1/mg.1.gz\n"
		"share/doc/mg/README\n"
		"share/examples/mg/dot.mg\n"
		    + resets},
	    // An empty packing list prints nothing at all.
	    {"misc/base-meta", {}, ""},
	    // A port's own show-plist wins.
	    {"misc/custom-plist", {},
		"bin/custom-plist\n"
		"share/custom-plist/from the port's own target\n"},
	};
	std::set<std::string> before = listing(tree);
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.port) + " "
		    + testing::PrintToString(c.extra));
		run_result r = show_plist(c.port, c.extra);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.want);
		EXPECT_EQ(r.err, "");
	}
	// Nothing was written into the tree: no work directory, no list.
	EXPECT_EQ(listing(tree), before);
}

TEST_F(AuxMakefile, ShowPlistReadsTheListsThroughTheShellAsTheFrameworkDoes)
{
	// Each case is the packing-list part of a port's Makefile;
	// PLIST_FILES and PLIST_DIRS are the whole list.
	struct {
		const char *what;
		std::string vars;
		std::string want;
	} cases[] = {
	    {"backslashed blanks make one entry",
		"PLIST_FILES=\tshare/sw/global\\ mix\\ database.dat\n",
		"share/sw/global mix database.dat\n"},
	    {"command substitution, and its output split into entries",
		"PLIST_FILES=\tlib/$$(echo sub)/a.so `echo lib`/b.so "
		"$$(echo one two)\n",
		"lib/sub/a.so\nlib/b.so\none\ntwo\n"},
	    // The shell splits the word again when it echoes it.
	    {"quoted blanks",
		"PLIST_FILES=\t\"share/sw/two  blanks\" 'share/sw/it s'\n",
		"share/sw/two blanks\nshare/sw/it s\n"},
	    // FreeBSD's sh does not expand backslashes in echo; dash does.
	    {"backslashes kept by echo",
		"PLIST_FILES=\t'share/sw/back\\n.txt' 'share/sw/c:\\t'\n",
		"share/sw/back\\n.txt\nshare/sw/c:\\t\n"},
	    {"echo's -n as the first word", "PLIST_FILES=\t-n bin/a\n",
		"bin/a\n"},
	    {"globs match in the port's directory",
		"PLIST_FILES=\tMakef* share/sw/*.none\n",
		"Makefile\nshare/sw/*.none\n"},
	    // Values reach sed through the shell: "&" is what matched.
	    {"PLIST_SUB through the shell and sed",
		"PLIST_SUB=\tSUB=\"$$(echo sub)\" AMP='<&>' LIT='a\\&b' "
		"Q=\"x  y\"\n"
		"PLIST_FILES=\t%%SUB%%/%%AMP%%/%%LIT%% \"%%Q%%\"\n",
		"sub/<%%AMP%%>/a&b\nx  y\n"},
	    // make's .for splits PLIST_DIRS, keeping the quotes for echo, and
	    // expands each word once more: "$(" is make's own there.
	    {"PLIST_DIRS as .for splits them",
		"PLIST_DIRS=\t\"%%DATADIR%%/a  dir\" share/sw/back\\\\slash "
		"share/sw/$$(echo\\ d)\n",
		"@dir share/shellwords/a  dir\n@dir share/sw/back\\slash\n"
		"@dir share/sw/\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		write_shellwords(c.vars);
		run_result r = show_plist("misc/shellwords");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.want);
		EXPECT_EQ(r.err, "");
	}
}

TEST_F(AuxMakefile, ShowPlistListsEverySubPackagesFilesInTheFrameworksOrder)
{
	// A port with two sub-packages: their PLIST_FILES after the port's,
	// the pkg-plist with marked lines, their PLIST_DIRS after the port's;
	// each marker dropped.
	write_shellwords("SUBPACKAGES=\tlib dev\n"
			 "PLIST_FILES=\tbin/sw\n"
			 "PLIST_FILES.lib=\tlib/libsw.so.1 \"lib/sw  two\"\n"
			 "PLIST_FILES.dev=\tinclude/sw.h %%DATADIR%%/dev.txt\n"
			 "PLIST_DIRS=\tshare/sw\n"
			 "PLIST_DIRS.lib=\tlib/sw\n"
			 "PLIST_DIRS.dev=\tinclude/sw\n"
			 "PLIST=\t${.CURDIR}/pkg-plist\n");
	write_file(tree + "/misc/shellwords/pkg-plist",
	    "share/sw/main.txt\n@@lib@@lib/libsw.so\n"
	    "@@dev@@@sample etc/sw.conf.sample\n");
	run_result r = show_plist("misc/shellwords");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
	    "bin/sw\n"
	    "lib/libsw.so.1\nlib/sw two\n"
	    "include/sw.h\nshare/shellwords/dev.txt\n"
	    "share/sw/main.txt\nlib/libsw.so\netc/sw.conf.sample\n"
	    "@owner\n@group\n@mode\n"
	    "@dir share/sw\n@dir lib/sw\n@dir include/sw\n");
	EXPECT_EQ(r.err, "");

	// Without SUBPACKAGES the marked variables are not read.
	fs::remove(tree + "/misc/shellwords/pkg-plist");
	write_shellwords("PLIST_FILES=\tbin/sw\nPLIST_FILES.lib=\tlib/x\n"
			 "PLIST_DIRS.lib=\tlib/sw\n");
	r = show_plist("misc/shellwords");
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "bin/sw\n");
}

TEST_F(AuxMakefile, ShowPlistFailsWhenACommandFails)
{
	write_script(world / "sed-then-fail", "sed \"$@\"; exit 3\n");
	struct {
		const char *what;
		std::string vars;
		std::vector<std::string> extra;
		std::string printed; // what comes before make's error lines
	} cases[] = {
	    // The framework's generate-plist fails on each of these too.
	    {"a PLIST_SUB word without \"=\" is no sed command",
		"PLIST_SUB=\tBROKEN\nPLIST_FILES=\tbin/a\n", {}, ""},
	    {"an unbalanced command substitution",
		"PLIST_FILES=\tbin/a $$(echo\nPLIST_DIRS=\t) share/sw\n", {},
		""},
	    // What was printed before the failing command comes out, and
	    // nothing after it runs.
	    {"a sed that fails once it has printed",
		"PLIST_FILES=\tbin/a bin/b\n",
		{"SED=" + world / "sed-then-fail"}, "bin/a\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		write_shellwords(c.vars);
		run_result r = show_plist("misc/shellwords", c.extra);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(r.out.rfind(c.printed + "*** Error code", 0), 0u)
		    << r.out << r.err;
	}
}

TEST_F(AuxMakefile, ShowPlistRunsWhenAFileHasItsName)
{
	write_file(tree + "/lang/perl5/show-plist", "");
	run_result r = show_plist("lang/perl5");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out,
	    "bin/perl\n"
	    "bin/perl5.36.3\n"
	    "bin/perldoc\n"
	    "lib/perl5/5.36/Carp.pm\n"
	    "lib/perl5/5.36/mach/CORE/perl.h\n"
	    "lib/perl5/site_perl/.keep\n"
	    "@dir lib/perl5/site_perl/man/man3\n"
	    "@owner\n@group\n@mode\n");
}

TEST_F(AuxMakefile, ShowPlistReadsEveryPlistFileAndSkipsMissingOnes)
{
	std::string dir = tree + "/misc/mg";
	write_file(dir + "/pkg-plist.extra", "share/mg/extra\n");
	write_file(dir + "/pkg-plist.empty", "");
	run_result r = show_plist("misc/mg",
	    {"PLIST=" + dir + "/pkg-plist.extra " + dir + "/missing " + dir
		+ "/pkg-plist.empty"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out,
	    "share/mg/extra\n@owner\n@group\n@mode\n"
	    "@owner\n@group\n@mode\n");
	EXPECT_EQ(r.err, "");
}

TEST_F(MakeIndex, TopLevelMakefileNamesTheIndex)
{
	struct {
		std::vector<std::string> vars;
		std::string want;
	} cases[] = {
	    {{}, "INDEX-14\n"},
	    {{"OSVERSION=1303000"}, "INDEX-13\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.vars));
		run_result r = make({"-C", tree, "-V", "INDEXFILE"}, c.vars);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.want);
		EXPECT_EQ(r.err, "");
		// Also under bmake's own sys.mk, which does not expand -V.
		r = make({"-C", tree, "-V", "INDEXFILE"}, c.vars, false);
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out, c.want);
		EXPECT_EQ(r.err, "");
	}
}

// The generated INDEX of the copied tree, as lines of 13 fields.
class MakeIndexBuilt : public MakeIndex {
    protected:
	std::vector<std::vector<std::string>> lines;

	void SetUp() override
	{
		MakeIndex::SetUp();
		if (IsSkipped())
			return;
		run_result r = make_index({tree});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(r.out, "");
		for (const auto &l : split(read_file(tree + "/INDEX-14"), '\n'))
			lines.push_back(split(l, '|'));
	}

	// The line of the package pkg.
	const std::vector<std::string> *find(const std::string &pkg) const
	{
		for (const auto &f : lines)
			if (f[0] == pkg)
				return &f;
		return nullptr;
	}
};

TEST_F(MakeIndexBuilt, OneLineOfThirteenFieldsPerPortAndFlavor)
{
	size_t ports = 0;
	for (const auto &cat : fs::directory_iterator(tree)) {
		std::string name = cat.path().filename().string();
		if (!cat.is_directory() || name == "Mk" || name == "Tools")
			continue;
		for (const auto &port : fs::directory_iterator(cat.path()))
			if (path_exists(port.path().string() + "/Makefile"))
				ports++;
	}
	// devel/py-setuptools has two flavors.
	EXPECT_EQ(lines.size(), ports + 1);
	for (const auto &f : lines) {
		SCOPED_TRACE(f[0]);
		ASSERT_EQ(f.size(), 13u);
		// Paths name the copied tree itself.
		EXPECT_EQ(f[1].rfind(tree + "/", 0), 0u);
		EXPECT_TRUE(path_exists(f[1] + "/Makefile"));
		EXPECT_EQ(f[2], "/usr/local");
		EXPECT_TRUE(path_exists(f[4]));
	}
	EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(),
	    [](const auto &a, const auto &b) { return a[1] < b[1]; }));
	// Nothing but the INDEX was left in the tree.
	for (const auto &e : fs::directory_iterator(tree))
		EXPECT_EQ(e.path().filename().string().find("INDEX-14."),
		    std::string::npos);
}

TEST_F(MakeIndexBuilt, FlavorsShareOnePath)
{
	std::vector<std::string> names;
	for (const auto &f : lines)
		if (f[1] == tree + "/devel/py-setuptools")
			names.push_back(f[0]);
	EXPECT_EQ(names,
	    (std::vector<std::string> {
		"py310-setuptools-68.0.0", "py311-setuptools-68.0.0"}));
}

TEST_F(MakeIndexBuilt, FieldsAndDependenciesArePackageNames)
{
	enum {
		NAME,
		PATH,
		PREFIX,
		COMMENT,
		DESCR,
		MAINT,
		CATS,
		BDEP,
		RDEP,
		WWW,
		EDEP,
		PDEP,
		FDEP
	};
	struct {
		const char *pkg;
		int field;
		std::string want;
	} cases[] = {
	    {"anacron-2.3_7", CATS, "sysutils"},
	    {"anacron-2.3_7", MAINT, "ports@FreeBSD.org"},
	    {"mg-20230501,1", WWW, "https://github.com/ibara/mg"},
	    {"mg-nox-20230501,1", DESCR, "misc/mg/pkg-descr"},
	    {"oddnames-1.0", COMMENT,
		"Files whose names hold blanks, quotes, $ and other odd bytes"},
	    {"bash-5.2.21", BDEP, "gettext-0.22.4 gmake-4.4.1"},
	    {"bash-5.2.21", RDEP, "gettext-0.22.4"},
	    // Build deps carry the run deps of each build dep.
	    {"lua54-5.4.6_1", BDEP, "gettext-0.22.4 gmake-4.4.1"},
	    {"lua54-5.4.6_1", RDEP, ""},
	    // Run deps are recursive, through a flavored dependency.
	    {"base-meta-1.2", RDEP,
		"bash-5.2.21 gettext-0.22.4 py311-setuptools-68.0.0 "
		"python311-3.11.6 sudo-1.9.15p5 tmux-3.3a"},
	    {"py311-setuptools-68.0.0", RDEP,
		"gettext-0.22.4 python311-3.11.6"},
	    // An absolute dependency directory.
	    {"curl-8.5.0", RDEP, "gettext-0.22.4 openssl-3.0.13,1"},
	    {"curl-8.5.0", FDEP, "perl5-5.36.3_1"},
	    {"nginx-1.24.0_3", EDEP, "lua54-5.4.6_1"},
	    {"nginx-1.24.0_3", PDEP, "gettext-0.22.4 gmake-4.4.1"},
	    {"nginx-1.24.0_3", BDEP,
		"gettext-0.22.4 gmake-4.4.1 lua54-5.4.6_1 openssl-3.0.13,1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.pkg) + " field "
		    + std::to_string(c.field + 1));
		const auto *f = find(c.pkg);
		ASSERT_NE(f, nullptr);
		if (c.field == DESCR)
			EXPECT_EQ((*f)[c.field], tree + "/" + c.want);
		else
			EXPECT_EQ((*f)[c.field], c.want);
	}

	// Every dependency names a package of the INDEX.
	int gettext_users = 0;
	for (const auto &f : lines) {
		for (int k : {BDEP, RDEP, EDEP, PDEP, FDEP})
			for (const auto &dep : split(f[k], ' ')) {
				SCOPED_TRACE(f[0] + ": " + dep);
				EXPECT_NE(find(dep), nullptr);
			}
		auto rdeps = split(f[RDEP], ' ');
		if (std::find(rdeps.begin(), rdeps.end(), "gettext-0.22.4")
		    != rdeps.end())
			gettext_users++;
	}
	EXPECT_GE(gettext_users, 5);
}

TEST_F(MakeIndex, WritesWhereAsked)
{
	std::string out = world / "elsewhere/INDEX";
	fs::create_directories(world / "elsewhere");
	run_result r = make_index({tree, out});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_FALSE(path_exists(tree + "/INDEX-14"));
	r = make_index({tree});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_FALSE(read_file(out).empty());
	EXPECT_EQ(read_file(out), read_file(tree + "/INDEX-14"));
}

TEST_F(MakeIndex, FollowsThePortsOfTheTree)
{
	write_file(tree + "/misc/newport/Makefile",
	    "PORTNAME=\tnewport\nPORTVERSION=\t2.0\nCATEGORIES=\tmisc\n"
	    "COMMENT=\tJust added\nRUN_DEPENDS=\tmg:misc/mg\n\n"
	    ".include <bsd.port.mk>\n");
	run_result r = make_index({tree});
	ASSERT_EQ(r.status, 0) << r.err;
	std::string index = read_file(tree + "/INDEX-14");
	EXPECT_NE(index.find("newport-2.0|" + tree
		      + "/misc/newport|/usr/local|Just added|"),
	    std::string::npos);
	EXPECT_NE(index.find("|mg-20230501,1||"), std::string::npos);
}

TEST_F(MakeIndex, Failures)
{
	// A port whose dependency points nowhere fails the whole INDEX.
	write_file(tree + "/misc/broken/Makefile",
	    "PORTNAME=\tbroken\nPORTVERSION=\t1\nCATEGORIES=\tmisc\n"
	    "COMMENT=\tBroken\nRUN_DEPENDS=\tx:misc/nonexistent\n\n"
	    ".include <bsd.port.mk>\n");
	run_result r = make_index({tree});
	EXPECT_NE(r.status, 0);
	EXPECT_FALSE(path_exists(tree + "/INDEX-14"));
	for (const auto &e : fs::directory_iterator(tree))
		EXPECT_EQ(e.path().filename().string().find("INDEX-14"),
		    std::string::npos);

	r = make_index({});
	EXPECT_EQ(r.status, 64);
	EXPECT_EQ(r.err, "usage: make-index.sh <portsdir> [<output>]\n");
	r = make_index({world / "nonexistent"});
	EXPECT_EQ(r.status, 66);
}
