// ITU-T G.711 (mu-law and A-law) decoding to 16-bit PCM, over the media
// kit's codec framework. One code byte a sample and channel, interleaved.
#pragma once

#include "audio/Codecs.h"

namespace NmGenericAudio
{

// Init takes a format the G.711 rule accepts (codec id and subtype tagged);
// a unit is one sample frame.
class CmUMCWrappedG711Decoder : public CmUMCWrappedAudioDecoder
{
public:
    CmUMCWrappedG711Decoder();

private:
    bool Open(const CmCodedFormat& format, CmDecoding& decoding) override;
    bool Decode(const uint8_t* pSrc, size_t nUnits, size_t nInputBytes, uint8_t* pDst) override;

    bool m_bMuLaw;
};

}  // namespace NmGenericAudio
