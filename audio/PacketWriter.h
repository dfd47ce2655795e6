// Writes audio stream packets (type 32, 42-byte header), optionally inside a
// packet container (type 0xFEF0): the inverse of the packet reader, for
// servers and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace NmGenericByteData
{

// The format fields of the audio packet header.
struct CmAudioPacketFormat
{
    unsigned short nCodecId = 0;
    unsigned short nCodecSubtype = 0;
    unsigned char nChannels = 1;
    unsigned char nBitsPerSample = 16;  // of the decoded samples
    uint32_t nSampleRate = 8000;
};

class CmAudioPacketWriter
{
public:
    explicit CmAudioPacketWriter(const CmAudioPacketFormat& format, bool bContainer = false,
                                 unsigned short nFirstSequenceNumber = 0);

    // One packet for the coded bytes of nSampleCount samples (per channel),
    // carrying the next sequence number, which then advances (wrapping at
    // 65536). Inside a container when the writer was made so.
    std::vector<unsigned char> Write(const unsigned char* pCoded, size_t nCodedSize, uint32_t nSampleCount);

    unsigned short GetNextSequenceNumber() const { return m_nSequence; }
    void SetNextSequenceNumber(unsigned short nSequence) { m_nSequence = nSequence; }
    const CmAudioPacketFormat& GetFormat() const { return m_format; }

    // A bare audio packet. Empty when the total length does not fit 32 bits.
    static std::vector<unsigned char> MakeAudioStreamPacket(const CmAudioPacketFormat& format,
                                                            unsigned short nSequenceNumber, uint32_t nSampleCount,
                                                            const unsigned char* pCoded, size_t nCodedSize);
    // A packet of any generic type: 6-byte header and the payload.
    static std::vector<unsigned char> MakeGenericPacket(unsigned short nType, const unsigned char* pPayload,
                                                        size_t nPayloadSize);
    // A container holding the given complete packets back to back; empty when
    // there are more than 65535 packets or the length does not fit 32 bits.
    static std::vector<unsigned char> MakeMultiPacket(const std::vector<std::vector<unsigned char>>& packets);

private:
    CmAudioPacketFormat m_format;
    bool m_bContainer;
    unsigned short m_nSequence;
};

}  // namespace NmGenericByteData
