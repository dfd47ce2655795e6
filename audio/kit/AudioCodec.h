// Audio codec parameters and the audio codec base.
#pragma once

#include "audio/kit/BaseCodec.h"
#include "audio/kit/StreamInfo.h"

namespace UMC
{

class AudioCodecParams : public BaseCodecParams
{
public:
    static const char* ClassName() { return "AudioCodecParams"; }

    bool IsKindOf(const char* pszClassName) const override;
    void* CastTo(const char* pszClassName) override;

    AudioStreamInfo infoIn;    // the coded stream
    AudioStreamInfo infoOut;   // what GetFrame produces
    uint32_t nFrameCount = 0;  // frames decoded so far
};

class AudioCodec : public BaseCodec
{
public:
    static const char* ClassName() { return "AudioCodec"; }

    bool IsKindOf(const char* pszClassName) const override;
    void* CastTo(const char* pszClassName) override;

    // The end time of the last decoded frame in seconds.
    virtual Status GetDuration(float* pfSeconds) = 0;
};

}  // namespace UMC
