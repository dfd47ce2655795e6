// Audio frames for player tests: 8 kHz mono packets in linear PCM or A-law,
// stamped with recording times.
#pragma once

#include "audio/AudioFrameDataWrapper.h"
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/PacketWriter.h"
#include "audio/kit/G711.h"
#include "foundation/DateTime.h"
#include "foundation/SharedPtr.h"

#include <cstdint>
#include <vector>

namespace NmTestAudio
{

const unsigned FRAME_RATE = 8000;

// An owned packet of the codec holding the coded bytes of nSamples samples.
inline CmSharedPtr<NmGenericByteData::CmGenericByteData> MakePacket(unsigned short nCodecId, unsigned short nSubtype,
                                                                    const std::vector<uint8_t>& coded,
                                                                    uint32_t nSamples, unsigned short nSequence)
{
    NmGenericByteData::CmAudioPacketFormat format;
    format.nCodecId = nCodecId;
    format.nCodecSubtype = nSubtype;
    format.nChannels = 1;
    format.nBitsPerSample = 16;
    format.nSampleRate = FRAME_RATE;
    const std::vector<unsigned char> bytes = NmGenericByteData::CmAudioPacketWriter::MakeAudioStreamPacket(
        format, nSequence, nSamples, coded.data(), coded.size());
    const NmGenericByteData::CmGenericByteData view(bytes.data(), static_cast<unsigned>(bytes.size()));
    // The copy owns its bytes.
    return CmSharedPtr<NmGenericByteData::CmGenericByteData>(new NmGenericByteData::CmGenericByteData(view));
}

// Linear PCM: the decoder passes the samples through.
inline CmSharedPtr<NmGenericByteData::CmGenericByteData> MakePcmPacket(const std::vector<int16_t>& samples,
                                                                       unsigned short nSequence)
{
    std::vector<uint8_t> coded;
    for (int16_t v : samples)
    {
        coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    return MakePacket(NmGenericByteData::AUDIO_CODEC_PCM, 0, coded, static_cast<uint32_t>(samples.size()), nSequence);
}

// G.711 A-law (subtype 2) of the samples; pDecoded receives what a decoder
// makes of it.
inline CmSharedPtr<NmGenericByteData::CmGenericByteData> MakeALawPacket(const std::vector<int16_t>& samples,
                                                                        unsigned short nSequence,
                                                                        std::vector<int16_t>* pDecoded)
{
    std::vector<uint8_t> coded(samples.size());
    UMC::G711CompressALaw(samples.data(), coded.data(), samples.size());
    if (pDecoded != nullptr)
    {
        std::vector<int16_t> decoded(samples.size());
        UMC::G711ExpandALaw(coded.data(), decoded.data(), coded.size());
        pDecoded->insert(pDecoded->end(), decoded.begin(), decoded.end());
    }
    return MakePacket(NmGenericByteData::AUDIO_CODEC_G711, 2, coded, static_cast<uint32_t>(samples.size()), nSequence);
}

// A recording time, in milliseconds from an arbitrary start of recording.
inline CmDateTime RecordingTime(int64_t llMs)
{
    return CmDateTime(1600000000000LL + llMs);
}

// A recorded frame of nMs milliseconds at recording time llAtMs whose
// samples all carry the value nValue (so that tests can tell frames apart in
// what was written), with the neighbours' times as the server gives them.
inline NmGenericAudio::CmAudioFrameDataWrapper MakeRecordedFrame(int16_t nValue, int64_t llPreviousMs, int64_t llAtMs,
                                                                 int64_t llNextMs, unsigned nMs,
                                                                 unsigned short nSequence)
{
    const std::vector<int16_t> samples(FRAME_RATE * nMs / 1000, nValue);
    return NmGenericAudio::CmAudioFrameDataWrapper(MakePcmPacket(samples, nSequence), RecordingTime(llPreviousMs),
                                                   RecordingTime(llAtMs), RecordingTime(llNextMs));
}

}  // namespace NmTestAudio
