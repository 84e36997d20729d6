#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "support/compat.h"
#include "update/progress.h"

// Tenths of a second of ms, as "%lld.%lld".
static long long
whole_seconds(long long ms)
{
	return ms / 1000;
}

static long long
tenths(long long ms)
{
	return ms % 1000 / 100;
}

// The length snprintf gave within size, or 0 on its failure.
static size_t
cut_length(int n, size_t size)
{
	if (n < 0 || size == 0)
		return 0;
	return static_cast<size_t>(n) < size ? static_cast<size_t>(n)
					     : size - 1;
}

size_t
progress_format(char *buf, size_t size, const progress_counts *counts)
{
	int n = snprintf(buf, size,
	    "%s: %zu of %zu ports done, %zu ran make, %zu makes running, "
	    "%lld.%lld s",
	    getprogname(), counts->done, counts->total, counts->by_make,
	    counts->running, whole_seconds(counts->ms), tenths(counts->ms));
	return cut_length(n, size);
}

size_t
progress_format_summary(
    char *buf, size_t size, const progress_counts *counts, bool show_failed)
{
	size_t reused = counts->done - counts->by_make - counts->failed;
	char failed[48] = "";
	if (show_failed)
		snprintf(
		    failed, sizeof(failed), ", %zu failed", counts->failed);
	int n = snprintf(buf, size,
	    "%s: %zu ports, %zu from make, %zu reused%s, %lld.%lld s",
	    getprogname(), counts->total, counts->by_make, reused, failed,
	    whole_seconds(counts->ms), tenths(counts->ms));
	return cut_length(n, size);
}

void
progress_meter_init(progress_meter *meter, int fd)
{
	meter->fd = isatty(fd) ? fd : -1;
	meter->shown = 0;
	meter->next_ms = PROGRESS_INTERVAL_MS;
	meter->mid_line = false;
}

bool
progress_meter_on(const progress_meter *meter)
{
	return meter->fd != -1;
}

int
progress_meter_timeout(const progress_meter *meter, long long ms)
{
	if (!progress_meter_on(meter))
		return -1;
	return ms >= meter->next_ms ? 0 : static_cast<int>(meter->next_ms - ms);
}

// The terminal's width in columns, or 80 when it does not tell.
static size_t
columns(int fd)
{
	struct winsize size;
	if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
		return size.ws_col;
	return 80;
}

// Writes the whole of text to the terminal; a failed write is let go, as
// the line is only a courtesy.
static void
put(int fd, const char *text, size_t length)
{
	while (length > 0) {
		ssize_t n = write(fd, text, length);
		if (n <= 0)
			return;
		text += n;
		length -= static_cast<size_t>(n);
	}
}

// Writes text over the line on the screen: a carriage return, the text
// (when cut, short of the terminal's last column: a wrapped line could not
// be rewritten), and blanks over what is left of a longer line before.
static void
overwrite(progress_meter *meter, const char *text, size_t length, bool cut)
{
	char line[768];
	size_t width = cut ? columns(meter->fd) - 1 : 255;
	if (width > 255)
		width = 255;
	if (length > width)
		length = width;
	size_t n = 0;
	line[n++] = '\r';
	memcpy(line + n, text, length);
	n += length;
	// Blanks over the rest of a longer line, and back over them, so that
	// the cursor ends after the text.
	size_t blanks = meter->shown > length ? meter->shown - length : 0;
	if (blanks > (sizeof(line) - n) / 2)
		blanks = (sizeof(line) - n) / 2;
	memset(line + n, ' ', blanks);
	memset(line + n + blanks, '\b', blanks);
	n += 2 * blanks;
	put(meter->fd, line, n);
	fflush(stderr);
	meter->shown = length;
}

// Ends the line that another program's text left open, so that what comes
// next on the terminal does not write over it.
static void
end_open_line(progress_meter *meter)
{
	if (!meter->mid_line)
		return;
	fflush(stderr);
	put(meter->fd, "\n", 1);
	meter->mid_line = false;
}

void
progress_meter_tick(progress_meter *meter, const progress_counts *counts)
{
	if (!progress_meter_on(meter) || counts->ms < meter->next_ms)
		return;
	char text[256];
	size_t length = progress_format(text, sizeof(text), counts);
	end_open_line(meter);
	fflush(stderr);
	overwrite(meter, text, length, true);
	meter->next_ms = counts->ms + PROGRESS_INTERVAL_MS;
}

void
progress_meter_clear(progress_meter *meter)
{
	if (!progress_meter_on(meter))
		return;
	end_open_line(meter);
	if (meter->shown == 0)
		return;
	char line[258];
	size_t n = 0;
	line[n++] = '\r';
	for (size_t i = 0; i < meter->shown && n < sizeof(line) - 1; i++)
		line[n++] = ' ';
	line[n++] = '\r';
	fflush(stderr);
	put(meter->fd, line, n);
	meter->shown = 0;
}

void
progress_meter_passed(progress_meter *meter, char last)
{
	if (!progress_meter_on(meter))
		return;
	meter->mid_line = last != '\n';
	meter->next_ms = 0;
}

void
progress_meter_finish(
    progress_meter *meter, const progress_counts *counts, bool show_failed)
{
	if (!progress_meter_on(meter))
		return;
	char text[256];
	size_t length
	    = progress_format_summary(text, sizeof(text), counts, show_failed);
	end_open_line(meter);
	fflush(stderr);
	overwrite(meter, text, length, false);
	put(meter->fd, "\n", 1);
	meter->fd = -1;
	meter->shown = 0;
}
