// Linear PCM passed through unchanged, over the media kit's codec framework.
#pragma once

#include "audio/kit/AudioCodec.h"

namespace NmGenericAudio
{

class CmUMCWrappedPCMAudioDecoder : public UMC::AudioCodec
{
public:
    CmUMCWrappedPCMAudioDecoder();
    ~CmUMCWrappedPCMAudioDecoder() override;

    // Params must be UMC::AudioCodecParams whose input information is a
    // format the PCM rule accepts, with its own bits per sample.
    UMC::Status Init(UMC::BaseCodecParams* pParams) override;
    // Copies as many whole sample frames of in's data as fit out's buffer.
    UMC::Status GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut) override;
    UMC::Status GetInfo(UMC::BaseCodecParams* pParams) override;
    UMC::Status Close() override;
    UMC::Status Reset() override;
    UMC::Status GetDuration(float* pfSeconds) override;

private:
    unsigned m_nStep;  // bytes per sample frame: channels x bytes per sample
    unsigned m_nChannels;
    unsigned m_nBits;
    unsigned m_nSampleRate;
    uint32_t m_nFrames;
    double m_dStart;
    double m_dEnd;
};

}  // namespace NmGenericAudio
