#include "audio/kit/G711.h"

#include <array>

namespace UMC
{

namespace
{

// mu-law: the code byte is transmitted inverted; after inversion bit 7 is the
// sign (1 negative), bits 6..4 the segment and bits 3..0 the step. The
// decoded 14-bit magnitude is ((2 * step + 33) << segment) - 33; the bias 33
// makes every segment start on a power of two. Times 4 for 16 bits.
const int MULAW_BIAS = 33;

constexpr int16_t ExpandMuLawByte(uint8_t nCode)
{
    const int nInverted = static_cast<uint8_t>(~nCode);
    const int nSegment = (nInverted >> 4) & 7;
    const int nStep = nInverted & 15;
    const int nMagnitude = (((2 * nStep + MULAW_BIAS) << nSegment) - MULAW_BIAS) * 4;
    return static_cast<int16_t>((nInverted & 0x80) ? -nMagnitude : nMagnitude);
}

// A-law: the even bits of the code byte are transmitted inverted (XOR 0x55);
// then bit 7 is the sign (1 positive), bits 6..4 the segment and bits 3..0
// the step. The decoded 13-bit magnitude is 2 * step + 1 in segment 0 and
// (2 * step + 33) << (segment - 1) above it. Times 8 for 16 bits.
const int ALAW_INVERT_MASK = 0x55;

constexpr int16_t ExpandALawByte(uint8_t nCode)
{
    const int nByte = nCode ^ ALAW_INVERT_MASK;
    const int nSegment = (nByte >> 4) & 7;
    const int nStep = nByte & 15;
    const int nMagnitude = (nSegment == 0 ? 2 * nStep + 1 : (2 * nStep + 33) << (nSegment - 1)) * 8;
    return static_cast<int16_t>((nByte & 0x80) ? nMagnitude : -nMagnitude);
}

template <int16_t (*EXPAND)(uint8_t)> constexpr std::array<int16_t, 256> MakeExpansionTable()
{
    std::array<int16_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = EXPAND(static_cast<uint8_t>(i));
    return table;
}

// G.711 mu-law code byte -> 16-bit linear sample.
static const std::array<int16_t, 256> MULAW_TO_LINEAR = MakeExpansionTable<ExpandMuLawByte>();
// G.711 A-law code byte -> 16-bit linear sample.
static const std::array<int16_t, 256> ALAW_TO_LINEAR = MakeExpansionTable<ExpandALawByte>();

// Negative inputs are quantised by their one's complement, so that the
// decision thresholds are symmetric around -0.5 as in the recommendation.
int OnesComplementMagnitude(int nSample)
{
    return nSample < 0 ? ~nSample : nSample;
}

// Position of the highest set bit plus one; 0 for 0.
int BitLength(unsigned n)
{
    int nLength = 0;
    while (n != 0)
    {
        ++nLength;
        n >>= 1;
    }
    return nLength;
}

uint8_t CompressMuLawSample(int16_t nSample)
{
    // The 14-bit magnitude plus the bias, limited to the top of segment 7.
    const int nMaxBiased = 0x1FFF;
    int nBiased = (OnesComplementMagnitude(nSample) >> 2) + MULAW_BIAS;
    if (nBiased > nMaxBiased)
        nBiased = nMaxBiased;
    // Segment s holds biased values from 2^(s+5) up to 2^(s+6) - 1.
    const int nSegment = BitLength(static_cast<unsigned>(nBiased)) - 6;
    const int nStep = (nBiased >> (nSegment + 1)) & 15;
    const int nSign = nSample < 0 ? 0x80 : 0;
    return static_cast<uint8_t>(~(nSign | (nSegment << 4) | nStep));
}

uint8_t CompressALawSample(int16_t nSample)
{
    // The 12-bit magnitude without its lowest bit: 0..2047. Segment 0 holds
    // 0..15, segment s >= 1 holds 16 << (s - 1) up to (32 << (s - 1)) - 1.
    const int nMagnitude = OnesComplementMagnitude(nSample) >> 4;
    int nSegment = 0;
    int nStep = nMagnitude;
    if (nMagnitude >= 16)
    {
        nSegment = BitLength(static_cast<unsigned>(nMagnitude)) - 4;
        nStep = (nMagnitude >> (nSegment - 1)) & 15;
    }
    const int nSign = nSample < 0 ? 0 : 0x80;
    return static_cast<uint8_t>((nSign | (nSegment << 4) | nStep) ^ ALAW_INVERT_MASK);
}

template <class IN, class OUT, class STEP> Status Convert(const IN* pSrc, OUT* pDst, size_t n, STEP step)
{
    if (n == 0)
        return UMC_OK;
    if (pSrc == nullptr || pDst == nullptr)
        return UMC_ERR_NULL_PTR;
    for (size_t i = 0; i < n; ++i)
        pDst[i] = step(pSrc[i]);
    return UMC_OK;
}

}  // namespace

Status G711ExpandMuLaw(const uint8_t* pSrc, int16_t* pDst, size_t n)
{
    return Convert(pSrc, pDst, n, [](uint8_t nCode) { return MULAW_TO_LINEAR[nCode]; });
}

Status G711ExpandALaw(const uint8_t* pSrc, int16_t* pDst, size_t n)
{
    return Convert(pSrc, pDst, n, [](uint8_t nCode) { return ALAW_TO_LINEAR[nCode]; });
}

Status G711CompressMuLaw(const int16_t* pSrc, uint8_t* pDst, size_t n)
{
    return Convert(pSrc, pDst, n, CompressMuLawSample);
}

Status G711CompressALaw(const int16_t* pSrc, uint8_t* pDst, size_t n)
{
    return Convert(pSrc, pDst, n, CompressALawSample);
}

}  // namespace UMC
