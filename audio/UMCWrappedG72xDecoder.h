// ITU-T G.726 ADPCM decoding to 16-bit PCM (G.721 at 32 kbit/s, the G.723
// rates of 24 and 40 kbit/s, G.726 at 16 to 40 kbit/s), over the media kit's
// codec framework. Input comes in groups of b bytes, each holding eight b-bit
// code words, packed least or most significant bits first by the subtype.
#pragma once

#include "audio/Codecs.h"
#include "audio/kit/G726.h"

namespace NmGenericAudio
{

// Init takes a format the ADPCM rule accepts (codec id and subtype tagged); a
// unit is one group.
class CmUMCWrappedG72xDecoder : public CmUMCWrappedAudioDecoder
{
public:
    // Code words decoded in one primitive call at most.
    static const unsigned UNPACK_BUFFER_SIZE = 800;

    CmUMCWrappedG72xDecoder();
    ~CmUMCWrappedG72xDecoder() override;

    UMC::Status Close() override;
    // Back to the recommendation's reset state, for a new stream;
    // UMC_ERR_FAILED while not initialised.
    UMC::Status Reset() override;

private:
    bool Open(const CmCodedFormat& format, CmDecoding& decoding) override;
    bool Decode(const uint8_t* pSrc, size_t nUnits, size_t nInputBytes, uint8_t* pDst) override;
    // Unpacks nGroups groups of in and decodes their code words to pDst.
    UMC::Status DecodeGroups(const uint8_t* pIn, unsigned nGroups, uint8_t* pDst);

    UMC::G726State* m_pState;
    uint8_t* m_pUnpacked;  // one code word a byte
    int16_t* m_pSamples;   // decoded samples, copied out (the output may be unaligned)
    unsigned m_nCodeBits;  // b
    bool m_bMsbFirst;
};

}  // namespace NmGenericAudio
