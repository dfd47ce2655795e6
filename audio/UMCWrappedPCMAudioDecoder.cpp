/*
 * Passes PCM through unchanged: Open checks the format and reports equal input and output unit
 * sizes, and Decode copies the bytes.
 */
#include "audio/UMCWrappedPCMAudioDecoder.h"

#include "audio/Codecs.h"
#include "audio/kit/Memory.h"

namespace NmGenericAudio
{

bool CmUMCWrappedPCMAudioDecoder::Open(const CmCodedFormat& format, CmDecoding& decoding)
{
    if (!MakePCMStreamInfo(format.nCodecId, format.nSubtype, format.nChannels, format.nSampleRate, format.nBits,
                           decoding.coded))
        return false;
    // Rounds the sample width to whole bytes: 16 bits give 20 / 8 = 2, so a stereo frame takes 4.
    const unsigned nFrameBytes = format.nChannels * ((format.nBits + 4) / 8);
    decoding.nBits = format.nBits;
    decoding.nUnitInputBytes = nFrameBytes;
    decoding.nUnitOutputBytes = nFrameBytes;
    decoding.nUnitFrames = 1;
    return true;
}

bool CmUMCWrappedPCMAudioDecoder::Decode(const uint8_t* pSrc, size_t /*nUnits*/, size_t nInputBytes, uint8_t* pDst)
{
    return UMC::CopyBytes(pSrc, pDst, nInputBytes) == UMC::UMC_OK;
}

}  // namespace NmGenericAudio
