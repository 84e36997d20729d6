// Running one call of the code under test in a child process, for the fuzz
// inputs on which that code is expected to end the process: the child's exit
// status and its standard error come back to the fuzz target, which checks
// them. Inputs on which the code is expected to return are run in the fuzz
// process itself, where libFuzzer sees their coverage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// How a child ended: its exit status, or 128 + the signal that killed it,
// and what it wrote on standard error.
struct child_end {
	int status;
	std::string err;
};

// Runs call(context) in a child and returns how the child ended. A child
// whose call returns exits with 0; an exit() inside the call keeps its status
// (the exit handlers of the fuzzing engine do not run in the child).
child_end run_in_child(void (*call)(void *), void *context);

// Checks that the child ended with status and that its standard error holds
// text; otherwise prints what it gave and traps, which the fuzzing engine
// reports as a crash of this input.
void expect_child_end(
    const child_end &end, int status, const std::string &text);

// Whether this input, expected to end the process, is run in a child: a
// fork costs a hundred in-process runs, so under the fuzzing engine one such
// input in eight is, chosen by a hash of its bytes; the corpus driver runs
// them all.
bool death_sampled(const uint8_t *data, size_t size);

// Traps with a message when ok is false.
void check(bool ok, const char *what);

// Returns text cut at its first NUL byte, as a C string reader sees it.
std::string c_text(const std::string &text);

// The lines the line reader delivers for text: each without its newline,
// cut at its first NUL, an unterminated last line included.
std::vector<std::string> reader_lines(const std::string &text);
