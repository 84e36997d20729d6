// The writer of an update: takes the ports at the window's head in INDEX
// order once their files are known, gives them the ids 1, 2, 3, ..., and
// writes each one's record into the new store with its stored list copied
// or the list its run printed; a port whose run failed ends the update or,
// with -K, is written with its stored line and list, or left out, and its
// failure kept for the end.
#pragma once

#include "update/job.h"

// Writes the ports at the head of the window as long as their files are
// known, showing each one's messages first.
// Dies: as failure_end, when the port at the head failed and the update
// does not go past it.
void write_ready(update_job *job);

// Sets up the window, empty.
void writer_open(update_job *job);

// Frees the window and what its slots keep.
void writer_close(update_job *job);

// Returns the free slot at the window's end, making room for it.
port_slot *window_room(update_job *job);

// Adds the slot window_room returned, filled, to the window.
void window_push(update_job *job);
