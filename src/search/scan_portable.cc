// The byte scans in plain code: one byte at a time, on every processor.
#include "search/scan_kernels.h"

const char *
find_portable(const char *haystack, size_t length, const fixed_text *text)
{
	const unsigned char *bytes
	    = reinterpret_cast<const unsigned char *>(haystack);

	if (text->length == 0)
		return haystack;
	if (!text->fold)
		return static_cast<const char *>(
		    memmem(haystack, length, text->bytes, text->length));
	for (size_t i = 0; i + text->length <= length; i++) {
		if (holds_text_at(text, bytes + i))
			return haystack + i;
	}
	return nullptr;
}

const char *
find_checked_portable(
    const char *haystack, size_t length, const checked_find *find)
{
	const char *place = find_portable(haystack, length, find->text);
	const char *end = place != nullptr ? place : haystack + length;
	size_t lines = 0;
	int sound = 1;
	bool barred = false; // the current line has had its "|"

	// A NUL anywhere leaves the caller to look at the lines itself.
	for (const char *p = haystack; p < end; p++) {
		if (*p == '\n') {
			if (!barred)
				sound = 0;
			lines++;
			barred = false;
		} else if (*p == '|') {
			barred = true;
		} else if (*p == '\0') {
			sound = 0;
		}
	}
	find->checked->lines = lines;
	find->checked->sound = sound;
	return place;
}

int
ids_portable(const char *run, size_t length, size_t *count)
{
	const char *p = run, *end = run + length;
	size_t lines = 0;

	while (p < end) {
		while (p < end && *p >= '0' && *p <= '9')
			p++;
		// A last line cut short in its id has shown no fault yet.
		if (p == end)
			break;
		if (*p != '|')
			return 0;
		const void *newline
		    = memchr(p, '\n', static_cast<size_t>(end - p));
		if (newline == nullptr)
			break;
		lines++;
		p = static_cast<const char *>(newline) + 1;
	}
	*count = lines;
	return 1;
}
