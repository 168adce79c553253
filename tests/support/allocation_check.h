#pragma once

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

} // namespace test_support
