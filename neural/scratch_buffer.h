#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace neural
{

/// An allocator whose value-less construction leaves the element uninitialised, so that `resize` of a
/// vector of floats does not zero-fill.
template <typename T> class DefaultInitAllocator : public std::allocator<T>
{
public:
    template <typename U> struct rebind
    {
        using other = DefaultInitAllocator<U>;
    };

    using std::allocator<T>::allocator;

    template <typename U> void construct(U* p) noexcept(noexcept(::new(static_cast<void*>(p)) U))
    {
        ::new(static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args)
    {
        ::new(static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Floats that every block writes before it reads them.
using ScratchFloats = std::vector<float, DefaultInitAllocator<float>>;

/// Sizes `buffer` to `count` floats without zero-filling them, then writes one float in every 4 KiB so the
/// pages are mapped here and not on the audio thread's first block. Allocates.
inline void size_scratch(ScratchFloats& buffer, std::size_t count)
{
    buffer.resize(count);
    constexpr std::size_t kFloatsPerPage = 4096 / sizeof(float);
    for(std::size_t i = 0; i < count; i += kFloatsPerPage)
        buffer[i] = 0.0f;
}

} // namespace neural
