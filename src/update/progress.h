// What an update tells about its progress: the counts of the line that
// SIGINFO asks for, and on a terminal one line rewritten in place a few
// times a second, replaced at the end by a summary line. When standard
// error is not a terminal the meter stays off and prints nothing.
#pragma once

#include <stddef.h>

// The counts of an update so far.
struct progress_counts {
	// Ports whose files are known (written or ready), and those gone past
	// with their make failed.
	size_t done;
	size_t total;	// the INDEX's port lines
	size_t by_make; // of the done ones, those whose list make printed
	size_t running; // makes running
	size_t failed;	// of the done ones, those whose make failed (-K)
	long long ms;	// milliseconds since the update began
};

// The line rewritten on a terminal, at most this often.
inline constexpr long long PROGRESS_INTERVAL_MS = 250;

// Formats the progress line of counts, without a newline, into buf; returns
// its length (cut to size - 1).
size_t progress_format(char *buf, size_t size, const progress_counts *counts);

// Formats the summary line of a finished update, without a newline: the
// INDEX's ports, how many of the done ones from make and how many reused,
// how many failed when show_failed, and the seconds; returns its length
// (cut to size - 1).
size_t progress_format_summary(
    char *buf, size_t size, const progress_counts *counts, bool show_failed);

// The line on a terminal: whether it is on, what of it is on the screen.
struct progress_meter {
	int fd;		   // the terminal, standard error; -1 when off
	size_t shown;	   // characters of the line on the screen; 0: none
	long long next_ms; // when the line is to be rewritten next
	bool mid_line;	   // other text left the cursor within a line
};

// Turns the meter on when fd is a terminal, else leaves it off for good.
void progress_meter_init(progress_meter *meter, int fd);

// Returns whether the meter is on.
bool progress_meter_on(const progress_meter *meter);

// Returns how many milliseconds a wait may last before the line is due at
// ms, for poll: -1 (no limit) when the meter is off.
int progress_meter_timeout(const progress_meter *meter, long long ms);

// Rewrites the line with counts when it is due at counts->ms.
void progress_meter_tick(progress_meter *meter, const progress_counts *counts);

// Erases the line, so that other messages start on an empty line; the next
// tick writes it again.
void progress_meter_clear(progress_meter *meter);

// Tells that text of another program, whose last byte is last, was written
// to the terminal after progress_meter_clear: the line is due again at once
// and, when that text did not end its line, starts on the next one, as does
// anything written after it, so that the text stays whole on the screen.
void progress_meter_passed(progress_meter *meter, char last);

// Replaces the line by the summary line of counts, ended by a newline; the
// meter is off afterwards.
void progress_meter_finish(
    progress_meter *meter, const progress_counts *counts, bool show_failed);
