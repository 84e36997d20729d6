/*
 * Routes each byte scan to a vector kernel or to the portable code. The three scans look up the
 * kernel on every call, so a test's choice takes effect at the next scan. That choice is a plain
 * static without a lock, so it must not change while another thread scans.
 */
#include <string.h>

#include "search/scan.h"
#include "search/scan_kernels.h"

// The kernel a test chose, or -1 for the best one.
static int chosen_kernel = -1;

int
scan_kernel_available(scan_kernel kernel)
{
	switch (kernel) {
	case SCAN_PORTABLE:
		return 1;
#if defined(__SSE2__)
	case SCAN_SSE2:
		return 1;
	case SCAN_AVX2:
		return __builtin_cpu_supports("avx2") ? 1 : 0;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
	case SCAN_NEON:
		return 1;
#endif
	// Kernels of another architecture land here, their cases being compiled out.
	default:
		return 0;
	}
}

scan_kernel
scan_kernel_best(void)
{
	static const scan_kernel best = [] {
		// Counts down because later kernels are faster: on x86 with AVX2, 3 (NEON) is refused and
		// 2 (AVX2) is returned.
		for (int k = SCAN_KERNELS - 1; k > SCAN_PORTABLE; k--) {
			if (scan_kernel_available(static_cast<scan_kernel>(k)))
				return static_cast<scan_kernel>(k);
		}
		return SCAN_PORTABLE;
	}();

	return best;
}

void
scan_kernel_use(scan_kernel kernel)
{
	chosen_kernel = kernel == SCAN_KERNELS ? -1 : kernel;
}

// Returns the vector kernels the scans use now, null for the portable scan.
static const vector_kernels *
kernels_in_use(void)
{
	// Kernel 0 is the portable one, a valid choice, so only -1 means the best.
	switch (chosen_kernel >= 0 ? static_cast<scan_kernel>(chosen_kernel)
				   : scan_kernel_best()) {
#if defined(__SSE2__)
	case SCAN_SSE2:
		return &SSE2_KERNELS;
	case SCAN_AVX2:
		return &AVX2_KERNELS;
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
	case SCAN_NEON:
		return &NEON_KERNELS;
#endif
	default:
		return nullptr;
	}
}

const char *
fixed_text_find(const char *haystack, size_t length, const void *context)
{
	const fixed_text *text = static_cast<const fixed_text *>(context);
	const vector_kernels *kernels = kernels_in_use();

	return kernels != nullptr ? find_vector(haystack, length, text, kernels)
				  : find_portable(haystack, length, text);
}

const char *
fixed_text_find_checked(
    const char *haystack, size_t length, const void *context)
{
	// The context here is a checked_find, not a bare fixed_text; the compiler cannot catch a
	// mix-up.
	const checked_find *find = static_cast<const checked_find *>(context);
	const vector_kernels *kernels = kernels_in_use();

	return kernels != nullptr
	    ? find_checked_vector(haystack, length, find, kernels)
	    : find_checked_portable(haystack, length, find);
}

int
lines_open_with_ids(const char *run, size_t length, size_t *count)
{
	const vector_kernels *kernels = kernels_in_use();

	return kernels != nullptr ? ids_vector(run, length, count, kernels)
				  : ids_portable(run, length, count);
}
