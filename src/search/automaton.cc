#include "search/automaton.h"

#ifdef TOLVANE_HAVE_RE2
#include <string>

#include <re2/re2.h>

#include "search/ere_translate.h"

struct automaton {
	RE2 re;
	ere_last_bytes last; // what a matching line ends with
};

automaton *
automaton_new(const char *source, int icase)
{
	std::string text;
	ere_last_bytes last;

	if (!ere_translate(source, icase, &text, &last))
		return nullptr;
	RE2::Options options;
	// Bytes, not UTF-8: the C locale's characters. The lines hold no
	// newline, and "." matches every byte, as regexec's does.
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
