/*
 * Maps files read-only and turns a memory fault inside such a map into a prepared message and an
 * exit status. Opening claims one of a fixed set of slots, formats the message ahead of time and
 * publishes the map's start address last; the signal handler walks the slots for the map that
 * holds the faulting address. The handlers go in with the first map, and the earlier actions come
 * back with the last close.
 */
#include <sys/mman.h>
#include <sys/stat.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "store/file_map.h"
#include "support/compat.h"

namespace {

// A guarded map and what a fault on it writes.
struct guarded {
	// Null marks the slot free. It is stored last on opening, with release order, so a handler
	// that loads it non-null also sees the other fields filled in.
	std::atomic<const char *> begin;
	const char *end;
	char message[1200];
	size_t length;
	int status;
	bool size_of;
	int fd;
};

} // namespace

static constexpr int MOST_GUARDED = 4;
static guarded guards[MOST_GUARDED];
static int nguarded = 0;
static struct sigaction before_bus, before_segv;

// Writes the decimal digits of v to out, returns how many.
static size_t
put_number(char *out, unsigned long long v)
{
	char digits[24];
	size_t n = 0, i = 0;

	// The digits come out lowest first, so 120 is gathered as 0, 2, 1 and then copied backwards;
	// the do loop still gives one digit for 0.
	do
		digits[n++] = static_cast<char>('0' + v % 10);
	while ((v /= 10) != 0);
	while (n > 0)
		out[i++] = digits[--n];
	return i;
}

// Ends the program as the guard of the map the fault hit tells; a fault
// elsewhere is given back to the action before the guards, by which it
// comes again.
static void
on_fault(int signal, siginfo_t *info, void *)
{
	const char *at = static_cast<const char *>(info->si_addr);

	for (guarded &g : guards) {
		const char *begin = g.begin.load(std::memory_order_acquire);
		if (begin == nullptr || at < begin || at >= g.end)
			continue;
		char line[sizeof(g.message) + 32];
		size_t n = g.length;
		memcpy(line, g.message, n);
		if (g.size_of) {
			struct stat st;
			n += put_number(line + n,
			    fstat(g.fd, &st) == 0
				? static_cast<unsigned long long>(
				    static_cast<unsigned>(st.st_size))
				: 0);
		}
		line[n++] = '\n';
		ssize_t w = write(STDERR_FILENO, line, n);
		(void)w;
		_exit(g.status);
	}
	sigaction(
	    signal, signal == SIGBUS ? &before_bus : &before_segv, nullptr);
}

bool
file_map_open(file_map *map, int fd, off_t size, const file_map_fault &fault)
{
	*map = {nullptr, 0, -1};
	if (size <= 0)
		return false;
	int slot = 0;
	while (slot < MOST_GUARDED
	    && guards[slot].begin.load(std::memory_order_relaxed) != nullptr)
		slot++;
	if (slot == MOST_GUARDED)
		return false;
	void *bytes = mmap(
	    nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
	if (bytes == MAP_FAILED)
		return false;
	guarded &g = guards[slot];
	int n = snprintf(g.message, sizeof(g.message), "%s: %s", getprogname(),
	    fault.message);
	// snprintf returns the length the whole text would have had: 1500 is cut to the 1199 bytes
	// that message holds before its NUL.
	g.length = n < 0 ? 0
	    : static_cast<size_t>(n) < sizeof(g.message)
	    ? static_cast<size_t>(n)
	    : sizeof(g.message) - 1;
	g.status = fault.status;
	g.size_of = fault.size_of;
	g.fd = fault.fd;
	g.end = static_cast<const char *>(bytes) + size;
	// Only the first map saves the earlier actions; saving again would record on_fault itself as
	// the one to go back to.
	if (nguarded++ == 0) {
		struct sigaction action = {};
		action.sa_sigaction = on_fault;
		action.sa_flags = SA_SIGINFO;
		sigemptyset(&action.sa_mask);
		sigaction(SIGBUS, &action, &before_bus);
		sigaction(SIGSEGV, &action, &before_segv);
	}
	g.begin.store(
	    static_cast<const char *>(bytes), std::memory_order_release);
	*map = {
	    static_cast<const char *>(bytes), static_cast<size_t>(size), slot};
	return true;
}

void
file_map_populate(const file_map *map, size_t begin, size_t end)
{
#ifdef MADV_POPULATE_READ
	size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	begin &= ~(page - 1);
	if (end > map->size)
		end = map->size;
	if (map->bytes != nullptr && begin < end)
		(void)madvise(const_cast<char *>(map->bytes) + begin,
		    end - begin, MADV_POPULATE_READ);
#else
	(void)map;
	(void)begin;
	(void)end;
#endif
}

void
file_map_drop(const char *bytes, size_t begin, size_t end)
{
	size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// The start rounds up and the end down, so bytes outside the range keep their pages: with
	// 4096-byte pages, 100 to 9000 drops only 4096 to 8192.
	uintptr_t from = (reinterpret_cast<uintptr_t>(bytes) + begin + page - 1)
	    & ~(page - 1);
	uintptr_t to = (reinterpret_cast<uintptr_t>(bytes) + end) & ~(page - 1);
	if (from < to)
		(void)madvise(
		    reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

void
file_map_close(file_map *map)
{
	if (map->bytes == nullptr)
		return;
	// Cleared before munmap, so that a later mapping at the same address is not taken for this
	// one.
	guards[map->slot].begin.store(nullptr, std::memory_order_release);
	munmap(const_cast<char *>(map->bytes), map->size);
	if (--nguarded == 0) {
		sigaction(SIGBUS, &before_bus, nullptr);
		sigaction(SIGSEGV, &before_segv, nullptr);
	}
	*map = {nullptr, 0, -1};
}
