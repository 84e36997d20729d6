#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "search/json_out.h"
#include "search/out_fields.h"
#include "search/print_json.h"
#include "support/diag.h"
#include "support/threads.h"

// The ports one thread writes, and where.
struct json_part {
	const port_table *ports;
	const file_hits *hits;
	const search_options *opts;
	const flavor_table *flavors;
	const uint32_t *slots; // the selected ports' slots, in table order
	size_t nslots;
	json_buffer text;
	hit_reader names; // reads the ports' files back
};

// Appends the value of the printable field code of record: a string, or an
// array of the words of a list field. An origin's flavor follows it after
// "@" in the one string.
static void
put_value(json_part *part, const port_record *record, int code)
{
	out_value value = out_field_value(record, code, part->flavors);
	if (out_field_kind(code) == OUT_WORDS) {
		json_put_words(&part->text, value.text);
	} else if (value.flavor.empty()) {
		json_put_string(&part->text, value.text);
	} else {
		std::string text(value.text);
		text += '@';
		text += value.flavor;
		json_put_string(&part->text, text);
	}
}

// Appends the line of the port at slot; names reads its files back.
static void
put_port(json_part *part, size_t slot, hit_reader *names)
{
	const port_record *record = part->ports->records[slot];
	json_buffer *text = &part->text;
	bool written[OUT_LAST + 1] = {};
	char separator = '{';

	for (int code : part->opts->field_codes) {
		if (!out_field_printable(code) || written[code])
			continue;
		written[code] = true;
		json_put_raw(text, &separator, 1);
		separator = ',';
		json_put_string(text, out_field_name(code));
		json_put_raw(text, ":", 1);
		put_value(part, record, code);
	}
	if (part->opts->criteria & CRIT_FILE) {
		json_put_raw(text, &separator, 1);
		separator = ',';
		json_put_raw(text, "\"files\":", 8);
		char between = '[';
		for (uint32_t hit = file_hits_first(part->hits, slot);
		     hit != NO_HIT; hit = file_hits_next(part->hits, hit)) {
			json_put_raw(text, &between, 1);
			between = ',';
			json_put_string(text, hit_reader_name(names, hit));
		}
		if (between == '[')
			json_put_raw(text, "[", 1);
		json_put_raw(text, "]", 1);
	}
	if (separator == '{')
		json_put_raw(text, "{", 1);
	json_put_raw(text, "}\n", 2);
}

// A thread's work: the lines of the part's ports, into its text.
static void *
write_part(void *item)
{
	json_part *part = static_cast<json_part *>(item);

	part->text.used = 0;
	for (size_t i = 0; i < part->nslots; i++)
		put_port(part, part->slots[i], &part->names);
	return nullptr;
}

// How many ports a part has: the parts of one wave are made side by side
// and written in order, and their memory is used again by the next wave, so
// that a long result is never held whole.
static constexpr size_t PORTS_PER_PART = 256;

// The room a part's text starts with: its ports' lines hold about 1.4 KiB
// each in a whole tree.
static constexpr size_t PART_ROOM = 512 * 1024;

void
print_json(const port_table *ports, const file_hits *hits,
    const search_options *opts, const flavor_table *flavors, out_stage *out)
{
	uint32_t *slots = static_cast<uint32_t *>(
	    alloc_or_die((ports->nrecords + 1) * sizeof(uint32_t)));
	size_t nslots = 0;
	for (size_t r = 0; r < ports->nrecords; r++) {
		if (ports->records[r]->match == opts->criteria)
			slots[nslots++] = static_cast<uint32_t>(r);
	}

	size_t nthreads = static_cast<size_t>(worker_threads(0));
	size_t wanted = (nslots + PORTS_PER_PART - 1) / PORTS_PER_PART;
	if (nthreads > wanted)
		nthreads = wanted > 0 ? wanted : 1;
	json_part parts[MOST_THREADS];
	for (size_t i = 0; i < nthreads; i++) {
		parts[i] = {ports, hits, opts, flavors, nullptr, 0,
		    json_buffer {}, hit_reader {}};
		hit_reader_open(&parts[i].names, hits);
		// Made here, not in the threads, which would each take an
		// arena of the allocator of their own.
		json_room(&parts[i].text, PART_ROOM);
	}
	for (size_t done = 0; done < nslots;) {
		size_t n = 0;
		for (; n < nthreads && done < nslots; n++) {
			size_t take = nslots - done < PORTS_PER_PART
			    ? nslots - done
			    : PORTS_PER_PART;
			parts[n].slots = slots + done;
			parts[n].nslots = take;
			done += take;
		}
		if (n == 1)
			write_part(&parts[0]);
		else
			run_in_threads(write_part, parts, sizeof(json_part),
			    static_cast<int>(n));
		for (size_t i = 0; i < n; i++)
			out_stage_put(
			    out, parts[i].text.bytes, parts[i].text.used);
	}
	for (size_t i = 0; i < nthreads; i++) {
		hit_reader_close(&parts[i].names);
		json_buffer_free(&parts[i].text);
	}
	free(slots);
}
