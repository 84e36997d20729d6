// The ports trees of the end-to-end tests: a fake one whose make is a shell
// script that logs every call, and a copy of the stand-in tree with bmake as
// make.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

// A ports tree in a scratch directory whose make is bin/make, a script the
// test writes with write_make. The store base is cleared before and after
// each test.
class FakeTree : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";
	std::string ports = world / "ports";
	std::string log = world / "make.log";

	void SetUp() override;
	void TearDown() override;

	// Writes bin/make: it appends its arguments to log, prints ports for
	// -V PORTSDIR and otherwise runs the first of arms that matches, sh
	// case arms ("pattern) commands ;;") on "$*". In arms, @PORTS@ stands
	// for ports and @WORLD@ for the scratch directory.
	void write_make(const std::string &arms) const;

	// An INDEX line for the port at ports/<dir> with the package name pkg
	// and the comment given.
	std::string index_line(const std::string &pkg, const std::string &dir,
	    const std::string &comment = "a comment") const;
	// Writes content to ports/<dir>/<file>.
	void put(const std::string &dir, const std::string &file,
	    const std::string &content) const;
	// Writes the packing list that show-plist prints for ports/<dir>.
	void port(const std::string &dir, const std::string &plist) const;
	// Writes text as the tree's INDEX.
	void index(const std::string &text) const;
	// Writes the tree's INDEX from lines, each with its newline.
	void index_lines(const std::vector<std::string> &lines) const;

	// Runs tolvane with args and env, bin first on PATH.
	run_result tolvane(const std::vector<std::string> &args,
	    const env_list &env = {}) const;
	// Empties log, then runs tolvane with args and env.
	run_result update(const std::vector<std::string> &args = {"-u"},
	    const env_list &env = {}) const;
	// The content of file in the live store.
	static std::string live(const char *file);
	// Lets other users into the scratch directory and the log, so that
	// tolvane can run as nobody on the tree (as_nobody); false when that
	// needs setpriv, which is not installed.
	bool open_to_nobody() const;
	// Runs tolvane with args and env as nobody (uid and gid 65534)
	// through setpriv, bin first on PATH.
	run_result as_nobody(const std::vector<std::string> &args,
	    const env_list &env = {}) const;
	// The show-plist calls in log, in order, each as "-C <dir>".
	std::vector<std::string> plist_calls() const;
};

// A copy of tests/ports in a scratch directory, and a bin directory whose
// make is bmake.
class PortsTreeCopy : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin;
	std::string tree;

	void SetUp() override;
};
