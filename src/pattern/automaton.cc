#include "pattern/automaton.h"

#ifdef TOLVANE_HAVE_RE2
#include <atomic>
#include <string>

#include <re2/re2.h>

#include "pattern/ere_translate.h"
#include "support/fault.h"

struct automaton {
	RE2 re;
	size_t memory; // its budget, held in held_memory
	// Set once it gave up on a text, by the thread that runs it; atomic
	// for a reader on another thread.
	mutable std::atomic<int> gave_up;
};

// The budgets of the automatons that exist.
static std::atomic<size_t> held_memory;

// Set by RE2 on the thread whose search gave up on its cache of states.
static thread_local bool search_gave_up;

#ifdef TOLVANE_RE2_HOOKS
// RE2's hook for a search that gives up on its cache of states; the search
// then walks the program, and is right but slow. A library that does not
// export it leaves every automaton deciding its lines to the end.
static void
note_search_gave_up(const re2::hooks::DFASearchFailure &)
{
	search_gave_up = true;
}
#endif

// Takes bytes out of what the automatons may hold together; returns false,
// taking nothing, when they do not fit.
static bool
hold_memory(size_t bytes)
{
	size_t held = held_memory.load(std::memory_order_relaxed);

	do {
		if (bytes > AUTOMATON_ALL_MEMORY - held)
			return false;
	} while (!held_memory.compare_exchange_weak(
	    held, held + bytes, std::memory_order_relaxed));
	return true;
}

// Returns the options of an automaton within memory bytes.
static RE2::Options
automaton_options(size_t memory)
{
	RE2::Options options;

	// Bytes, not UTF-8: the C locale's characters. A file holds no
	// newline, and "." matches every byte, as regexec's does (the form
	// for runs of lines writes it without the newline).
	options.set_encoding(RE2::Options::EncodingLatin1);
	options.set_dot_nl(true);
	options.set_never_capture(true);
	options.set_log_errors(false);
	options.set_max_mem(static_cast<int64_t>(memory));
	return options;
}

// Returns the automaton of text, an expression in RE2's syntax, compiled
// within memory bytes, or null when its program does not fit.
static automaton *
compile_within(const std::string &text, size_t memory)
{
	automaton *fast
	    = new automaton {RE2(text, automaton_options(memory)), memory, {0}};

	if (fast->re.ok())
		return fast;
	delete fast;
	return nullptr;
}

// Returns the automaton of the pattern of tree in translate's form, or null
// when the translation does not take it, its program needs more than
// AUTOMATON_MOST_MEMORY or its budget does not fit beside the others'.
static automaton *
automaton_of(
    const ere_tree *tree, void (*translate)(const ere_tree *, std::string *))
{
	std::string text;

	if (!ere_takes(tree))
		return nullptr;
	translate(tree, &text);
#ifdef TOLVANE_RE2_HOOKS
	static const bool hooked
	    = (re2::hooks::SetDFASearchFailureHook(note_search_gave_up), true);
	(void)hooked;
#endif

	// A search needs room for some twenty states of up to four bytes a
	// step: the budget grows with the program, which is compiled again
	// within it when it is not the first.
	automaton *fast = compile_within(text, AUTOMATON_MEMORY);
	if (fast == nullptr)
		fast = compile_within(text, AUTOMATON_MOST_MEMORY);
	if (fast == nullptr)
		return nullptr;
	size_t wanted = static_cast<size_t>(fast->re.ProgramSize())
	    * AUTOMATON_STEP_MEMORY;
	if (wanted < AUTOMATON_MEMORY)
		wanted = AUTOMATON_MEMORY;
	if (wanted != fast->memory) {
		delete fast;
		fast = wanted <= AUTOMATON_MOST_MEMORY
		    ? compile_within(text, wanted)
		    : nullptr;
	}
	if (fast != nullptr && !hold_memory(fast->memory)) {
		delete fast;
		fast = nullptr;
	}
	return fast;
}

automaton *
automaton_new(const ere_tree *tree)
{
	automaton *fast = automaton_of(tree, ere_translate);

	// The test build shows a test where the lines of a pattern the
	// translation takes are left to regexec.
	if (fast == nullptr && ere_takes(tree))
		fault_point("automaton-leaves");
	return fast;
}

automaton *
automaton_new_lines(const ere_tree *tree)
{
	return automaton_of(tree, ere_translate_lines);
}

// Keeps that fast gave up, where its search just did, for its caller to
// weigh walking the program against regexec (a larger cache was slower).
static void
note_gave_up(const automaton *fast)
{
	if (!search_gave_up)
		return;
	search_gave_up = false;
	fast->gave_up.store(1, std::memory_order_relaxed);
}

const char *
automaton_find(const automaton *fast, const char *text, size_t length)
{
	re2::StringPiece found;

	bool matched = fast->re.Match(re2::StringPiece(text, length), 0, length,
	    RE2::UNANCHORED, &found, 1);
	note_gave_up(fast);
	return matched ? found.data() : nullptr;
}

int
automaton_matches(const automaton *fast, const char *text, size_t length)
{
	int matched
	    = RE2::PartialMatch(re2::StringPiece(text, length), fast->re);
	note_gave_up(fast);
	return matched;
}

int
automaton_gave_up(const automaton *fast)
{
	return fast->gave_up.load(std::memory_order_relaxed);
}

size_t
automaton_memory(const automaton *fast)
{
	return fast != nullptr ? fast->memory : 0;
}

void
automaton_free(automaton *fast)
{
	if (fast == nullptr)
		return;
	held_memory.fetch_sub(fast->memory, std::memory_order_relaxed);
	delete fast;
}

int
automaton_built_in()
{
	return 1;
}
#else
automaton *
automaton_new(const ere_tree *)
{
	return nullptr;
}

automaton *
automaton_new_lines(const ere_tree *)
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

int
automaton_gave_up(const automaton *)
{
	return 0;
}

size_t
automaton_memory(const automaton *)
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
