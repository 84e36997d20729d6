#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "support/diag.h"
#include "update/flavors.h"

// The name lines in the order show-plist prints them.
static constexpr std::string_view name_keys[] = {
    "@tolvane pkgname ",
    "@tolvane flavor ",
    "@tolvane flavors ",
};

bool
run_names_take(run_names *names, const char *line)
{
	if (names->done || names->taken >= std::size(name_keys)) {
		names->done = true;
		return false;
	}
	std::string_view key = name_keys[names->taken];
	if (strncmp(line, key.data(), key.size()) != 0) {
		names->done = true;
		return false;
	}
	char *value = strdup_or_die(line + key.size());
	// The slots stand in the order of name_keys, as one index picks both the key and its slot.
	char **slots[] = {&names->pkgname, &names->flavor, &names->flavors};
	*slots[names->taken++] = value;
	return true;
}

bool
run_names_known(const run_names *names)
{
	return names->taken == std::size(name_keys);
}

// What make takes for the end of a word when it splits a value into words
// (.for loops, the :M and :[n] modifiers): any blank that isspace knows in
// the C locale, a run of them counting as one.
static constexpr std::string_view WORD_BLANKS = " \t\n\v\f\r";

// The next word of text from at on, moving at past it; empty at the end.
static std::string_view
next_word(std::string_view text, size_t *at)
{
	size_t begin = text.find_first_not_of(WORD_BLANKS, *at);
	if (begin == std::string_view::npos) {
		*at = text.size();
		return {};
	}
	size_t end = text.find_first_of(WORD_BLANKS, begin);
	if (end == std::string_view::npos)
		end = text.size();
	*at = end;
	return text.substr(begin, end - begin);
}

char **
run_names_others(const run_names *names, size_t *count)
{
	*count = 0;
	if (!run_names_known(names))
		return nullptr;
	std::string_view all(names->flavors);
	// FLAVOR is one word; blanks around it are none of its name.
	size_t at = 0;
	std::string_view own = next_word(names->flavor, &at);
	size_t room = 1;
	at = 0;
	while (!next_word(all, &at).empty())
		room++;
	char **words
	    = static_cast<char **>(alloc_or_die(room * sizeof(char *)));
	at = 0;
	for (std::string_view word; !(word = next_word(all, &at)).empty();) {
		if (word == own)
			continue;
		char *copy = static_cast<char *>(alloc_or_die(word.size() + 1));
		memcpy(copy, word.data(), word.size());
		copy[word.size()] = '\0';
		words[(*count)++] = copy;
	}
	return words;
}

void
run_names_free(run_names *names)
{
	free(names->pkgname);
	free(names->flavor);
	free(names->flavors);
	*names = run_names {};
}

size_t
package_length(const char *name)
{
	const char *dash = strrchr(name, '-');
	return dash != nullptr ? static_cast<size_t>(dash - name)
			       : strlen(name);
}

bool
same_package(const char *a, const char *b)
{
	size_t n = package_length(a);
	return n == package_length(b) && memcmp(a, b, n) == 0;
}

bool
name_holds_flavor(const char *name, const char *flavor)
{
	std::string_view rest(name), want(flavor);
	while (!want.empty()) {
		size_t dash = rest.find('-');
		// Without a further dash the length is npos, so substr gives the whole rest and the last
		// part is compared too.
		if (rest.substr(0, dash) == want)
			return true;
		if (dash == std::string_view::npos)
			return false;
		rest.remove_prefix(dash + 1);
	}
	return false;
}
