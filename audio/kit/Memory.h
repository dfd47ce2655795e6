// Byte primitives of the media kit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kit/Status.h"

namespace UMC
{

// Alignment of every buffer the kit allocates.
const size_t KIT_BUFFER_ALIGNMENT = 32;

// Copies n bytes; the ranges may not overlap. UMC_ERR_NULL_PTR for a null
// pointer when n is not 0.
Status CopyBytes(const void* pSrc, void* pDst, size_t n);
// Sets n bytes to 0.
Status ZeroBytes(void* pDst, size_t n);
// A block of n bytes (at least 1) aligned to KIT_BUFFER_ALIGNMENT, or null.
// Release it with FreeAligned.
void* AllocAligned(size_t n);
// Releases a block of AllocAligned; null is ignored.
void FreeAligned(void* p);

}  // namespace UMC
