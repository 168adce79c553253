/*
 * Replaces the global operator new and delete for the whole test binary. Each allocation through
 * them raises a per-thread counter and, under glibc, a per-thread tally of bytes held along with
 * its peak. ScopedAllocationCheck reports the counter's rise and turns off Eigen's malloc
 * permission while it lives. ScopedHeapPeak resets the peak to the bytes held now and reports the
 * rise above them. Both see only the calling thread, since all three tallies are thread_local.
 */
#include "support/allocation_check.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <Eigen/Core>

namespace
{
thread_local long allocation_count = 0;
// Bytes the thread holds through operator new, and the most it has held since a ScopedHeapPeak began.
thread_local std::int64_t held_bytes = 0;
thread_local std::int64_t held_peak = 0;

// malloc_usable_size gives the block's real size, which can exceed the request; without glibc
// every block counts 0, so peaks stay 0.
std::int64_t block_size([[maybe_unused]] void* p)
{
#if defined(__GLIBC__)
    return static_cast<std::int64_t>(malloc_usable_size(p));
#else
    return 0;
#endif
}

void* held(void* p)
{
    held_bytes += block_size(p);
    held_peak = std::max(held_peak, held_bytes);
    return p;
}

// The size is subtracted on the freeing thread, so a block freed on another thread lowers that
// thread's tally instead of its owner's.
void release(void* p) noexcept
{
    if(p != nullptr)
        held_bytes -= block_size(p);
    std::free(p);
}

void* counted_allocation(std::size_t size)
{
    ++allocation_count;
    // malloc(0) may return null, which would read as failure; asking for 1 byte gives new(0) a
    // distinct pointer.
    if(void* p = std::malloc(size == 0 ? 1 : size))
        return held(p);
    throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t alignment)
{
    ++allocation_count;
    const std::size_t align = static_cast<std::size_t>(alignment);
    // aligned_alloc needs a size that is a multiple of the alignment: size 100 at alignment 64
    // becomes 128, and size 0 asks for one alignment unit.
    const std::size_t rounded = (size + align - 1) / align * align;
    if(void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return held(p);
    throw std::bad_alloc();
}
} // namespace

// Replacements of the global allocation functions for the whole test binary: they only count.
void* operator new(std::size_t size)
{
    return counted_allocation(size);
}
void* operator new[](std::size_t size)
{
    return counted_allocation(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return counted_aligned_allocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return counted_aligned_allocation(size, alignment);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

namespace test_support
{

ScopedAllocationCheck::ScopedAllocationCheck() : start(allocation_count)
{
    Eigen::internal::set_is_malloc_allowed(false);
}

ScopedAllocationCheck::~ScopedAllocationCheck()
{
    Eigen::internal::set_is_malloc_allowed(true);
}

long ScopedAllocationCheck::allocations() const
{
    return allocation_count - start;
}

ScopedHeapPeak::ScopedHeapPeak() : start(held_bytes)
{
    // Moving the peak down to the current holdings makes peak() measure only growth while this
    // guard lives.
    held_peak = held_bytes;
}

std::int64_t ScopedHeapPeak::peak() const
{
    return held_peak - start;
}

} // namespace test_support
