#include <err.h>
#include <errno.h>
#include <string.h>
#include <sysexits.h>

#include "support/out_stage.h"

// Ends the program for a failed write to the stage's stream, unless the
// stage has no path or the reader went away (a closed pipe ends the output
// quietly, as SIGPIPE would).
// Dies: 74 (EX_IOERR) "fprintf(): %s" with the stage's path.
static void
write_failed(const out_stage *stage)
{
	if (stage->path != nullptr && errno != EPIPE)
		err(EX_IOERR, "fprintf(): %s", stage->path);
}

// Writes n bytes to the stage's stream.
// Dies: as write_failed.
static void
write_out(const out_stage *stage, const char *bytes, size_t n)
{
	if (n > 0 && fwrite(bytes, 1, n, stage->stream) != n)
		write_failed(stage);
}

void
out_stage_start(out_stage *stage, FILE *stream, const char *path)
{
	stage->stream = stream;
	stage->path = path;
	stage->used = 0;
}

void
out_stage_flush(out_stage *stage)
{
	write_out(stage, stage->bytes, stage->used);
	stage->used = 0;
}

void
out_stage_finish(out_stage *stage)
{
	out_stage_flush(stage);
	if (fflush(stage->stream) == EOF)
		write_failed(stage);
}

void
out_stage_put(out_stage *stage, const char *bytes, size_t n)
{
	if (n > sizeof(stage->bytes) - stage->used) {
		out_stage_flush(stage);
		if (n > sizeof(stage->bytes)) {
			write_out(stage, bytes, n);
			return;
		}
	}
	memcpy(stage->bytes + stage->used, bytes, n);
	stage->used += n;
}

void
out_stage_put_text(out_stage *stage, const char *text)
{
	out_stage_put(stage, text, strlen(text));
}

void
out_stage_put_char(out_stage *stage, char c)
{
	if (stage->used == sizeof(stage->bytes))
		out_stage_flush(stage);
	stage->bytes[stage->used++] = c;
}
