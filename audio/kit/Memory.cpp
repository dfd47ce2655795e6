/*
 * Copies and clears bytes with null checks, and hands out aligned heap blocks that carry their own
 * malloc address for FreeAligned to read back.
 */
#include "audio/kit/Memory.h"

#include <cstdlib>
#include <cstring>

namespace UMC
{

Status CopyBytes(const void* pSrc, void* pDst, size_t n)
{
    if (n == 0)
        return UMC_OK;
    if (pSrc == nullptr || pDst == nullptr)
        return UMC_ERR_NULL_PTR;
    std::memcpy(pDst, pSrc, n);
    return UMC_OK;
}

Status ZeroBytes(void* pDst, size_t n)
{
    if (n == 0)
        return UMC_OK;
    if (pDst == nullptr)
        return UMC_ERR_NULL_PTR;
    std::memset(pDst, 0, n);
    return UMC_OK;
}

// The block from malloc is over-allocated; the aligned address handed out has
// the malloc address stored just below it.
void* AllocAligned(size_t n)
{
    const size_t nExtra = KIT_BUFFER_ALIGNMENT + sizeof(void*);
    if (n == 0)
        n = 1;
    // Without this, n + nExtra could wrap round and yield a block far too small.
    if (n > SIZE_MAX - nExtra)
        return nullptr;
    void* pRaw = std::malloc(n + nExtra);
    if (pRaw == nullptr)
        return nullptr;
    uintptr_t nAddress = reinterpret_cast<uintptr_t>(pRaw) + sizeof(void*);
    // Rounds up to a multiple of 32. With 8-byte pointers, malloc address 1008 gives 1016, then
    // 1024, and the slot sits at 1016.
    nAddress = (nAddress + KIT_BUFFER_ALIGNMENT - 1) & ~static_cast<uintptr_t>(KIT_BUFFER_ALIGNMENT - 1);
    void** ppSlot = reinterpret_cast<void**>(nAddress) - 1;
    *ppSlot = pRaw;
    return reinterpret_cast<void*>(nAddress);
}

void FreeAligned(void* p)
{
    if (p == nullptr)
        return;
    std::free(*(static_cast<void**>(p) - 1));
}

}  // namespace UMC
