#include <string.h>

#include "pattern/ere_lex.h"

// The characters that are special in an extended expression; escaped, each
// stands for itself.
static constexpr char ERE_SPECIALS[] = ".[]\\()*+?{}|^$";

size_t
ere_element_end(const char *pattern, size_t i)
{
	const char close[] = {pattern[i + 1], ']', '\0'};
	const char *end = strstr(pattern + i + 2, close);

	return end == nullptr ? 0 : static_cast<size_t>(end - pattern) + 2;
}

// Sets token to the bracket expression that opens at pattern[i].
static void
lex_bracket(const char *pattern, size_t i, ere_token *token)
{
	size_t j = i + 1;

	if (pattern[j] == '^')
		j++;
	// A "]" first in the list is a member.
	if (pattern[j] == ']')
		j++;
	while (pattern[j] != '\0' && pattern[j] != ']') {
		if (ere_element_opens(pattern, j)) {
			size_t end = ere_element_end(pattern, j);
			if (end == 0)
				break;
			if (pattern[j + 1] != ':')
				token->collating = true;
			j = end;
			continue;
		}
		j++;
	}
	token->kind = ere_kind::bracket;
	token->closed = pattern[j] == ']';
	token->end = token->closed ? j + 1 : i + strlen(pattern + i);
}

// Reads the decimal number at pattern[*i], moving *i past it; a number too
// large for unsigned is ERE_UNBOUNDED - 1, larger than any library takes.
static unsigned
read_bound(const char *pattern, size_t *i)
{
	unsigned long value = 0;

	while (pattern[*i] >= '0' && pattern[*i] <= '9') {
		if (value < ERE_UNBOUNDED)
			value = value * 10
			    + static_cast<unsigned>(pattern[*i] - '0');
		(*i)++;
	}
	return value < ERE_UNBOUNDED ? static_cast<unsigned>(value)
				     : ERE_UNBOUNDED - 1;
}

// Sets token to the interval that opens at pattern[i], or to a brace when
// it is not one.
static void
lex_interval(const char *pattern, size_t i, ere_token *token)
{
	size_t j = i + 1;

	token->kind = ere_kind::brace;
	token->end = i + 1;
	if (pattern[j] < '0' || pattern[j] > '9')
		return;
	token->min = token->max = read_bound(pattern, &j);
	if (pattern[j] == ',') {
		j++;
		token->max = pattern[j] >= '0' && pattern[j] <= '9'
		    ? read_bound(pattern, &j)
		    : ERE_UNBOUNDED;
	}
	if (pattern[j] != '}')
		return;
	token->kind = ere_kind::repeat;
	token->end = j + 1;
}

ere_token
ere_lex(const char *pattern, size_t i)
{
	ere_token token = {ere_kind::literal, 0, false, false, i, i + 1, 0, 0};
	unsigned char c = static_cast<unsigned char>(pattern[i]);

	token.c = c;
	switch (c) {
	case '\0':
		token.kind = ere_kind::end;
		token.end = i;
		break;
	case '\\':
		token.c = static_cast<unsigned char>(pattern[i + 1]);
		if (token.c == '\0') {
			token.kind = ere_kind::backslash;
			break;
		}
		token.end = i + 2;
		if (strchr(ERE_SPECIALS, token.c) == nullptr)
			token.kind = ere_kind::escape;
		break;
	case '.':
		token.kind = ere_kind::any;
		break;
	case '[':
		lex_bracket(pattern, i, &token);
		break;
	case '(':
		token.kind = ere_kind::open;
		break;
	case ')':
		token.kind = ere_kind::close;
		break;
	case '|':
		token.kind = ere_kind::alt;
		break;
	case '*':
	case '+':
	case '?':
		token.kind = ere_kind::repeat;
		token.min = c == '+' ? 1 : 0;
		token.max = c == '?' ? 1 : ERE_UNBOUNDED;
		break;
	case '{':
		lex_interval(pattern, i, &token);
		break;
	case '^':
		token.kind = ere_kind::bol;
		break;
	case '$':
		token.kind = ere_kind::eol;
		break;
	default:
		break;
	}
	return token;
}
