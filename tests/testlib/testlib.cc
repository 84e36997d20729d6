/*
 * Runs programs for the tests and collects what they leave behind. Both runners build an
 * environment with build_env, fork, and turn the wait status into a run_result; one sends the
 * streams through files in a scratch directory, the other through a pseudo-terminal. run_tolvane
 * is a thin layer over the first. The store helpers work out where the program keeps its data, so
 * that tests can read or clear it; the store base is a fixed path shared by the tests, unlike the
 * scratch directories, which are new for each object.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <libutil.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

extern char **environ;

namespace fs = std::filesystem;

scratch_dir::scratch_dir()
{
	std::string base = std::string(TEST_BINARY_DIR) + "/scratch";
	fs::create_directories(base);
	std::string tmpl = base + "/t.XXXXXX";
	// mkdtemp replaces the X's in place, so it needs a writable copy that ends in a null byte.
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (mkdtemp(buf.data()) == nullptr)
		ADD_FAILURE() << "mkdtemp: " << strerror(errno);
	path = buf.data();
}

scratch_dir::~scratch_dir()
{
	// Errors go to ec rather than being thrown, since an exception leaving a destructor would end
	// the test program.
	std::error_code ec;
	// Tests may leave read-only directories behind; open them up first.
	for (auto it = fs::recursive_directory_iterator(path, ec);
	     !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
		fs::permissions(it->path(), fs::perms::owner_all,
		    fs::perm_options::add, ec);
	fs::remove_all(path, ec);
}

std::string
scratch_dir::operator/(const std::string &rel) const
{
	return path + "/" + rel;
}

void
write_file(const std::string &path, const std::string &content)
{
	fs::path p(path);
	if (p.has_parent_path())
		fs::create_directories(p.parent_path());
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f << content;
}

void
write_script(const std::string &path, const std::string &body)
{
	write_file(path, "#!/bin/sh\n" + body);
	chmod(path.c_str(), 0755);
}

std::string
read_file(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream ss;
	ss << f.rdbuf();
	return ss.str();
}

std::vector<std::string>
split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line))
		lines.push_back(line);
	return lines;
}

bool
path_exists(const std::string &path)
{
	struct stat st;
	// lstat does not follow links, so a dangling symbolic link counts as existing.
	return lstat(path.c_str(), &st) == 0;
}

std::set<std::string>
listing(const std::string &dir)
{
	std::set<std::string> out;
	for (const auto &e : fs::recursive_directory_iterator(dir)) {
		std::string entry = e.path().string();
		// Directories are listed by name alone; size and time are added for regular files.
		if (e.is_regular_file())
			entry += " " + std::to_string(e.file_size()) + " "
			    + std::to_string(
				static_cast<long long>(e.last_write_time()
							   .time_since_epoch()
							   .count()));
		out.insert(entry);
	}
	return out;
}

std::string
bmake_bin(const std::string &dir)
{
	const char *bmake = "/usr/bin/bmake";
	if (access(bmake, X_OK) != 0)
		ADD_FAILURE()
		    << "bmake is not installed (apt-get install bmake)";
	fs::create_directories(dir);
	std::string link = dir + "/make";
	// symlink fails when the name is taken, so a link from an earlier call goes first.
	unlink(link.c_str());
	if (symlink(bmake, link.c_str()) != 0)
		ADD_FAILURE() << "symlink: " << strerror(errno);
	return dir;
}

static std::vector<std::string>
build_env(const env_list &env, const std::vector<std::string> &path_dirs)
{
	std::vector<std::string> out;
	// Names the inherited variables to leave out, so that the entries added below do not become
	// duplicates. The two TOLVANE names are dropped even when env lacks them, which keeps the
	// developer's own settings out of the tests.
	auto overridden = [&](const std::string &name) {
		for (const auto &[k, v] : env)
			if (k == name)
				return true;
		return name == "TOLVANE_OUTFIELDS" || name == "TOLVANE_JOBS"
		    || (name == "PATH" && !path_dirs.empty());
	};
	for (char **e = environ; *e != nullptr; e++) {
		std::string entry = *e;
		std::string name = entry.substr(0, entry.find('='));
		if (!overridden(name))
			out.push_back(entry);
	}
	bool path_set = false;
	for (const auto &[k, v] : env) {
		if (k == "PATH")
			path_set = true;
		out.push_back(k + "=" + v);
	}
	// A PATH in env wins and path_dirs is then ignored. Otherwise path_dirs {"/w/bin"} and an
	// inherited "/usr/bin:/bin" give "/w/bin:/usr/bin:/bin".
	if (!path_dirs.empty() && !path_set) {
		std::string path;
		for (const auto &d : path_dirs)
			path += d + ":";
		const char *old = getenv("PATH");
		path += old != nullptr ? old : "/usr/bin:/bin";
		out.push_back("PATH=" + path);
	}
	return out;
}

// The texts as the null-ended array of pointers that execve takes; they
// stay owned by texts.
static std::vector<char *>
c_strings(const std::vector<std::string> &texts)
{
	// The pointers stay valid only while texts lives unchanged, so callers keep the vector in a
	// variable until after the fork.
	std::vector<char *> out;
	for (const auto &t : texts)
		out.push_back(const_cast<char *>(t.c_str()));
	out.push_back(nullptr);
	return out;
}

run_result
run_program(const std::string &program, const std::vector<std::string> &argv,
    const env_list &env, const std::vector<std::string> &path_dirs,
    const std::string &stdin_text)
{
	// Removed on return, by which time both output files have been read into the result.
	scratch_dir io;
	std::string out_path = io / "stdout", err_path = io / "stderr",
		    in_path = io / "stdin";
	// With files instead of pipes the parent can simply wait for the child: large output cannot
	// fill a pipe and block it.
	write_file(in_path, stdin_text);
	std::vector<std::string> envs = build_env(env, path_dirs);
	std::vector<char *> cargv = c_strings(argv), cenv = c_strings(envs);

	fflush(nullptr);
	pid_t pid = fork();
	if (pid == 0) {
		int in = open(in_path.c_str(), O_RDONLY);
		int out = open(
		    out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = open(
		    err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		execve(program.c_str(), cargv.data(), cenv.data());
		// Reached only when execve fails. _exit ends the child without running the exit handlers
		// it inherited from the test program.
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	run_result r;
	// A child killed by signal 9 gives 128 + 9 = 137.
	r.status
	    = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	r.out = read_file(out_path);
	r.err = read_file(err_path);
	return r;
}

run_result
run_on_terminal(const std::string &program,
    const std::vector<std::string> &argv, const env_list &env,
    const std::vector<std::string> &path_dirs, unsigned short columns,
    bool stderr_to_file)
{
	scratch_dir io;
	std::string err_path = io / "stderr";
	std::vector<std::string> envs = build_env(env, path_dirs);
	std::vector<char *> cargv = c_strings(argv), cenv = c_strings(envs);

	struct termios modes { };
	modes.c_iflag = ICRNL;
	modes.c_oflag = 0; // no newline translation
	modes.c_cflag = CS8 | CREAD;
	// With no local modes the terminal does not echo input, so out holds just what the program
	// writes.
	modes.c_lflag = 0;
	cfsetispeed(&modes, B38400);
	cfsetospeed(&modes, B38400);
	struct winsize size { };
	size.ws_row = 24;
	size.ws_col = columns;

	fflush(nullptr);
	int master;
	pid_t pid = forkpty(&master, nullptr, &modes, &size);
	if (pid == -1)
		return {-1, "", "forkpty() failed"};
	if (pid == 0) {
		// forkpty has already put all three standard streams on the terminal; this moves standard
		// error away again.
		if (stderr_to_file) {
			int err = open(err_path.c_str(),
			    O_WRONLY | O_CREAT | O_TRUNC, 0644);
			dup2(err, 2);
		}
		execve(program.c_str(), cargv.data(), cenv.data());
		_exit(127);
	}
	run_result r;
	char buf[4096];
	// Reads to the end before waiting. A child that fills the terminal's buffer blocks until
	// someone reads, so waiting first could hang.
	for (;;) {
		ssize_t n = read(master, buf, sizeof(buf));
		if (n > 0)
			r.out.append(buf, static_cast<size_t>(n));
		else if (n == 0 || errno != EINTR)
			break; // EIO once the terminal's last user has gone
	}
	close(master);
	int status = 0;
	waitpid(pid, &status, 0);
	r.status
	    = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	if (stderr_to_file)
		r.err = read_file(err_path);
	return r;
}

run_result
run_tolvane(const std::vector<std::string> &args, const env_list &env,
    const std::vector<std::string> &path_dirs)
{
	// argv[0] is the bare name while the program is started by its path, so messages that begin
	// with the program's name do not depend on the build directory.
	std::vector<std::string> argv {PROG};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program(TEST_TOLVANE, argv, env, path_dirs);
}

std::string
copy_ports_tree(const std::string &dir)
{
	fs::copy(std::string(TEST_SOURCE_DIR) + "/tests/ports", dir + "/ports",
	    fs::copy_options::recursive);
	// Resolves symbolic links, so the result can differ from dir + "/ports" as text; compare paths
	// with the returned one.
	return fs::canonical(dir + "/ports").string();
}

env_list
ports_tree_env(const std::string &tree)
{
	return {{"MAKESYSPATH", tree + "/Tools/mk"}, {"PORTSDIR", tree},
	    {"MAKEFLAGS", ""}};
}

std::string
realports_dir()
{
	std::string dir = TEST_REALPORTS_DIR;
	if (access((dir + "/bin/make").c_str(), X_OK) != 0)
		ADD_FAILURE() << "the real-ports sample is not unpacked in "
			      << dir << " (build target realports, from "
			      << TEST_REALPORTS_SAMPLE << ")";
	return dir;
}

run_result
make_ports_index(const std::string &tree, const std::string &bin)
{
	return run_program("/bin/sh",
	    {"sh", tree + "/Tools/make-index.sh", tree}, ports_tree_env(tree),
	    {bin});
}

std::string
store_base()
{
	return TOLVANE_STORE_BASE;
}

std::string
aux_makefile()
{
	return std::string(TOLVANE_DATADIR) + "/Makefile";
}

std::string
live_store_dir()
{
	struct utsname u;
	uname(&u);
	// Keeps only the leading digits of the release: "14.1-RELEASE" on amd64 gives "14-amd64". A
	// release that does not start with a digit is used whole.
	size_t digits = strspn(u.release, "0123456789");
	std::string rel = digits > 0 ? std::string(u.release, digits)
				     : std::string(u.release);
	return store_base() + "/" + rel + "-" + u.machine;
}

void
clear_store_base()
{
	// Errors are dropped, so a base that cannot be removed is not reported here.
	std::error_code ec;
	fs::remove_all(store_base(), ec);
	// The program creates the base itself but not its parents.
	fs::create_directories(fs::path(store_base()).parent_path(), ec);
}
