// Fixed texts written as extended regular expressions (-Q): every character
// that is special in the extended syntax is escaped, so the expression
// matches exactly the texts that hold the fixed text, in the case rule it is
// compiled with, and the literal prefilter reads it as the plain text.
#pragma once

#include <string_view>

// Returns, in a new block, text with each special character of the extended
// syntax preceded by a backslash; the empty text gives an empty expression.
// Dies: 71 (EX_OSERR) "malloc(): %u".
char *ere_escape(std::string_view text);

// Returns, in a new block, an expression that matches a text exactly when it
// holds text anywhere: ere_escape's, or "^" for the empty text (which every
// text holds), since some libraries refuse an empty expression.
// Dies: 71 (EX_OSERR) "malloc(): %u".
char *ere_substring(std::string_view text);
