// read_lines on any input: the handler gets every line, in order, without
// its newline and cut at its first NUL byte, and the text after the last
// newline as a line of its own when there is any. An input that begins with
// "R" is the rest repeated to more than 150 KiB, so that lines longer than
// the reader's block make it grow.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "child.h"
#include "support/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void
collect(char *line, void *lines)
{
	static_cast<std::vector<std::string> *>(lines)->push_back(line);
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::string text(reinterpret_cast<const char *>(data), size);

	if (size > 1 && text[0] == 'R') {
		std::string unit = text.substr(1);
		text.clear();
		while (text.size() <= 150 * 1024)
			text += unit;
	}
	// An empty buffer gives an empty stream through /dev/null.
	FILE *stream = text.empty() ? fopen("/dev/null", "r")
				    : fmemopen(text.data(), text.size(), "r");
	check(stream != nullptr, "cannot open the input as a stream");
	std::vector<std::string> lines;
	read_lines(stream, collect, &lines);
	fclose(stream);
	check(lines == reader_lines(text), "lines differ from the input");
	return 0;
}
