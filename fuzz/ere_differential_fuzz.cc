// The automaton against regexec: an input's bytes choose a pattern from a
// grammar of the constructs the translation takes, and of some it leaves to
// regexec (brackets with "]", "-", "^", backslashes, classes and elements
// in every place, intervals with and without bounds, anchors inside groups,
// empty alternatives, stacked and nested repetitions), and whether case is
// ignored; the bytes left over are lines, one a newline, decided with the
// real lines below. Every line the C library's regexec decides one way, the
// compiled pattern must decide the same way; and stored as "id|line" lines
// in one run, every line regexec matches must be found by the automaton
// that searches runs of lines.
#include <regex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "child.h"
#include "pattern/compiled.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

// Real file names and package texts, and the bytes of the grammar's atoms.
static const char *const REAL_LINES[] = {"", "a", "A", "ab", "aB", "Ab-",
    "bin/ls", "sbin/lsof", "lib/libssl.so.3", "share/doc/README.md",
    "lib/python3.11/site-packages/six/__init__.py",
    "share/icons/hicolor/48x48/apps/gimp.png", "bin/curl-config",
    "include/c++/v1/__config", "etc/rc.d/sshd", "man/man1/ls.1.gz", "]", "-",
    "^", "$", "\\", "[", "[:]", ".", "x.y", "a]b", "a-b", "a^b", "caf\xe9",
    "CAF\xc9", "\xff", "\t ", "aaaa", "abab", "b/", "/b",
    "Python bindings for the Qt toolkit", "ports@FreeBSD.org"};

// The bytes of the input that choose the pattern, read one at a time; 0
// once they are used up.
struct chooser {
	const uint8_t *data;
	size_t size, used;
};

static unsigned
choose(chooser *c, unsigned n)
{
	return c->used < c->size ? c->data[c->used++] % n : 0;
}

// Patterns longer than this or of more nodes than this are not tried: the
// library's compiler takes exponential time on stacked repetitions, which is
// no fault of the automaton.
static constexpr size_t MAX_PATTERN = 48;
static constexpr size_t MAX_COST = 64;

static const char ATOM_BYTES[] = "abAB/._-]^$\\[:=\xe9\xff 0";
static const char SPECIALS[] = ".[]\\()*+?{}|^$";

static size_t gen_alternatives(chooser *c, std::string *out, int depth);

// A bracket expression.
static void
gen_bracket(chooser *c, std::string *out)
{
	static const char *const MEMBERS[]
	    = {"a", "b", "A", "-", "]", "^", "\\", "[", ".", "/", "\xe9", "a-c",
		"A-Z", "a-z", "!-/", "]-a", "--/", "0-9", "Z-a", "[:alpha:]",
		"[:digit:]", "[:upper:]", "[:lower:]", "[:punct:]", "[:space:]",
		"[=a=]", "[.-.]", "[.].]", "a-", "b-d-f"};
	out->push_back('[');
	if (choose(c, 3) == 0)
		out->push_back('^');
	if (choose(c, 4) == 0)
		out->push_back(']');
	if (choose(c, 5) == 0)
		out->push_back('-');
	for (unsigned n = 1 + choose(c, 3); n > 0; n--)
		out->append(MEMBERS[choose(c, std::size(MEMBERS))]);
	if (choose(c, 5) == 0)
		out->push_back('-');
	out->push_back(']');
}

// A repetition: "*", "+", "?" or an interval, with small bounds; returns
// how many copies of what it repeats the library's compiler makes.
static size_t
gen_repeat(chooser *c, std::string *out)
{
	unsigned m = choose(c, 4), n = m + choose(c, 3);
	char text[16];

	switch (choose(c, 7)) {
	case 0:
		out->push_back('*');
		return 2;
	case 1:
		out->push_back('+');
		return 2;
	case 2:
		out->push_back('?');
		return 2;
	case 3:
		snprintf(text, sizeof(text), "{%u}", m);
		break;
	case 4:
		snprintf(text, sizeof(text), "{%u,}", m);
		break;
	case 5:
		snprintf(text, sizeof(text), "{%u,%u}", m, n);
		break;
	default:
		snprintf(text, sizeof(text), "{,%u}", n);
		break;
	}
	out->append(text);
	return n + 2;
}

// One atom and, maybe, repetitions of it; returns the number of nodes the
// library's compiler makes of them, roughly.
static size_t
gen_piece(chooser *c, std::string *out, int depth)
{
	size_t cost = 1;

	switch (choose(c, 9)) {
	case 0:
	case 1:
	case 2: {
		char b = ATOM_BYTES[choose(c, sizeof(ATOM_BYTES) - 1)];
		if (strchr(SPECIALS, b) != nullptr || choose(c, 8) == 0)
			out->push_back('\\');
		out->push_back(b);
		break;
	}
	case 3:
		out->push_back('.');
		break;
	case 4:
		gen_bracket(c, out);
		break;
	case 5:
	case 6:
		if (depth < 3) {
			out->push_back('(');
			cost = gen_alternatives(c, out, depth + 1);
			out->push_back(')');
		} else {
			out->push_back('a');
		}
		break;
	default:
		out->push_back(choose(c, 2) ? '^' : '$');
		break;
	}
	unsigned repeats = choose(c, 8);
	if (repeats >= 3)
		repeats = repeats >= 6 ? 1 : 0;
	for (; repeats > 0; repeats--)
		cost *= gen_repeat(c, out);
	return cost;
}

// Alternatives, some of them empty; returns their cost as gen_piece.
static size_t
gen_alternatives(chooser *c, std::string *out, int depth)
{
	size_t cost = 1;

	for (unsigned alt = choose(c, 3);; alt--) {
		for (unsigned n = choose(c, 4); n > 0; n--)
			cost += gen_piece(c, out, depth);
		if (alt == 0)
			break;
		out->push_back('|');
	}
	return cost;
}

// Traps, naming the pattern and the line, unless both decide alike.
static void
compare(const compiled_pattern *compiled, const regex_t *re,
    const std::string &pattern, int icase, const std::string &line)
{
	int want = regexec(re, line.c_str(), 0, nullptr, 0) == 0;
	int got = compiled_pattern_matches(compiled, line.c_str(), line.size());
	if (got == want)
		return;
	fprintf(stderr, "pattern \"%s\"%s on \"%s\": regexec %d, compiled %d\n",
	    pattern.c_str(), icase ? " (icase)" : "", line.c_str(), want, got);
	check(false, "the compiled pattern decides otherwise than regexec");
}

// Traps unless the automaton for runs of lines, searching the stored lines
// of files one run after another as a scan does, finds each file regexec
// matches; a file is stored whole, up to a NUL in it and beyond.
static void
compare_runs(const regex_t *re, const ere_tree *tree,
    const std::vector<std::string> &files)
{
	const std::string pattern = tree->source;
	int icase = tree->icase;
	automaton *lines = automaton_new_lines(tree);
	if (lines == nullptr)
		return;
	std::string run;
	std::vector<size_t> starts;
	for (size_t i = 0; i < files.size(); i++) {
		starts.push_back(run.size());
		run += std::to_string(i) + "|" + files[i] + "\n";
	}
	size_t at = 0, next = 0; // the byte and the line searched from
	while (next < files.size()) {
		const char *found
		    = automaton_find(lines, run.data() + at, run.size() - at);
		size_t upto = files.size();
		if (found != nullptr) {
			size_t offset = static_cast<size_t>(found - run.data());
			upto = next;
			while (upto + 1 < files.size()
			    && starts[upto + 1] <= offset)
				upto++;
		}
		for (; next < upto; next++) {
			if (regexec(re, files[next].c_str(), 0, nullptr, 0)
			    != 0)
				continue;
			fprintf(stderr,
			    "pattern \"%s\"%s: the run's search passes over "
			    "\"%s\"\n",
			    pattern.c_str(), icase ? " (icase)" : "",
			    files[next].c_str());
			check(false, "a matching line is not found in a run");
		}
		if (found == nullptr)
			break;
		next = upto + 1;
		at = next < files.size() ? starts[next] : run.size();
	}
	automaton_free(lines);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	int icase = data[0] & 1;
	const uint8_t *end
	    = static_cast<const uint8_t *>(memchr(data + 1, '\0', size - 1));
	size_t chosen
	    = end != nullptr ? static_cast<size_t>(end - data) - 1 : size - 1;
	chooser c = {data + 1, chosen, 0};
	std::string pattern;
	if (gen_alternatives(&c, &pattern, 0) > MAX_COST
	    || pattern.size() > MAX_PATTERN)
		return 0;
	int flags = REG_EXTENDED | REG_NOSUB | (icase ? REG_ICASE : 0);
	regex_t re;
	ere_tree tree;
	ere_parse(&tree, pattern.c_str(), icase);
	if (tree.depth > MAX_PATTERN_DEPTH
	    || regcomp(&re, pattern.c_str(), flags) != 0)
		return 0;
	compiled_pattern compiled;
	compiled_pattern_init(&compiled, &tree);
	std::vector<std::string> files;
	for (const char *line : REAL_LINES) {
		compare(&compiled, &re, pattern, icase, line);
		files.push_back(line);
	}
	// The lines of the input after the pattern's bytes, cut at a NUL as
	// a C string is.
	if (end != nullptr) {
		std::string rest(
		    reinterpret_cast<const char *>(end) + 1, size - chosen - 2);
		size_t start = 0;
		while (start <= rest.size()) {
			size_t nl = rest.find('\n', start);
			if (nl == std::string::npos)
				nl = rest.size();
			std::string line = rest.substr(start, nl - start);
			compare(&compiled, &re, pattern, icase,
			    line.substr(0, strlen(line.c_str())));
			files.push_back(line);
			start = nl + 1;
		}
	}
	compare_runs(&re, &tree, files);
	compiled_pattern_free(&compiled);
	regfree(&re);
	return 0;
}
