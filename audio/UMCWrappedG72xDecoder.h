// ITU-T G.726 ADPCM decoding to 16-bit PCM (G.721 at 32 kbit/s, the G.723
// rates of 24 and 40 kbit/s, G.726 at 16 to 40 kbit/s), over the media kit's
// codec framework. Input comes in groups of b bytes, each holding eight b-bit
// code words, packed least or most significant bits first by the subtype.
#pragma once

#include "audio/kit/AudioCodec.h"
#include "audio/kit/G726.h"

namespace NmGenericAudio
{

class CmUMCWrappedG72xDecoder : public UMC::AudioCodec
{
public:
    // Code words decoded in one primitive call at most.
    static const unsigned UNPACK_BUFFER_SIZE = 800;

    CmUMCWrappedG72xDecoder();
    ~CmUMCWrappedG72xDecoder() override;

    // Params must be UMC::AudioCodecParams whose input information is a
    // format the ADPCM rule accepts (codec id and subtype tagged).
    UMC::Status Init(UMC::BaseCodecParams* pParams) override;
    // Decodes as many whole groups of in's data as fit out's buffer.
    UMC::Status GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut) override;
    UMC::Status GetInfo(UMC::BaseCodecParams* pParams) override;
    UMC::Status Close() override;
    // Back to the recommendation's reset state, for a new stream.
    UMC::Status Reset() override;
    UMC::Status GetDuration(float* pfSeconds) override;

private:
    // Unpacks nGroups groups of in and decodes their code words to pDst.
    UMC::Status DecodeGroups(const uint8_t* pIn, unsigned nGroups, uint8_t* pDst);

    unsigned m_nCodecId;  // bit 20 cleared
    unsigned m_nSubtype;  // bit 20 cleared
    UMC::G726State* m_pState;
    uint8_t* m_pUnpacked;       // one code word a byte
    int16_t* m_pSamples;        // decoded samples, copied out (the output may be unaligned)
    unsigned m_nCodeBits;       // b
    bool m_bMsbFirst;
    unsigned m_nChannels;
    uint32_t m_nFrames;
    double m_dStart;
    double m_dEnd;
};

}  // namespace NmGenericAudio
