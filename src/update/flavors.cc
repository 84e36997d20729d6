/*
 * Collects the three name lines at the head of a show-plist run and answers questions about
 * package names and flavors. Lines are matched strictly in order, and the first that does not fit
 * closes the names for good. The list of other flavors can be built only after all three were
 * taken.
 */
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

char **
run_names_others(const run_names *names, size_t *count)
{
	*count = 0;
	if (!run_names_known(names))
		return nullptr;
	std::string_view all(names->flavors);
	// One more than the number of spaces is enough for every word: "py310 py311 py312" has two
	// spaces and gets three slots. Empty text still gets one.
	size_t room = 1;
	for (char c : all)
		room += c == ' ';
	char **words
	    = static_cast<char **>(alloc_or_die(room * sizeof(char *)));
	size_t at = 0;
	while (at < all.size()) {
		size_t end = all.find(' ', at);
		if (end == std::string_view::npos)
			end = all.size();
		std::string_view word = all.substr(at, end - at);
		at = end + 1;
		// Two spaces in a row give an empty word, which is dropped like the run's own flavor.
		if (word.empty() || word == names->flavor)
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

// The length of the name up to its last "-", or the whole.
static size_t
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
