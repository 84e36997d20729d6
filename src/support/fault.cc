#include "support/fault.h"

#ifdef TOLVANE_FAULT_HOOKS

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

// Passes of the named point so far, by any thread.
static std::atomic<unsigned long> fault_passes;

void
fault_point(const char *point)
{
	const char *wanted = getenv("TOLVANE_FAULT");
	size_t length = strlen(point);
	unsigned long stop = 1;

	if (wanted == nullptr || strncmp(wanted, point, length) != 0)
		return;
	if (wanted[length] == ':')
		stop = strtoul(wanted + length + 1, nullptr, 10);
	else if (wanted[length] != '\0')
		return;
	if (++fault_passes != stop)
		return;
	// STOP lets a test act while the process waits, and go on with it.
	const char *how = getenv("TOLVANE_FAULT_SIGNAL");
	raise(how != nullptr && strcmp(how, "STOP") == 0 ? SIGSTOP : SIGKILL);
}

size_t
fault_bound(const char *name, size_t normal)
{
	const char *wanted = getenv("TOLVANE_FAULT_BOUND");
	size_t length = strlen(name);

	if (wanted == nullptr || strncmp(wanted, name, length) != 0
	    || wanted[length] != ':')
		return normal;
	return strtoull(wanted + length + 1, nullptr, 10);
}

#endif
