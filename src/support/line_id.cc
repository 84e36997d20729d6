#include <stdlib.h>

#include "support/line_id.h"

// Up to this many digits are read directly: they cannot overflow 64 bits.
static constexpr long DIRECT_DIGITS = 19;

uint32_t
read_line_id(const char *line, const char *bar, bool *exact)
{
	const char *p = line;
	uint64_t value = 0;

	while (p < bar && *p >= '0' && *p <= '9' && p - line < DIRECT_DIGITS)
		value = value * 10 + static_cast<uint64_t>(*p++ - '0');
	if (exact != nullptr)
		*exact = p == bar && p > line && (*line != '0' || p == line + 1)
		    && value <= UINT32_MAX;
	if (p == bar)
		return static_cast<uint32_t>(value);
	// The "|" ends the number at the latest: it is neither blank, sign
	// nor digit.
	return static_cast<uint32_t>(strtoull(line, nullptr, 10));
}
