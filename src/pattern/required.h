// The texts every match of a pattern must hold, as a query of ANDs and ORs
// over literals, for a search index. What the plan does not understand
// requires nothing (all), so it never rules out a line that matches. Under
// REG_ICASE the literals are in lower case, ASCII letters matching either.
#pragma once

#include <string>
#include <vector>

#include "pattern/ere_tree.h"

// What a query node is.
enum class required_kind : unsigned char {
	all,  // nothing is required: every text may match
	lit,  // the text holds text (at its start with bol, its end with eol)
	and_, // every part is required
	or_,  // one of the parts is required
};

struct required_query {
	required_kind kind = required_kind::all;
	std::string text;		   // lit
	bool bol = false;		   // lit: text opens the text matched
	bool eol = false;		   // lit: text ends it
	std::vector<required_query> parts; // and_, or_: two or more
};

// Returns the query of the texts every match of the pattern of tree must
// hold, under REG_ICASE when the tree was parsed for it.
required_query required_plan_tree(const ere_tree *tree);

// Returns the query written out, for tests and traces: "all", a literal in
// double quotes with "^" before and "$" after it where anchored, and
// "and(...)" and "or(...)" of their parts separated by ",".
std::string required_describe(const required_query &query);
