#pragma once

// What the process's heap and page tables hold, for tests that compare what a model counts with what it
// takes: glibc's heap statistics (only where glibc's allocator serves the program, so not under a
// sanitizer) and the page faults the calling thread has taken.

#include <cstdint>

#include <sys/resource.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// A sanitizer allocates and maps memory of its own (shadow memory, quarantine).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DROVENMARK_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define DROVENMARK_SANITIZED 1
#endif
#endif
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)) &&                    \
    !defined(DROVENMARK_SANITIZED)
#define DROVENMARK_HEAP_MEASURED 1
#endif

namespace test_support
{

#if defined(DROVENMARK_HEAP_MEASURED)
/// Bytes in use on the heap, allocated blocks and mapped chunks together.
inline std::int64_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}
#endif

/// Gives the heap's free pages back to the system (glibc), so that memory allocated afterwards is mapped
/// when first written, whatever earlier code freed; elsewhere nothing.
inline void release_free_heap_pages()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

/// Page faults served without I/O (a fresh page mapped, a page found in memory) so far: on the calling
/// thread where the system counts per thread, else in the whole process.
inline std::int64_t minor_page_faults()
{
    struct rusage usage
    {
    };
#if defined(RUSAGE_THREAD)
    getrusage(RUSAGE_THREAD, &usage);
#else
    getrusage(RUSAGE_SELF, &usage);
#endif
    return static_cast<std::int64_t>(usage.ru_minflt);
}

} // namespace test_support
