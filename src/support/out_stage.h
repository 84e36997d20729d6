// Output gathered in a buffer and handed to a stdio stream in large pieces:
// writing tens of megabytes a field or a separator at a time costs a library
// call for each.
#pragma once

#include <stddef.h>
#include <stdio.h>

// The name of standard output in messages.
inline constexpr const char STDOUT_NAME[] = "standard output";

struct out_stage {
	FILE *stream;
	const char *path; // names the file in the messages; null: stdout
	size_t used;
	char bytes[64 * 1024];
};

// Sets stage up empty for stream; a write failure on it is reported with
// path, or ignored when path is null. A closed pipe (EPIPE) is never
// reported: the output just ends there, as when SIGPIPE ends the program.
void out_stage_start(out_stage *stage, FILE *stream, const char *path);

// Adds the n bytes at bytes.
// Dies: as out_stage_flush.
void out_stage_put(out_stage *stage, const char *bytes, size_t n);

// Adds the text, up to its NUL.
// Dies: as out_stage_flush.
void out_stage_put_text(out_stage *stage, const char *text);

// Adds one byte.
// Dies: as out_stage_flush.
void out_stage_put_char(out_stage *stage, char c);

// Hands what is gathered to the stream.
// Dies: 74 (EX_IOERR) "fprintf(): %s" with the path, when it has one.
void out_stage_flush(out_stage *stage);

// Hands what is gathered to the stream and flushes the stream.
// Dies: as out_stage_flush.
void out_stage_finish(out_stage *stage);
