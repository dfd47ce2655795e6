// ITU-T G.711 companding between 8-bit code bytes and 16-bit linear samples.
// Expansion gives the recommendation's decoded value scaled to 16 bits
// (mu-law values times 4, A-law values times 8); compression quantises the
// 16-bit sample's top 14 (mu-law) or 13 (A-law) bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kit/Status.h"

namespace UMC
{

// n code bytes into n samples. UMC_ERR_NULL_PTR for a null pointer when n is
// not 0.
Status G711ExpandMuLaw(const uint8_t* pSrc, int16_t* pDst, size_t n);
Status G711ExpandALaw(const uint8_t* pSrc, int16_t* pDst, size_t n);
// n samples into n code bytes.
Status G711CompressMuLaw(const int16_t* pSrc, uint8_t* pDst, size_t n);
Status G711CompressALaw(const int16_t* pSrc, uint8_t* pDst, size_t n);

}  // namespace UMC
