// Hints: one more line after a failure's message, telling what is likely
// wrong and what to do. A hint is armed around a step that can fail; when
// the process exits while it is armed (every failure ends the process
// through exit, after its message), the hint's function prints its line.
#pragma once

// A function that prints a hint about context with hint_print, or nothing
// when the hint does not apply.
using hint_fn = void (*)(const void *context);

// Arms fn with context until hint_clear, replacing any armed hint.
void hint_set(hint_fn fn, const void *context);

// Disarms the hint: the step it was for has succeeded.
void hint_clear(void);

// Prints "<program>: hint: " and the formatted text, and a newline, on
// standard error.
[[gnu::format(printf, 1, 2)]] void hint_print(const char *format, ...);
