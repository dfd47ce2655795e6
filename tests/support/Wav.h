// The audio of a WAV file, as a test reads it: what a device capture wrote
// (tests/support/DeviceCapture.h) or what a tool wrote.
//
// Header-only, so that the test folders of every layer can use it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace NmTestAudio
{

// The audio of one WAV file (of one capture: as the device was opened).
struct CmCapturedAudio
{
    unsigned nRate = 0;
    unsigned nChannels = 0;
    unsigned nBitsPerSample = 0;
    bool bFloat = false;
    // Interleaved samples scaled to -1.0 .. 1.0 (16-bit samples divided by 32768).
    std::vector<double> samples;

    size_t GetFrameCount() const { return nChannels != 0 ? samples.size() / nChannels : 0; }

    // One channel, scaled back to 16-bit values (exact for 16-bit captures).
    std::vector<int16_t> GetChannel16(unsigned nChannel = 0) const
    {
        std::vector<int16_t> out;
        if (nChannel >= nChannels)
            return out;
        out.reserve(GetFrameCount());
        for (size_t i = nChannel; i < samples.size(); i += nChannels)
        {
            double v = std::round(samples[i] * 32768.0);
            out.push_back(static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v))));
        }
        return out;
    }

    std::vector<double> GetChannel(unsigned nChannel = 0) const
    {
        std::vector<double> out;
        for (size_t i = nChannel; nChannel < nChannels && i < samples.size(); i += nChannels)
            out.push_back(samples[i]);
        return out;
    }
};

namespace NmWavDetail
{

inline uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline bool ParseSamples(const unsigned char* p, size_t nSize, unsigned nTag, CmCapturedAudio& out)
{
    if (out.nChannels == 0)
        return false;
    if (out.nBitsPerSample == 16)
    {
        for (size_t i = 0; i + 2 <= nSize; i += 2)
            out.samples.push_back(static_cast<int16_t>(Le16(p + i)) / 32768.0);
        return true;
    }
    if (out.nBitsPerSample != 32)
        return false;
    // The file PCM labels 32-bit float data as integer PCM; real integer
    // audio read as floats is full of huge values and NaNs, float audio
    // stays within a small range.
    bool bFloat = nTag == 3;
    if (!bFloat)
    {
        bFloat = true;
        for (size_t i = 0; i + 4 <= nSize && bFloat; i += 4)
        {
            float f;
            uint32_t n = Le32(p + i);
            std::memcpy(&f, &n, 4);
            bFloat = std::isfinite(f) && std::fabs(f) <= 4.0f;
        }
    }
    out.bFloat = bFloat;
    for (size_t i = 0; i + 4 <= nSize; i += 4)
    {
        uint32_t n = Le32(p + i);
        if (bFloat)
        {
            float f;
            std::memcpy(&f, &n, 4);
            out.samples.push_back(f);
        }
        else
        {
            out.samples.push_back(static_cast<int32_t>(n) / 2147483648.0);
        }
    }
    return true;
}

}  // namespace NmWavDetail

// Reads the audio of a WAV file's bytes. A capture's header may still carry
// the sizes of an unfinished file: with bDataToEnd the data runs from the
// "data" chunk to the end of the file, whatever its size says.
inline bool ParseWav(const std::vector<unsigned char>& bytes, CmCapturedAudio& out, bool bDataToEnd = false)
{
    if (bytes.size() < 12 || std::memcmp(&bytes[0], "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0)
        return false;
    size_t nPos = 12;
    unsigned nTag = 0;
    while (nPos + 8 <= bytes.size())
    {
        const unsigned char* pChunk = &bytes[nPos];
        uint32_t nSize = NmWavDetail::Le32(pChunk + 4);
        if (std::memcmp(pChunk, "fmt ", 4) == 0 && nPos + 8 + 16 <= bytes.size())
        {
            nTag = NmWavDetail::Le16(pChunk + 8);
            out.nChannels = NmWavDetail::Le16(pChunk + 10);
            out.nRate = NmWavDetail::Le32(pChunk + 12);
            out.nBitsPerSample = NmWavDetail::Le16(pChunk + 22);
        }
        else if (std::memcmp(pChunk, "data", 4) == 0)
        {
            const size_t nLeft = bytes.size() - nPos - 8;
            return NmWavDetail::ParseSamples(&bytes[nPos + 8], bDataToEnd ? nLeft : std::min<size_t>(nLeft, nSize),
                                             nTag, out);
        }
        nPos += 8 + nSize + (nSize & 1);
    }
    return false;
}

// Reads the WAV file at sPath (as this process names it); false when there
// is none or it holds no audio this reads.
inline bool ReadWav(const std::string& sPath, CmCapturedAudio& out, bool bDataToEnd = false)
{
    out = CmCapturedAudio();
    std::ifstream file(sPath, std::ios::binary);
    if (!file)
        return false;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ParseWav(bytes, out, bDataToEnd);
}

}  // namespace NmTestAudio
