// Encoders from 16-bit linear PCM into the coded bytes that the codec
// classes decode: linear PCM (little-endian 16-bit), G.711 mu-law and A-law,
// and G.726 at 16 to 40 kbit/s in either code-word packing. For the test
// image server and the command-line tools.
//
//   std::string sError;
//   std::unique_ptr<ImAudioEncoder> encoder = CreateAudioEncoder(9, 0x8003, 1, 8000, sError);
//   std::vector<uint8_t> payload;
//   encoder->Encode(samples.data(), samples.size(), payload);
//   encoder->Flush(payload);
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/kit/G726.h"

namespace NmGenericAudio
{

class ImAudioEncoder
{
public:
    virtual ~ImAudioEncoder() = default;
    // Appends the coded bytes of nSamples samples (channels interleaved). A
    // G.726 encoder codes eight samples a group and keeps the samples of an
    // incomplete group for the next call.
    virtual void Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out) = 0;
    // Completes a kept incomplete group with silence and appends it.
    virtual void Flush(std::vector<uint8_t>& out) = 0;
    // Starts a new stream: the coder's state afresh, kept samples dropped.
    virtual void Reset() = 0;
};

class CmPCMEncoder : public ImAudioEncoder
{
public:
    void Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out) override;
    void Flush(std::vector<uint8_t>& out) override;
    void Reset() override;
};

class CmG711Encoder : public ImAudioEncoder
{
public:
    explicit CmG711Encoder(bool bALaw);

    void Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out) override;
    void Flush(std::vector<uint8_t>& out) override;
    void Reset() override;

private:
    bool m_bALaw;
};

class CmG726Encoder : public ImAudioEncoder
{
public:
    // nCodeBits 2 to 5 (16 to 40 kbit/s).
    CmG726Encoder(unsigned nCodeBits, bool bMsbFirst);

    void Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out) override;
    void Flush(std::vector<uint8_t>& out) override;
    void Reset() override;

private:
    void EncodeGroups(const int16_t* pSamples, size_t nGroups, std::vector<uint8_t>& out);

    unsigned m_nCodeBits;
    bool m_bMsbFirst;
    UMC::G726State m_state;
    int16_t m_anPending[8];
    size_t m_nPending;
};

// The encoder for a codec id and subtype of the audio packet header, for
// sample frames of nChannels channels at nSampleRate; null with a message for
// a format the matching codec class would refuse.
std::unique_ptr<ImAudioEncoder> CreateAudioEncoder(unsigned nCodecId, unsigned nSubtype, unsigned nChannels,
                                                   unsigned nSampleRate, std::string& sError);

}  // namespace NmGenericAudio
