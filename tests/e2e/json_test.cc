// -j, JSON Lines, on small stores the tests write themselves: each line a
// JSON object that python3's json module reads back to the stored bytes, the
// fields in list order, lists of words as arrays, a file search's entries,
// and the layouts that -j refuses.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testlib/testlib.h"

// Reads the JSON Lines in argv[1] with python3's json module, from bytes
// that must be UTF-8 (strict), and prints each line's object as python
// writes it again (keys in their order, every non-ASCII character escaped),
// one line each; with argv[2], a file of hex texts, one a line, prints
// after them whether each object's "info" and "files" are those texts
// decoded as the manual says: UTF-8 where it is valid, every other byte
// the character of its value.
static const char JSON_CHECK[] = R"py(
import codecs, json, sys
codecs.register_error('bytewise',
    lambda e: (''.join(chr(b) for b in e.object[e.start:e.end]), e.end))
objects = []
with open(sys.argv[1], 'rb') as f:
    for raw in f.read().split(b'\n')[:-1]:
        objects.append(json.loads(raw.decode('utf-8')))
for o in objects:
    print(json.dumps(o))
if len(sys.argv) > 2:
    with open(sys.argv[2]) as f:
        texts = [bytes.fromhex(l.strip()).decode('utf-8', 'bytewise')
                 for l in f if l.strip()]
    o = objects[0]
    print('info', o['info'] == texts[0])
    print('files', o['files'] == texts[1:])
)py";

// Three ports; beta is of a flavor other than its port's default.
static const char INDEX[]
    = "1|alpha-1.0|/usr/ports/editors/alpha|/usr/local|Text editor|"
      "/usr/ports/editors/alpha/pkg-descr|ann@example.org|editors textproc|"
      "gmake-4.3 pkgconf-1.8|libiconv-1.17|https://alpha.example.org/|||\n"
      "2|py311-beta-2.1_1|/usr/ports/devel/py-beta|/usr/local|Build helper|"
      "/usr/ports/devel/py-beta/pkg-descr|bob@example.org|devel python|"
      "||https://beta.example.org/|||\n"
      "3|py310-beta-2.1_1|/usr/ports/devel/py-beta|/usr/local|Build helper|"
      "/usr/ports/devel/py-beta/pkg-descr|bob@example.org|devel python|"
      "||https://beta.example.org/|||\n";
static const char PLIST[]
    = "1|bin/alpha\n1|share/alpha/README\n"
      "2|lib/python3.11/beta.py\n3|lib/python3.10/beta.py\n";

class JsonLines : public testing::Test {
    protected:
	scratch_dir world;
	std::string bin = world / "bin";

	void SetUp() override
	{
		clear_store_base();
		write_script(bin + "/make", "echo /usr/ports\n");
	}
	void TearDown() override
	{
		clear_store_base();
	}
	static void write_store(const std::string &index,
	    const std::string &plist, const std::string &flavors)
	{
		write_file(live_store_dir() + "/index", index);
		write_file(live_store_dir() + "/plist", plist);
		write_file(live_store_dir() + "/flavors", flavors);
	}
	run_result run(
	    const std::vector<std::string> &args, const env_list &env = {})
	{
		return run_tolvane(args, env, {bin});
	}
	// What python3 reads in the JSON Lines text, as JSON_CHECK prints it.
	std::string parsed(const std::string &text, const std::string &hex = "")
	{
		write_file(world / "out.jsonl", text);
		std::vector<std::string> argv
		    = {"python3", "-c", JSON_CHECK, world / "out.jsonl"};
		if (!hex.empty()) {
			write_file(world / "texts", hex);
			argv.push_back(world / "texts");
		}
		run_result r = run_program("/usr/bin/python3", argv);
		EXPECT_EQ(r.status, 0) << r.err;
		return r.out;
	}
};

TEST_F(JsonLines, OneObjectPerPortWithTheFieldsInListOrder)
{
	write_store(INDEX, PLIST, "2|py311\n");
	struct {
		std::vector<std::string> args;
		std::string out;
	} cases[] = {
	    {{"-j", "-o", "name,pkg,version,origin", "-c", "devel"},
		"{\"name\":\"py311-beta-2.1_1\",\"pkg\":\"py311-beta\","
		"\"version\":\"2.1_1\",\"origin\":\"devel/py-beta@py311\"}\n"
		"{\"name\":\"py310-beta-2.1_1\",\"pkg\":\"py310-beta\","
		"\"version\":\"2.1_1\",\"origin\":\"devel/py-beta\"}\n"},
	    // Lists of words are arrays, an empty one too; a field named
	    // again is written once, where it was first named.
	    {{"-j", "-o", "cat,bdep,name,rdep,fdep,cat", "-n", "alpha"},
		"{\"cat\":[\"editors\",\"textproc\"],"
		"\"bdep\":[\"gmake-4.3\",\"pkgconf-1.8\"],"
		"\"name\":\"alpha-1.0\",\"rdep\":[\"libiconv-1.17\"],"
		"\"fdep\":[]}\n"},
	    {{"-j", "-o", "path,info,maint,www,edep,pdep", "-n", "alpha"},
		"{\"path\":\"/usr/ports/editors/alpha\","
		"\"info\":\"Text editor\",\"maint\":\"ann@example.org\","
		"\"www\":\"https://alpha.example.org/\",\"edep\":[],"
		"\"pdep\":[]}\n"},
	    // A file search: the entries found, under "files".
	    {{"-j", "-o", "name", "-f", "beta|README"},
		"{\"name\":\"alpha-1.0\",\"files\":[\"share/alpha/README\"]}\n"
		"{\"name\":\"py311-beta-2.1_1\","
		"\"files\":[\"lib/python3.11/beta.py\"]}\n"
		"{\"name\":\"py310-beta-2.1_1\","
		"\"files\":[\"lib/python3.10/beta.py\"]}\n"},
	    {{"-j", "-o", "origin", "-W", "/usr/local/bin/alpha"},
		"{\"origin\":\"editors/alpha\",\"files\":[\"bin/alpha\"]}\n"},
	    // The default fields, from the environment's list too.
	    {{"-j", "-n", "alpha"},
		"{\"name\":\"alpha-1.0\",\"path\":\"/usr/ports/editors/alpha\","
		"\"info\":\"Text editor\",\"maint\":\"ann@example.org\","
		"\"bdep\":[\"gmake-4.3\",\"pkgconf-1.8\"],"
		"\"rdep\":[\"libiconv-1.17\"],"
		"\"www\":\"https://alpha.example.org/\"}\n"},
	    // Nothing found: nothing at all.
	    {{"-j", "-n", "nothing"}, ""},
	    {{"-j", "-f", "nothing"}, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = run(c.args);
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.out, c.out);
		// Every line is one JSON object.
		std::string lines = parsed(r.out);
		EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'),
		    std::count(c.out.begin(), c.out.end(), '\n'));
	}
	run_result r = run(
	    {"-j", "-o", "pkg", "-n", "."}, {{"TOLVANE_OUTFIELDS", "name"}});
	EXPECT_EQ(parsed(r.out),
	    "{\"pkg\": \"alpha\"}\n{\"pkg\": \"py311-beta\"}\n"
	    "{\"pkg\": \"py310-beta\"}\n");
}

// Returns the bytes as hex digits.
static std::string
hex_of(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (unsigned char c : bytes) {
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

TEST_F(JsonLines, EveryStoredByteGivesValidJsonThatTellsTheByteBack)
{
	// A comment of every byte an INDEX field can hold, and entries of
	// every byte a plist line can hold, in runs that cut UTF-8
	// sequences, make overlong ones, surrogates and code points beyond
	// U+10FFFF, beside valid ones.
	std::string comment;
	for (int c = 1; c < 256; c++)
		if (c != '|' && c != '\n')
			comment += static_cast<char>(c);
	std::vector<std::string> entries = {comment + "|bar",
	    "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa1", "caf\xe9",
	    "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf5",
	    "cut\xe2\x82",
	    "\xc3"
	    "A\"\\\t\x01\x7f",
	    "\xf4\x8f\xbf\xbf"};
	std::string plist, hex = hex_of(comment) + "\n";
	for (const auto &e : entries) {
		plist += "1|" + e + "\n";
		hex += hex_of(e) + "\n";
	}
	write_store("1|odd-1.0|/usr/ports/misc/odd|/usr/local|" + comment
		+ "|/usr/ports/misc/odd/pkg-descr|m@example.org|misc|||w|||\n",
	    plist, "");
	run_result r = run({"-j", "-o", "info", "-f", "."});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
	std::string checked = parsed(r.out, hex);
	EXPECT_NE(checked.find("\ninfo True\nfiles True\n"), std::string::npos)
	    << checked;
	// Bytes that are no UTF-8 are written as \u00XX, valid UTF-8 as it is.
	EXPECT_NE(r.out.find("\"caf\\u00e9\""), std::string::npos);
	EXPECT_NE(r.out.find("\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\xa1\""),
	    std::string::npos);
}

TEST_F(JsonLines, ALongResultIsWholeAndInOrder)
{
	// Enough ports for the lines to be made in parts side by side.
	std::string index, plist, want;
	for (int i = 1; i <= 9000; i++) {
		std::string n = std::to_string(i);
		index += n + "|p" + n + "-1.0|/usr/ports/misc/p" + n
		    + "|/usr/local|c|d|m|misc|a-1 b-2||w|||\n";
		plist += n + "|bin/p" + n + "\n";
		want += "{\"name\":\"p" + n
		    + "-1.0\",\"bdep\":[\"a-1\",\"b-2\"],"
		      "\"files\":[\"bin/p"
		    + n + "\"]}\n";
	}
	write_store(index, plist, "");
	run_result r = run({"-j", "-o", "name,bdep", "-f", "^bin/"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_TRUE(r.out == want);
}

TEST_F(JsonLines, AnotherLayoutIsAUsageErrorWithItsReason)
{
	write_store(INDEX, PLIST, "");
	const std::string usage = read_file(
	    std::string(TEST_SOURCE_DIR) + "/tests/e2e/golden/usage.txt");
	const std::string both = "tolvane: -j and -t are two layouts; give "
				 "one of them\n";
	const std::string raw
	    = "tolvane: -j does not take the raw layout (-o rawfiles, -L)\n";
	struct {
		std::vector<std::string> args;
		env_list env;
		std::string reason;
	} cases[] = {
	    {{"-j", "-t", "-n", "alpha"}, {}, both},
	    {{"-t", "-n", "alpha", "-j"}, {}, both},
	    {{"-j", "-o", "name,rawfiles", "-f", "bin"}, {}, raw},
	    {{"-j", "-L", "alpha"}, {}, raw},
	    {{"-j", "-f", "bin"}, {{"TOLVANE_OUTFIELDS", "rawfiles"}}, raw},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		run_result r = run(c.args, c.env);
		EXPECT_EQ(r.status, 64);
		EXPECT_EQ(r.out, "");
		EXPECT_EQ(r.err, c.reason + usage);
	}
	// A later -o that names no rawfiles takes -L's list away.
	run_result r = run({"-j", "-L", "alpha", "-o", "name"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out,
	    "{\"name\":\"alpha-1.0\",\"files\":[\"bin/alpha\","
	    "\"share/alpha/README\"]}\n");
}
