#include "support/allocation_check.h"

#include <cstdlib>
#include <new>

#include <Eigen/Core>

namespace
{
thread_local long allocation_count = 0;

void* counted_allocation(std::size_t size)
{
    ++allocation_count;
    if(void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t alignment)
{
    ++allocation_count;
    const std::size_t align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (size + align - 1) / align * align;
    if(void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded))
        return p;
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
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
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

} // namespace test_support
