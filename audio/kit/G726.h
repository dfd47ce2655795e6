// ITU-T G.726 ADPCM at 16, 24, 32 and 40 kbit/s with uniform PCM on the
// linear side. Code words travel one per byte, in the byte's low bits (2, 3,
// 4 or 5 of them); linear samples are 16 bits: the recommendation's 14-bit
// uniform values shifted up by two (of a reconstructed value beyond 14 bits,
// the low 16 bits of the shifted value, as the conformance references have it).
//
// One state serves either direction: the encoder runs the decoder inside
// itself. A fresh stream starts from G726Init (or G726Reset, which keeps the
// rate):
//
//   G726State* pState = static_cast<G726State*>(AllocAligned(G726GetStateSize()));
//   G726Init(pState, 32000);
//   G726Decode(pState, pCodes, pSamples, n);
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kit/Status.h"

namespace UMC
{

// The adaptive state of one coder, named as in the recommendation. Every
// variable holds the value of its two's-complement (TC) or unsigned field
// width given beside it; DQn and SRn are in the recommendation's 11-bit
// floating format (sign, 4-bit exponent, 6-bit mantissa).
struct G726State
{
    int32_t nBits;    // bits per code word: 2, 3, 4 or 5
    int32_t nYU;      // fast quantizer scale factor, 13 bits
    int32_t nYL;      // slow quantizer scale factor, 19 bits
    int32_t nDMS;     // short-term mean of F(I), 12 bits
    int32_t nDML;     // long-term mean of F(I), 14 bits
    int32_t nAP;      // speed control parameter, 10 bits
    int32_t anA[2];   // pole predictor coefficients A1, A2, 16 bits TC
    int32_t anB[6];   // zero predictor coefficients B1..B6, 16 bits TC
    int32_t anDQ[6];  // quantized difference signal, delayed 1..6
    int32_t anSR[2];  // reconstructed signal, delayed 1..2
    int32_t anPK[2];  // sign of DQ + SEZ, delayed 1..2
    int32_t nTD;      // tone detected
};

// Bytes to allocate for one state.
size_t G726GetStateSize();
// Sets the state to the recommendation's reset values for a rate of 16000,
// 24000, 32000 or 40000 bit/s. UMC_ERR_FAILED for another rate.
Status G726Init(G726State* pState, int nBitRate);
// The reset values again, at the rate the state was initialised for.
Status G726Reset(G726State* pState);
// n code words (one per byte; bits above the code word are ignored) into n
// samples.
Status G726Decode(G726State* pState, const uint8_t* pCodes, int16_t* pDst, size_t n);
// n samples into n code words, one per byte.
Status G726Encode(G726State* pState, const int16_t* pSrc, uint8_t* pCodes, size_t n);

}  // namespace UMC
