#pragma once
// Asks the processor to bring memory into its cache ahead of use, without
// waiting for it: a batch of a hundred live streams then waits for the state
// of its players together, instead of for one object after another. Only an
// address is taken; nothing is read, so an address that is no longer valid
// (a buffer freed since) costs a useless fetch and nothing else.

#include <cstddef>
#include <cstdint>

namespace NmPrefetch
{

const size_t CACHE_LINE = 64;

inline void Line(const void* p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Every line of the nBytes from p; a null p asks for nothing.
inline void Range(const void* p, size_t nBytes)
{
    if (p == nullptr)
        return;
    const uintptr_t nFirst = reinterpret_cast<uintptr_t>(p) & ~uintptr_t(CACHE_LINE - 1);
    const uintptr_t nEnd = reinterpret_cast<uintptr_t>(p) + nBytes;
    for (uintptr_t n = nFirst; n < nEnd; n += CACHE_LINE)
        Line(reinterpret_cast<const void*>(n));
}

// The whole of an object.
template <typename T> inline void Object(const T* p)
{
    Range(p, sizeof(T));
}

}  // namespace NmPrefetch
