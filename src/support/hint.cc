/*
 * Keeps at most one armed hint in static state and runs it from an exit handler. hint_clear leaves
 * that handler registered, with nothing to run.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "support/compat.h"
#include "support/hint.h"

static hint_fn armed;
static const void *armed_context;

// Runs the armed hint once, at exit.
static void
run_armed(void)
{
	hint_fn fn = armed;
	armed = nullptr;
	if (fn != nullptr)
		fn(armed_context);
}

void
hint_set(hint_fn fn, const void *context)
{
	static bool registered;
	// Registers once however often hints are armed, as atexit would otherwise add another handler
	// each time.
	if (!registered) {
		atexit(run_armed);
		registered = true;
	}
	armed = fn;
	armed_context = context;
}

void
hint_clear(void)
{
	armed = nullptr;
	armed_context = nullptr;
}

void
hint_print(const char *format, ...)
{
	va_list ap;
	fprintf(stderr, "%s: hint: ", getprogname());
	va_start(ap, format);
	vfprintf(stderr, format, ap);
	va_end(ap);
	fputc('\n', stderr);
	fflush(stderr);
}
