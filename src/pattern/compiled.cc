#include <err.h>
#include <regex.h>
#include <stdlib.h>
#include <sysexits.h>
#include <time.h>

#include "pattern/compiled.h"
#include "pattern/pattern_size.h"
#include "support/diag.h"
#include "support/fault.h"

// Where a compiled pattern's automaton stands.
enum race_step {
	RACE_AUTOMATON,	     // it has not given up: it decides
	RACE_TIMING_RE2,     // RE2 decides, timed
	RACE_TIMING_REGEXEC, // regexec decides, timed
	RACE_RE2,	     // RE2 was faster: it decides
	RACE_REGEXEC,	     // regexec was faster: it decides
};

// After RE2's automaton gave up, RE2 walking its program or regexec may each
// be the faster by far. Both are timed on the texts that follow, RE2 until
// SAMPLE_BYTES, SAMPLE_TEXTS or SAMPLE_COST, then regexec on as many bytes
// or until LOSER_COST times RE2's cost. The faster by byte decides for
// RETIME_BYTES, doubled while the choice holds up to RETIME_MOST, and at
// least RETIME_COST times the timing's cost in bytes.
static constexpr size_t SAMPLE_BYTES = 256 * 1024;
static constexpr size_t SAMPLE_TEXTS = 256;
static constexpr double SAMPLE_COST = 0.005;
static constexpr double LOSER_COST = 4;
static constexpr size_t RETIME_BYTES = size_t {8} << 20;
static constexpr size_t RETIME_MOST = size_t {1} << 30;
static constexpr double RETIME_COST = 16;

struct engine_race {
	race_step step;
	race_step chosen; // RACE_RE2 or RACE_REGEXEC; RACE_AUTOMATON: none yet
	double re2_cost;  // seconds of the thread's time in this timing
	double regexec_cost;
	size_t re2_bytes; // bytes decided in this timing, a NUL each text
	size_t regexec_bytes;
	size_t re2_texts;
	size_t interval; // bytes between timings
	size_t left;	 // bytes before the next timing
};

// Returns the CPU time of the calling thread, in seconds.
static double
thread_seconds()
{
	timespec now;

	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return static_cast<double>(now.tv_sec)
	    + static_cast<double>(now.tv_nsec) / 1e9;
}

// Starts a timing of both ways on the texts to come.
static void
start_timing(engine_race *race)
{
	race->step = RACE_TIMING_RE2;
	race->re2_cost = race->regexec_cost = 0;
	race->re2_bytes = race->regexec_bytes = 0;
	race->re2_texts = 0;
}

// Ends a timing with the faster way by byte, and sets when to time again.
static void
choose(engine_race *race)
{
	// a / b < c / d, without dividing by a count that may be 0 seconds.
	bool regexec_faster = race->regexec_cost * race->re2_bytes
	    < race->re2_cost * race->regexec_bytes;
	race_step chosen = regexec_faster ? RACE_REGEXEC : RACE_RE2;

	if (chosen != race->chosen) {
		fault_point(
		    regexec_faster ? "automaton-leaves" : "automaton-keeps");
		race->interval = RETIME_BYTES;
	} else if (race->interval < RETIME_MOST) {
		race->interval *= 2;
	}
	race->chosen = race->step = chosen;
	double per_byte = regexec_faster
	    ? race->regexec_cost / static_cast<double>(race->regexec_bytes)
	    : race->re2_cost / static_cast<double>(race->re2_bytes);
	double work = per_byte > 0
	    ? RETIME_COST * (race->re2_cost + race->regexec_cost) / per_byte
	    : 0;
	race->left = race->interval;
	if (work > static_cast<double>(race->left))
		race->left = work < static_cast<double>(RETIME_MOST)
		    ? static_cast<size_t>(work)
		    : RETIME_MOST;
}

// Returns 1 when regexec matches text, else 0.
static int
regexec_matches(const compiled_pattern *compiled, const char *text)
{
	return regexec(&compiled->re, text, 0, nullptr, 0) == 0;
}

// Decides text, of length bytes, with the way race's timing is at, timed.
static int
timed_matches(const compiled_pattern *compiled, engine_race *race,
    const char *text, size_t length)
{
	bool re2 = race->step == RACE_TIMING_RE2;
	double start = thread_seconds();
	int matched = re2 ? automaton_matches(compiled->fast, text, length)
			  : regexec_matches(compiled, text);
	double cost = thread_seconds() - start;

	if (re2) {
		race->re2_cost += cost;
		race->re2_bytes += length + 1;
		race->re2_texts++;
		if (race->re2_bytes >= SAMPLE_BYTES
		    || race->re2_texts >= SAMPLE_TEXTS
		    || race->re2_cost >= SAMPLE_COST)
			race->step = RACE_TIMING_REGEXEC;
		return matched;
	}
	race->regexec_cost += cost;
	race->regexec_bytes += length + 1;
	if (race->regexec_bytes >= race->re2_bytes
	    || race->regexec_cost > LOSER_COST * race->re2_cost)
		choose(race);
	return matched;
}

void
compiled_pattern_init(compiled_pattern *compiled, const ere_tree *tree)
{
	// regcomp first: its verdict on the pattern and its messages stay.
	regcomp_tree_or_die(&compiled->re, tree,
	    REG_EXTENDED | REG_NOSUB | (tree->icase ? REG_ICASE : 0));
	compiled->fast = nullptr;
	compiled->tail = nullptr;
	compiled->race = nullptr;
#ifdef TOLVANE_FAULT_HOOKS
	// The test build decides every line by regexec when asked, so that
	// searches can be compared with and without the automaton.
	if (getenv("TOLVANE_REGEXEC_ONLY") != nullptr)
		return;
#endif
	compiled->tail = tail_dfa_new(tree);
	if (compiled->tail == nullptr)
		compiled->fast = automaton_new(tree);
	if (compiled->fast != nullptr) {
		compiled->race = static_cast<engine_race *>(
		    alloc_or_die(sizeof(engine_race)));
		*compiled->race = {};
	}
}

int
compiled_pattern_matches(
    const compiled_pattern *compiled, const char *text, size_t length)
{
	if (compiled->tail != nullptr)
		return tail_dfa_matches(compiled->tail, text, length);
	if (compiled->fast == nullptr)
		return regexec_matches(compiled, text);
	engine_race *race = compiled->race;
	int matched;
	switch (race->step) {
	case RACE_AUTOMATON:
		matched = automaton_matches(compiled->fast, text, length);
		if (automaton_gave_up(compiled->fast))
			start_timing(race);
		return matched;
	case RACE_RE2:
	case RACE_REGEXEC:
		matched = race->step == RACE_RE2
		    ? automaton_matches(compiled->fast, text, length)
		    : regexec_matches(compiled, text);
		if (race->left > length + 1)
			race->left -= length + 1;
		else
			start_timing(race);
		return matched;
	default:
		return timed_matches(compiled, race, text, length);
	}
}

void
compiled_pattern_free(compiled_pattern *compiled)
{
	regfree(&compiled->re);
	automaton_free(compiled->fast);
	compiled->fast = nullptr;
	free(compiled->race);
	compiled->race = nullptr;
	tail_dfa_free(compiled->tail);
	compiled->tail = nullptr;
}

void
regcomp_or_die(regex_t *compiled, const char *pattern, int flags)
{
	ere_tree tree;

	ere_parse(&tree, pattern, (flags & REG_ICASE) != 0);
	regcomp_tree_or_die(compiled, &tree, flags);
}

void
regcomp_tree_or_die(regex_t *compiled, const ere_tree *tree, int flags)
{
	const char *pattern = tree->source;
	char message[1024];
	int error;

	// Deeper patterns would overflow the library's stack as it compiles.
	if (tree->depth > MAX_PATTERN_DEPTH)
		errx(EX_DATAERR, "\"%s\": nested more than %zu levels deep",
		    pattern, MAX_PATTERN_DEPTH);
	pattern_size_check(tree);
	if ((error = regcomp(compiled, pattern, flags)) == 0)
		return;
	regerror(error, compiled, message, sizeof(message));
	errx(EX_DATAERR, "\"%s\": %s", pattern, message);
}
