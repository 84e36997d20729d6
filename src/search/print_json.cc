#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "search/json_out.h"
#include "search/fields.h"
#include "search/print_json.h"
#include "support/diag.h"
#include "support/threads.h"

// What the threads that make the lines share.
struct json_job {
	const port_table *ports;
	const file_hits *hits;
	const search_options *opts;
	const flavor_table *flavors;
};

// The part a thread makes lines into: its ports' slots in the port table,
// and its text.
struct json_part {
	const json_job *job;
	const uint32_t *slots;
	size_t nslots;
	json_buffer text;
};

// Appends the value of the printable field code of record: a string, or an
// array of the words of a list field. An origin's flavor follows it after
// "@" in the one string.
static void
put_value(json_part *part, const port_record *record, int code)
{
	out_value value = out_field_value(record, code, part->job->flavors);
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
	const port_record *record = part->job->ports->records[slot];
	json_buffer *text = &part->text;
	bool written[OUT_LAST + 1] = {};
	char separator = '{';

	for (int code : part->job->opts->field_codes) {
		if (!out_field_printable(code) || written[code])
			continue;
		written[code] = true;
		json_put_raw(text, &separator, 1);
		separator = ',';
		json_put_string(text, out_field_name(code));
		json_put_raw(text, ":", 1);
		put_value(part, record, code);
	}
	if (part->job->opts->criteria & CRIT_FILE) {
		json_put_raw(text, &separator, 1);
		separator = ',';
		json_put_raw(text, "\"files\":", 8);
		char between = '[';
		const file_hits *hits = part->job->hits;
		for (uint32_t hit = file_hits_first(hits, slot); hit != NO_HIT;
		     hit = file_hits_next(hits, hit)) {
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

// The parts of a long result in a ring: the threads take the parts in
// order, each making its lines in the ring's slot of its part once the part
// before it there is written, and the caller writes them in order.
static constexpr size_t RING = 2 * MOST_THREADS;

// How many ports a part has.
static constexpr size_t PORTS_PER_PART = 128;

// The room a part's text starts with: its ports' lines hold about 1.4 KiB
// each in a whole tree.
static constexpr size_t PART_ROOM = 256 * 1024;

// The state of the ring.
struct json_ring {
	const json_job *job;
	const uint32_t *slots; // every selected port's slot
	size_t nslots;
	size_t nparts;
	pthread_mutex_t lock;
	pthread_cond_t changed;
	size_t next_part;      // the next part a thread takes
	size_t written;	       // the parts written, all those below it
	json_part parts[RING]; // part k in parts[k % RING]
	size_t made[RING];     // which part each holds, made, or none
};

// No part in a place of the ring.
static constexpr size_t NO_PART = SIZE_MAX;

// A thread: takes the next part, waits until the part before it in its
// place of the ring is written, makes its lines there; until every part is
// taken. The part after the last written one never waits, so the ring
// always moves on.
static void *
make_parts(void *context)
{
	json_ring *ring = static_cast<json_ring *>(context);
	hit_reader names;

	hit_reader_open(&names, ring->job->hits);
	pthread_mutex_lock(&ring->lock);
	while (ring->next_part < ring->nparts) {
		size_t k = ring->next_part++;
		while (k >= ring->written + RING)
			pthread_cond_wait(&ring->changed, &ring->lock);
		pthread_mutex_unlock(&ring->lock);

		json_part *part = &ring->parts[k % RING];
		size_t from = k * PORTS_PER_PART;
		part->slots = ring->slots + from;
		part->nslots = ring->nslots - from < PORTS_PER_PART
		    ? ring->nslots - from
		    : PORTS_PER_PART;
		part->text.used = 0;
		for (size_t i = 0; i < part->nslots; i++)
			put_port(part, part->slots[i], &names);

		pthread_mutex_lock(&ring->lock);
		ring->made[k % RING] = k;
		pthread_cond_broadcast(&ring->changed);
	}
	pthread_mutex_unlock(&ring->lock);
	hit_reader_close(&names);
	return nullptr;
}

// Makes and writes the lines of the selected ports at slots in the caller.
static void
print_whole(
    const json_job *job, const uint32_t *slots, size_t nslots, out_stage *out)
{
	json_part part = {job, slots, nslots, json_buffer {}};
	hit_reader names;

	hit_reader_open(&names, job->hits);
	for (size_t i = 0; i < nslots; i++)
		put_port(&part, slots[i], &names);
	hit_reader_close(&names);
	if (part.text.used > 0)
		out_stage_put(out, part.text.bytes, part.text.used);
	json_buffer_free(&part.text);
}

// Makes the lines of the selected ports at slots in parts side by side, in
// up to nthreads threads, and writes them in order; returns false, having
// written nothing, when no thread could be started.
static bool
print_in_parts(const json_job *job, const uint32_t *slots, size_t nslots,
    size_t nthreads, out_stage *out)
{
	json_ring *ring = static_cast<json_ring *>(alloc_or_die(sizeof(*ring)));
	ring->job = job;
	ring->slots = slots;
	ring->nslots = nslots;
	ring->nparts = (nslots + PORTS_PER_PART - 1) / PORTS_PER_PART;
	pthread_mutex_init(&ring->lock, nullptr);
	pthread_cond_init(&ring->changed, nullptr);
	ring->next_part = 0;
	ring->written = 0;
	for (size_t i = 0; i < RING; i++) {
		ring->parts[i] = {job, nullptr, 0, json_buffer {}};
		// Made here, not in the threads, which would each take an
		// arena of the allocator of their own.
		json_room(&ring->parts[i].text, PART_ROOM);
		ring->made[i] = NO_PART;
	}
	pthread_t ids[MOST_THREADS];
	size_t started = 0;
	while (started < nthreads
	    && pthread_create(&ids[started], nullptr, make_parts, ring) == 0)
		started++;
	for (size_t k = 0; started > 0 && k < ring->nparts; k++) {
		json_part *part = &ring->parts[k % RING];
		pthread_mutex_lock(&ring->lock);
		while (ring->made[k % RING] != k)
			pthread_cond_wait(&ring->changed, &ring->lock);
		pthread_mutex_unlock(&ring->lock);
		out_stage_put(out, part->text.bytes, part->text.used);
		pthread_mutex_lock(&ring->lock);
		ring->written = k + 1;
		pthread_cond_broadcast(&ring->changed);
		pthread_mutex_unlock(&ring->lock);
	}
	for (size_t i = 0; i < started; i++)
		pthread_join(ids[i], nullptr);
	for (size_t i = 0; i < RING; i++)
		json_buffer_free(&ring->parts[i].text);
	pthread_cond_destroy(&ring->changed);
	pthread_mutex_destroy(&ring->lock);
	free(ring);
	return started > 0;
}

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
	json_job job = {ports, hits, opts, flavors};
	size_t nparts = (nslots + PORTS_PER_PART - 1) / PORTS_PER_PART;
	size_t nthreads = static_cast<size_t>(worker_threads(0));
	if (nthreads > nparts)
		nthreads = nparts;
	// A short result, or no thread to be had: the caller makes it whole.
	if (nthreads <= 1
	    || !print_in_parts(&job, slots, nslots, nthreads, out))
		print_whole(&job, slots, nslots, out);
	free(slots);
}
