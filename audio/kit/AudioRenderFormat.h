// Format arithmetic shared by the renders.
#pragma once

#include "audio/kit/MediaData.h"

#include <cstddef>
#include <cstdint>

namespace UMC
{

// A render holds its output until this much audio is queued, after opening,
// after a reset and after running dry, so that audio handed over up to that
// much late still follows on without a gap. A stretch that never reaches it
// starts once its first sample has waited this long, so nothing written waits
// longer than this to start playing.
const unsigned RENDER_START_MS = 60;

// The renders play interleaved linear PCM: 8-bit unsigned or 16-bit signed
// little-endian samples, 1 to 8 channels, 1 Hz to 384 kHz.
inline bool IsPlayableFormat(const AudioStreamInfo& info)
{
    return info.nChannels >= 1 && info.nChannels <= 8 && info.nSampleFrequency >= 1 &&
           info.nSampleFrequency <= 384000 && (info.nBitPerSample == 8 || info.nBitPerSample == 16);
}

// Whether two formats play alike (channels, rate, bits).
inline bool IsSameFormat(const AudioStreamInfo& a, const AudioStreamInfo& b)
{
    return a.nChannels == b.nChannels && a.nSampleFrequency == b.nSampleFrequency && a.nBitPerSample == b.nBitPerSample;
}

// Bytes of one sample of every channel.
inline size_t GetFrameBytes(const AudioStreamInfo& info)
{
    return static_cast<size_t>(info.nBitPerSample / 8) * static_cast<size_t>(info.nChannels);
}

// Whole frames in nMilliseconds, at least one.
inline size_t GetFramesFor(const AudioStreamInfo& info, unsigned nMilliseconds)
{
    size_t nFrames = static_cast<size_t>(info.nSampleFrequency) * nMilliseconds / 1000;
    return nFrames > 0 ? nFrames : 1;
}

// Scales samples in place by fVolume (0.0 .. 1.0), for outputs without a
// volume control of their own.
inline void ScaleSamples(void* pData, size_t nBytes, int nBitsPerSample, float fVolume)
{
    if (fVolume >= 1.0f)
        return;
    if (nBitsPerSample == 16)
    {
        unsigned char* p = static_cast<unsigned char*>(pData);
        for (size_t i = 0; i + 1 < nBytes; i += 2)
        {
            int16_t nSample = static_cast<int16_t>(p[i] | (p[i + 1] << 8));
            uint16_t nScaled = static_cast<uint16_t>(static_cast<int16_t>(nSample * fVolume));
            p[i] = static_cast<unsigned char>(nScaled & 0xFF);
            p[i + 1] = static_cast<unsigned char>(nScaled >> 8);
        }
    }
    else
    {
        unsigned char* p = static_cast<unsigned char*>(pData);
        for (size_t i = 0; i < nBytes; ++i)
            p[i] = static_cast<unsigned char>(128 + static_cast<int>((p[i] - 128) * fVolume));
    }
}

}  // namespace UMC
