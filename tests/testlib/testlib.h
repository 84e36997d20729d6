// Helpers shared by the tests: scratch directories, files, running the built
// tolvane with a chosen PATH and environment, and fake make scripts.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

// What a finished process gave: its exit status (128 + n when killed by
// signal n), its standard output and its standard error.
struct run_result {
	int status;
	std::string out;
	std::string err;
};

using env_list = std::vector<std::pair<std::string, std::string>>;

// A fresh directory under the build tree, removed with its contents when the
// object goes.
struct scratch_dir {
	std::string path;
	scratch_dir();
	~scratch_dir();
	scratch_dir(const scratch_dir &) = delete;
	scratch_dir &operator=(const scratch_dir &) = delete;
	// path + "/" + rel
	std::string operator/(const std::string &rel) const;
};

// Writes content to path, creating its parent directories.
void write_file(const std::string &path, const std::string &content);

// Writes an executable sh script: "#!/bin/sh\n" followed by body.
void write_script(const std::string &path, const std::string &body);

// Returns the whole content of path ("" when it cannot be read).
std::string read_file(const std::string &path);

// The lines of text, each without its newline; a last line without one is a
// line too.
std::vector<std::string> split_lines(const std::string &text);

// True when path exists.
bool path_exists(const std::string &path);

// Every file and directory under dir, each file with its size and its
// modification time: what tells whether anything was written there.
std::set<std::string> listing(const std::string &dir);

// Makes dir/make a link to the system's bmake; returns dir. Fails the
// calling test when bmake is not installed.
std::string bmake_bin(const std::string &dir);

// Copies the stand-in ports tree (tests/ports) into dir/ports and returns
// the copy's canonical path.
std::string copy_ports_tree(const std::string &dir);

// The environment under which make reads the ports tree at tree: its own
// framework through MAKESYSPATH, PORTSDIR, and no inherited MAKEFLAGS.
env_list ports_tree_env(const std::string &tree);

// The real-ports sample unpacked in the build tree (build target realports,
// tests/realports/unpack-sample.sh): its directory, holding tree/ with
// tree/INDEX-13, sysmk/, ports and bin/make, the make that reads the tree as
// FreeBSD's make does. Fails the calling test when it is not there.
std::string realports_dir();

// Runs the tree's INDEX generator, which writes tree/INDEX-14, with the make
// found in bin.
run_result make_ports_index(const std::string &tree, const std::string &bin);

// Runs program with argv (argv[0] included) and env added to, or replacing
// in, the current environment; TOLVANE_OUTFIELDS and TOLVANE_JOBS are removed
// unless env sets them. path_dirs go in front of PATH; stdin_text is fed to
// standard input.
run_result run_program(const std::string &program,
    const std::vector<std::string> &argv, const env_list &env = {},
    const std::vector<std::string> &path_dirs = {},
    const std::string &stdin_text = "");

// Runs program as run_program does, with standard input, output and error
// on a new pseudo-terminal of the given width that translates nothing of
// the output; out is every byte written to the terminal. With
// stderr_to_file, standard error goes to a file instead, which err holds.
run_result run_on_terminal(const std::string &program,
    const std::vector<std::string> &argv, const env_list &env,
    const std::vector<std::string> &path_dirs, unsigned short columns = 200,
    bool stderr_to_file = false);

// Runs the built tolvane with argv[0] "tolvane" and args.
run_result run_tolvane(const std::vector<std::string> &args,
    const env_list &env = {}, const std::vector<std::string> &path_dirs = {});

// The test build's store base directory and auxiliary Makefile.
std::string store_base();
std::string aux_makefile();

// The live store directory of this machine under the test build's base.
std::string live_store_dir();

// Removes the test build's store base with everything in it, leaving its
// parent directory in place.
void clear_store_base();

// The tolvane program name as the tests start it.
inline const char *const PROG = "tolvane";
