// Helpers of the tests for what a dying function writes to standard error,
// and for the INDEX lines and odd bytes they feed the code.
#pragma once

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

// The start of a message on standard error, as a death test's regular
// expression: the program's name and ": ".
inline const std::string message_prefix = "^[a-z_]+: ";

// Escapes text for use inside a death test's regular expression.
inline std::string
literal(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
			out += '\\';
		out += c;
	}
	return out;
}

// The err form of a message: the prefix, text, ": " and the system's text.
inline std::string
err_form(const std::string &text)
{
	return message_prefix + literal(text) + ": [^\n]+\n$";
}

// The errx form of a message: the prefix and text alone.
inline std::string
errx_form(const std::string &text)
{
	return message_prefix + literal(text) + "\n$";
}

// The bytes of a string literal, NULs inside it included.
template <size_t N>
inline std::string
with_nuls(const char (&text)[N])
{
	return std::string(text, N - 1);
}

// An INDEX line of a port named name in directory path; the other eleven
// fields are short fixed texts.
inline std::string
index_line(const std::string &name, const std::string &path)
{
	return name + "|" + path + "|/usr/local|c|d|m|cat|b|r|w|e|pa|f";
}

// Splits an INDEX line at every "|".
inline std::vector<std::string>
split_line(const std::string &line)
{
	std::vector<std::string> fields;
	size_t start = 0, bar;
	while ((bar = line.find('|', start)) != std::string::npos) {
		fields.push_back(line.substr(start, bar - start));
		start = bar + 1;
	}
	fields.push_back(line.substr(start));
	return fields;
}
