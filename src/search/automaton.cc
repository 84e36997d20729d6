#include "search/automaton.h"

#ifdef TOLVANE_HAVE_RE2
#include <string>

#include <re2/re2.h>

#include "search/ere_translate.h"

struct automaton {
	RE2 re;
	ere_last_bytes last; // what a matching line ends with
};

// Returns the automaton of text, an expression in RE2's syntax, or null when
// its program does not fit in its memory.
static automaton *
automaton_of(const std::string &text, const ere_last_bytes &last)
{
	RE2::Options options;
	// Bytes, not UTF-8: the C locale's characters. A file holds no
	// newline, and "." matches every byte, as regexec's does (the form
	// for runs of lines writes it without the newline).
	options.set_encoding(RE2::Options::EncodingLatin1);
	options.set_dot_nl(true);
	options.set_never_capture(true);
	options.set_log_errors(false);
	options.set_max_mem(static_cast<int64_t>(AUTOMATON_MEMORY));
	automaton *fast = new automaton {RE2(text, options), last};
	if (!fast->re.ok()) {
		delete fast;
		return nullptr;
	}
	return fast;
}

automaton *
automaton_new(const char *source, int icase)
{
	std::string text;
	ere_last_bytes last;

	if (!ere_translate(source, icase, &text, &last))
		return nullptr;
	return automaton_of(text, last);
}

automaton *
automaton_new_lines(const char *source, int icase)
{
	std::string text;

	if (!ere_translate_lines(source, icase, &text))
		return nullptr;
	return automaton_of(text, {0, {}});
}

const char *
automaton_find(const automaton *fast, const char *text, size_t length)
{
	re2::StringPiece found;

	if (!fast->re.Match(re2::StringPiece(text, length), 0, length,
		RE2::UNANCHORED, &found, 1))
		return nullptr;
	return found.data();
}

int
automaton_matches(const automaton *fast, const char *text, size_t length)
{
	// A pattern such as "\.(png|jpg)$" needs no call for a line
	// that ends otherwise.
	return ere_may_end(&fast->last, text, length)
	    && RE2::PartialMatch(re2::StringPiece(text, length), fast->re);
}

void
automaton_free(automaton *fast)
{
	delete fast;
}

int
automaton_built_in()
{
	return 1;
}
#else
automaton *
automaton_new(const char *, int)
{
	return nullptr;
}

automaton *
automaton_new_lines(const char *, int)
{
	return nullptr;
}

const char *
automaton_find(const automaton *, const char *, size_t)
{
	return nullptr;
}

int
automaton_matches(const automaton *, const char *, size_t)
{
	return 0;
}

void
automaton_free(automaton *)
{
}

int
automaton_built_in()
{
	return 0;
}
#endif
