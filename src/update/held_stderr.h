// What a show-plist run's make writes on its standard error, held until its
// port's turn comes in INDEX order and then written to the program's
// standard error byte for byte: the latest bytes in memory, within a bound
// per run while it runs and one for all finished runs, the bytes before
// them in the spill file, so that a make never waits on a full pipe and
// memory stays bounded however much it writes. Once a run's text has been
// written, what it writes after goes out as it comes, line by line while it
// runs.
#pragma once

#include <stddef.h>

#include "update/progress.h"
#include "update/spill.h"

// What the held texts share: the spill file, the terminal's progress line,
// and the bytes of finished runs held in memory.
struct stderr_pool {
	spill_file *spill;
	progress_meter *meter;
	size_t held;   // bytes of finished runs in memory
	size_t budget; // what held may reach; beyond it a run's bytes spill
};

// One run's text, set up by zeroing it.
struct held_stderr {
	char *bytes; // the latest bytes, in memory
	size_t length;
	size_t room;
	spilled_list *pieces; // the bytes before them, in the spill file
	size_t npieces;
	size_t pieces_room;
	char spilled_last; // the last byte put in the spill file
	bool ended;	   // the make's standard error has ended
	bool counted; // ended with bytes in memory: they count in pool->held
	bool shown;   // written out; later bytes go out at once
};

// A run's bytes in memory while it runs, at most; beyond them they spill.
inline constexpr size_t STDERR_RUN_HOLD = 16 * 1024;

// The finished runs' bytes in memory, at most, by default.
inline constexpr size_t STDERR_HOLD_BUDGET = 8 * 1024 * 1024;

// Adds length bytes that the run's make wrote; once the text is shown they
// are written at once.
// Dies: as spill_put.
void stderr_add(
    stderr_pool *pool, held_stderr *text, const char *bytes, size_t length);

// Tells that the make's standard error has ended; its bytes in memory then
// count against the pool's budget, and spill beyond it.
// Dies: as spill_put.
void stderr_end(stderr_pool *pool, held_stderr *text);

// Writes the text held so far to standard error, once, the progress line
// erased first and due again at once after it; from then on the run's
// bytes go out as they come. While the make runs, a line it has not ended
// waits for its end (or the bound of a run) before it goes out.
// Dies: 74 (EX_IOERR) "read(): %s" with the spill file's path.
void stderr_show(stderr_pool *pool, held_stderr *text);

// Writes the text held so far as stderr_show does, a line not ended yet
// included: the update stops.
// Dies: as stderr_show.
void stderr_show_all(stderr_pool *pool, held_stderr *text);

// Releases what the text holds, in memory and in the spill file.
void stderr_free(stderr_pool *pool, held_stderr *text);
