/*
 * Builds a throwaway ports tree and runs tolvane on it with a shell script in place of make. The
 * script appends its arguments to a log, which plist_calls later reads back to tell which ports
 * were asked for their packing lists. write_make must run before tolvane, because the script's
 * directory goes first on PATH and a make further along would otherwise be found. PortsTreeCopy
 * uses a copied tree and bmake instead.
 */
#include <sys/stat.h>

#include <unistd.h>

#include <filesystem>

#include "testlib/fake_tree.h"

// Returns text with every from replaced by to.
static std::string
replace_all(std::string text, const std::string &from, const std::string &to)
{
	// Continues after the inserted text, so a replacement that itself contains from is not
	// replaced again. from must not be empty, as find would then match everywhere.
	for (size_t at = 0; (at = text.find(from, at)) != std::string::npos;
	     at += to.size())
		text.replace(at, from.size(), to);
	return text;
}

void
FakeTree::SetUp()
{
	clear_store_base();
}

void
FakeTree::TearDown()
{
	clear_store_base();
}

void
FakeTree::write_make(const std::string &arms) const
{
	std::string script = "printf '%s\\n' \"$*\" >> '" + log
	    + "'\n"
	      "case \"$*\" in\n"
	      "*'-V PORTSDIR'*) echo '@PORTS@' ;;\n"
	    + arms + "esac\n";
	// Done on the assembled script, so the built-in PORTSDIR arm is filled in as well as the
	// caller's.
	script = replace_all(script, "@PORTS@", ports);
	write_script(bin + "/make", replace_all(script, "@WORLD@", world.path));
}

std::string
FakeTree::index_line(const std::string &pkg, const std::string &dir,
    const std::string &comment) const
{
	return pkg + "|" + ports + "/" + dir + "|/usr/local|" + comment + "|"
	    + ports + "/" + dir
	    + "/pkg-descr|m@example.org|cat|bdep-1|rdep-1|https://example.org/"
	      "|e|p|f";
}

void
FakeTree::put(const std::string &dir, const std::string &file,
    const std::string &content) const
{
	write_file(ports + "/" + dir + "/" + file, content);
}

void
FakeTree::port(const std::string &dir, const std::string &plist) const
{
	put(dir, "plist", plist);
}

void
FakeTree::index(const std::string &text) const
{
	write_file(ports + "/INDEX-14", text);
}

void
FakeTree::index_lines(const std::vector<std::string> &lines) const
{
	std::string text;
	for (const auto &l : lines)
		text += l + "\n";
	index(text);
}

run_result
FakeTree::tolvane(
    const std::vector<std::string> &args, const env_list &env) const
{
	return run_tolvane(args, env, {bin});
}

run_result
FakeTree::update(
    const std::vector<std::string> &args, const env_list &env) const
{
	write_file(log, "");
	return tolvane(args, env);
}

std::string
FakeTree::live(const char *file)
{
	return read_file(live_store_dir() + "/" + file);
}

bool
FakeTree::open_to_nobody() const
{
	namespace fs = std::filesystem;

	if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0)
		return false;
	// mkdtemp creates the directory for its owner alone; this sets it to 0755.
	fs::permissions(world.path,
	    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
		| fs::perms::others_read | fs::perms::others_exec);
	// The log has to exist before chmod, and must be writable by all so that a make run as nobody
	// can append to it.
	write_file(log, "");
	chmod(log.c_str(), 0666);
	return true;
}

run_result
FakeTree::as_nobody(
    const std::vector<std::string> &args, const env_list &env) const
{
	// setpriv refuses to change the group id unless it is told what to do with the supplementary
	// groups, hence --clear-groups.
	std::vector<std::string> argv = {"setpriv", "--reuid=65534",
	    "--regid=65534", "--clear-groups", TEST_TOLVANE};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_program("/usr/bin/setpriv", argv, env, {bin});
}

std::vector<std::string>
FakeTree::plist_calls() const
{
	std::vector<std::string> calls;
	std::string text = read_file(log);
	size_t pos = 0, nl;
	while ((nl = text.find('\n', pos)) != std::string::npos) {
		std::string call = text.substr(pos, nl - pos);
		// "-C /p/a/one -f ..." is cut to "-C /p/a/one".
		if (call.find("show-plist") != std::string::npos)
			calls.push_back(call.substr(0, call.find(" -f ")));
		pos = nl + 1;
	}
	return calls;
}

void
PortsTreeCopy::SetUp()
{
	bin = bmake_bin(world / "bin");
	if (IsSkipped())
		return;
	tree = copy_ports_tree(world.path);
}
