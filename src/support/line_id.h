// The id that opens a stored line: the decimal number before its first "|".
#pragma once

#include <stdint.h>

// Returns the id of the line at line whose first "|" stands at bar: what
// strtoull reads from the text before bar, cut to 32 bits (so a blank or a
// sign before the digits, letters behind them or no digits at all read as
// strtoull reads them). Sets *exact, when not null, to whether that text is
// the id's own decimal form: digits without a leading zero, no more than
// 4294967295.
uint32_t read_line_id(const char *line, const char *bar, bool *exact);
