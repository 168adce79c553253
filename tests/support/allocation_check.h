#pragma once

#include <cstdint>

namespace test_support
{

/// Counts the heap allocations the calling thread makes through operator new while the guard lives, and
/// forbids Eigen's own allocations (Eigen then aborts with "heap allocation is forbidden").
/// Trap: Eigen's switch is process-wide; do not use the guard while other threads run Eigen code.
class ScopedAllocationCheck
{
public:
    ScopedAllocationCheck();
    ~ScopedAllocationCheck();

    ScopedAllocationCheck(const ScopedAllocationCheck&) = delete;
    ScopedAllocationCheck& operator=(const ScopedAllocationCheck&) = delete;

    long allocations() const;

private:
    long start;
};

/// The most bytes the calling thread held at once through operator new while the guard lives, beyond what it
/// held when the guard was made: the JSON library's values, standard containers (Eigen allocates past
/// operator new and is not counted). Measured where glibc tells a block's size, else always 0.
/// Trap: memory freed on another thread than the one that allocated it is not seen; guards do not nest.
class ScopedHeapPeak
{
public:
    ScopedHeapPeak();

    ScopedHeapPeak(const ScopedHeapPeak&) = delete;
    ScopedHeapPeak& operator=(const ScopedHeapPeak&) = delete;

    std::int64_t peak() const;

private:
    std::int64_t start;
};

} // namespace test_support
