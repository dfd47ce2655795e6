// The description of an audio stream that buffers, codecs and renders pass
// around. It is a plain 48-byte record; fields a producer does not know stay 0.
#pragma once

#include <cstdint>

namespace UMC
{

// Stream type of decoded 16-bit (or other width) linear PCM.
const int32_t AUDIO_STREAM_TYPE_PCM = 1;

struct AudioStreamInfo
{
    int32_t nChannels = 0;
    int32_t nSampleFrequency = 0;  // samples per second and channel
    uint32_t nBitRate = 0;         // bits per second
    int32_t nBitPerSample = 0;
    double dDuration = 0.0;  // seconds, 0 when unknown
    int32_t nStreamType = 0;
    int32_t nStreamSubtype = 0;
    uint32_t nChannelMask = 0;
    uint32_t anReserved[3] = {0, 0, 0};
};

static_assert(sizeof(AudioStreamInfo) == 48, "stream information is a 48-byte record");

}  // namespace UMC
