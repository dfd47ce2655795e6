// Linear PCM passed through unchanged, over the media kit's codec framework.
#pragma once

#include "audio/Codecs.h"

namespace NmGenericAudio
{

// Init takes a format the PCM rule accepts, with its own bits per sample; a
// unit is one sample frame.
class CmUMCWrappedPCMAudioDecoder : public CmUMCWrappedAudioDecoder
{
private:
    bool Open(const CmCodedFormat& format, CmDecoding& decoding) override;
    bool Decode(const uint8_t* pSrc, size_t nUnits, size_t nInputBytes, uint8_t* pDst) override;
};

}  // namespace NmGenericAudio
