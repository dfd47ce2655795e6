/*
 * Expands G.711 code bytes to 16-bit samples through the kit's table lookups. Open checks the
 * format, describes one sample frame as the unit and records which law applies; Decode then relies
 * on that choice. No state passes from one sample to the next, so input can be split at any byte.
 */
#include "audio/UMCWrappedG711Decoder.h"

#include <cstring>

#include "audio/Codecs.h"
#include "audio/kit/G711.h"

namespace NmGenericAudio
{

namespace
{

const unsigned DECODED_BITS = 16;

UMC::Status Expand(bool bMuLaw, const uint8_t* pSrc, int16_t* pDst, size_t nSamples)
{
    return bMuLaw ? UMC::G711ExpandMuLaw(pSrc, pDst, nSamples) : UMC::G711ExpandALaw(pSrc, pDst, nSamples);
}

}  // namespace

CmUMCWrappedG711Decoder::CmUMCWrappedG711Decoder()
    : m_bMuLaw(false)
{
}

bool CmUMCWrappedG711Decoder::Open(const CmCodedFormat& format, CmDecoding& decoding)
{
    if (!MakeG711StreamInfo(format.nCodecId, format.nSubtype, format.nChannels, format.nSampleRate, DECODED_BITS,
                            decoding.coded))
        return false;
    decoding.nBits = DECODED_BITS;
    // Stereo, for example, takes 2 bytes in and gives 4 bytes out per frame.
    decoding.nUnitInputBytes = format.nChannels;
    decoding.nUnitOutputBytes = 2 * format.nChannels;
    decoding.nUnitFrames = 1;
    m_bMuLaw = format.nSubtype == G711_SUBTYPE_MULAW;
    return true;
}

bool CmUMCWrappedG711Decoder::Decode(const uint8_t* pSrc, size_t /*nUnits*/, size_t nInputBytes, uint8_t* pDst)
{
    // Writing through a misaligned int16_t pointer is undefined, so only an aligned buffer is
    // filled directly.
    if (reinterpret_cast<uintptr_t>(pDst) % alignof(int16_t) == 0)
        return Expand(m_bMuLaw, pSrc, reinterpret_cast<int16_t*>(pDst), nInputBytes) == UMC::UMC_OK;

    // An unaligned output buffer takes the samples by copy.
    int16_t aChunk[256];
    for (size_t nDone = 0; nDone < nInputBytes;)
    {
        // 600 input bytes go through as 256, 256 and 88.
        const size_t n = nInputBytes - nDone < 256 ? nInputBytes - nDone : 256;
        if (Expand(m_bMuLaw, pSrc + nDone, aChunk, n) != UMC::UMC_OK)
            return false;
        std::memcpy(pDst + 2 * nDone, aChunk, 2 * n);
        nDone += n;
    }
    return true;
}

}  // namespace NmGenericAudio
