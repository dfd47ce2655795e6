// ITU-T G.711 (mu-law and A-law) decoding to 16-bit PCM, over the media
// kit's codec framework. One code byte a sample and channel, interleaved.
#pragma once

#include "audio/kit/AudioCodec.h"

namespace NmGenericAudio
{

class CmUMCWrappedG711Decoder : public UMC::AudioCodec
{
public:
    CmUMCWrappedG711Decoder();
    ~CmUMCWrappedG711Decoder() override;

    // Params must be UMC::AudioCodecParams whose input information is a
    // format the G.711 rule accepts (codec id and subtype tagged).
    UMC::Status Init(UMC::BaseCodecParams* pParams) override;
    // Expands as many whole sample frames of in's data as fit out's buffer.
    UMC::Status GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut) override;
    UMC::Status GetInfo(UMC::BaseCodecParams* pParams) override;
    UMC::Status Close() override;
    UMC::Status Reset() override;
    UMC::Status GetDuration(float* pfSeconds) override;

private:
    unsigned m_nCodecId;
    unsigned m_nSubtype;
    unsigned m_nInputStep;   // bytes per sample frame: one a channel
    unsigned m_nOutputStep;  // twice that
    unsigned m_nChannels;
    unsigned m_nSampleRate;
    uint32_t m_nFrames;
    double m_dStart;  // seconds, of the last decoded frame
    double m_dEnd;
};

}  // namespace NmGenericAudio
