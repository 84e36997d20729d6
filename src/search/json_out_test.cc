/*
 * Checks the JSON writers byte for byte against expected text. Most tests go through two helpers
 * that write one text into a fresh buffer, copy the result out and free the buffer, so no case
 * sees another's bytes. Hand-written tables fix the escaping and splitting rules, and loops then
 * move the special bytes and blanks across the eight-byte blocks. The last test instead keeps one
 * buffer through many appends, to make it grow.
 */
#include <gtest/gtest.h>

#include <string>

#include "search/json_out.h"

// The JSON text json_put_string writes for text.
static std::string
string_of(const std::string &text)
{
	json_buffer buffer;
	json_put_string(&buffer, text);
	// The buffer holds no closing NUL, so the length must come from used; the copy is taken before
	// the free releases the bytes.
	std::string out(buffer.bytes, buffer.used);
	json_buffer_free(&buffer);
	return out;
}

// The JSON text json_put_words writes for text.
static std::string
words_of(const std::string &text)
{
	json_buffer buffer;
	json_put_words(&buffer, text);
	std::string out(buffer.bytes, buffer.used);
	json_buffer_free(&buffer);
	return out;
}

TEST(JsonString, EscapesWhatJsonAsksAndBytesThatAreNotUtf8)
{
	// The literal "\xc3" "A" is split because a hex escape takes in every hex digit after it, and
	// A is one.
	struct {
		const char *what;
		std::string text, json;
	} cases[] = {
	    {"plain", "bin/sudo", "\"bin/sudo\""},
	    {"empty", "", "\"\""},
	    {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
	    {"short escapes", "\n\t\r\b\f", "\"\\n\\t\\r\\b\\f\""},
	    {"other controls", std::string("\x01\x1f", 2) + "x",
		"\"\\u0001\\u001fx\""},
	    {"DEL is plain", "\x7f", "\"\x7f\""},
	    {"UTF-8 as it is", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa1",
		"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa1\""},
	    {"the largest code point", "\xf4\x8f\xbf\xbf",
		"\"\xf4\x8f\xbf\xbf\""},
	    {"a Latin-1 byte", "caf\xe9", "\"caf\\u00e9\""},
	    {"a lone continuation byte", "\x80", "\"\\u0080\""},
	    {"an overlong two-byte form", "\xc0\xaf", "\"\\u00c0\\u00af\""},
	    {"an overlong three-byte form", "\xe0\x80\xaf",
		"\"\\u00e0\\u0080\\u00af\""},
	    {"a surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
	    {"beyond U+10FFFF", "\xf4\x90\x80\x80",
		"\"\\u00f4\\u0090\\u0080\\u0080\""},
	    {"a byte that opens nothing", "\xf5\xff", "\"\\u00f5\\u00ff\""},
	    {"a sequence cut by the end", "ab\xe2\x82", "\"ab\\u00e2\\u0082\""},
	    {"a sequence cut by ASCII",
		"\xc3"
		"A",
		"\"\\u00c3A\""},
	    {"a long plain run", std::string(40, 'x'),
		"\"" + std::string(40, 'x') + "\""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(string_of(c.text), c.json);
	}
}

TEST(JsonString, FindsAByteToEscapeAtEveryPlaceOfALongText)
{
	// The text is read eight bytes at a time: each place of a block,
	// and the bytes just past the end of one, must be seen.
	for (const char *special : {"\"", "\n", "\xe9", "\xc3\xa9"}) {
		std::string json_special = string_of(special);
		// Drops the quotes string_of adds: a newline comes back as four characters, and the middle
		// two, \n, remain.
		json_special = json_special.substr(1, json_special.size() - 2);
		// With at 7, the two-byte character straddles the first block's end; with at 24, three
		// plain blocks pass first and the special is read singly.
		for (size_t at = 0; at <= 24; at++) {
			SCOPED_TRACE(std::to_string(at) + " " + json_special);
			std::string text = std::string(at, 'a') + special
			    + std::string(25 - at, 'b');
			EXPECT_EQ(string_of(text),
			    "\"" + std::string(at, 'a') + json_special
				+ std::string(25 - at, 'b') + "\"");
		}
	}
}

TEST(JsonWords, SplitsAtBlanksAndMakesNoEmptyWords)
{
	struct {
		std::string text, json;
	} cases[] = {
	    {"", "[]"},
	    {"   ", "[]"},
	    {"gettext-runtime-0.22_1", "[\"gettext-runtime-0.22_1\"]"},
	    {"a b", "[\"a\",\"b\"]"},
	    {"  a   b  ", "[\"a\",\"b\"]"},
	    {"devel python", "[\"devel\",\"python\"]"},
	    {"perl5-5.36.3_1 gettext-runtime-0.22_1 libiconv-1.17",
		"[\"perl5-5.36.3_1\",\"gettext-runtime-0.22_1\","
		"\"libiconv-1.17\"]"},
	    {"q\"uote caf\xe9 \xc3\xa9t\xc3\xa9",
		"[\"q\\\"uote\",\"caf\\u00e9\",\"\xc3\xa9t\xc3\xa9\"]"},
	    // A tab is no blank between words: it is escaped in its word.
	    {"a\tb c", "[\"a\\tb\",\"c\"]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(words_of(c.text), c.json);
	}
	// Words of every length across the eight-byte blocks.
	for (size_t a = 1; a <= 18; a++) {
		// With a at 7 the first blank ends a block, with a at 8 it opens the next.
		for (size_t b = 1; b <= 10; b++) {
			std::string x(a, 'x'), y(b, 'y');
			EXPECT_EQ(words_of(x + " " + y + "  " + x),
			    "[\"" + x + "\",\"" + y + "\",\"" + x + "\"]");
		}
	}
}

TEST(JsonBuffer, GrowsAndKeepsWhatWasWritten)
{
	json_buffer buffer;
	std::string want;
	// The output comes to 168890 bytes, so the first room of 65536 must double twice, keeping the
	// earlier bytes each time.
	for (int i = 0; i < 20000; i++) {
		std::string word = "w" + std::to_string(i);
		json_put_string(&buffer, word);
		json_put_raw(&buffer, ",", 1);
		want += "\"" + word + "\",";
	}
	EXPECT_EQ(std::string(buffer.bytes, buffer.used), want);
	json_buffer_free(&buffer);
	EXPECT_EQ(buffer.used, 0u);
}
