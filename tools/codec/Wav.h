// Reading and writing 16-bit PCM WAV files for the codec tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace NmCodecTool
{

struct CmPcmAudio
{
    unsigned nChannels = 1;
    unsigned nSampleRate = 8000;
    std::vector<int16_t> samples;  // channels interleaved
};

// The whole file; false with a message when it cannot be read.
bool ReadFileBytes(const std::string& sPath, std::vector<uint8_t>& bytes, std::string& sError);
bool WriteFileBytes(const std::string& sPath, const std::vector<uint8_t>& bytes, std::string& sError);

// A RIFF WAVE file of 16-bit linear PCM; false with a message for any other
// file.
bool ParseWav(const std::vector<uint8_t>& bytes, CmPcmAudio& audio, std::string& sError);
std::vector<uint8_t> MakeWav(const CmPcmAudio& audio);

// 16-bit little-endian samples to and from bytes; an odd last byte is dropped.
std::vector<int16_t> BytesToSamples(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> SamplesToBytes(const std::vector<int16_t>& samples);

// True when the path ends in ".wav", in any case.
bool IsWavPath(const std::string& sPath);

}  // namespace NmCodecTool
