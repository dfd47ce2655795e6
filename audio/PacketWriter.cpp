/*
 * Builds byte packets that start with a 16-bit type and a 32-bit total length, high byte first.
 * Write is the stateful way in: it stamps the next sequence number on an audio packet and, if
 * asked at construction, wraps it in a container. The static builders keep no state and return an
 * empty vector for input they refuse, so callers test for empty before sending.
 */
#include "audio/PacketWriter.h"

#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"

#include <cstring>

namespace NmGenericByteData
{

namespace
{

// High byte first: 0x1234 is stored as 0x12, 0x34. Bits above the low 16 are dropped, so callers
// check the range first.
void PutUInt16(unsigned char* p, unsigned nValue)
{
    p[0] = static_cast<unsigned char>(nValue >> 8);
    p[1] = static_cast<unsigned char>(nValue);
}

void PutUInt32(unsigned char* p, uint32_t nValue)
{
    p[0] = static_cast<unsigned char>(nValue >> 24);
    p[1] = static_cast<unsigned char>(nValue >> 16);
    p[2] = static_cast<unsigned char>(nValue >> 8);
    p[3] = static_cast<unsigned char>(nValue);
}

const uint64_t MAX_PACKET_SIZE = 0xFFFFFFFFull;

}  // namespace

CmAudioPacketWriter::CmAudioPacketWriter(const CmAudioPacketFormat& format, bool bContainer,
                                         unsigned short nFirstSequenceNumber)
    : m_format(format),
      m_bContainer(bContainer),
      m_nSequence(nFirstSequenceNumber)
{
}

std::vector<unsigned char> CmAudioPacketWriter::Write(const unsigned char* pCoded, size_t nCodedSize,
                                                      uint32_t nSampleCount)
{
    std::vector<unsigned char> packet = MakeAudioStreamPacket(m_format, m_nSequence, nSampleCount, pCoded, nCodedSize);
    // The number advances whether or not a packet was built, so a refused payload uses one up too.
    ++m_nSequence;
    // An empty result is passed on unwrapped: a container would count it as a packet with no bytes
    // behind it and hide the refusal from the caller.
    if (!m_bContainer || packet.empty())
        return packet;
    return MakeMultiPacket({packet});
}

std::vector<unsigned char> CmAudioPacketWriter::MakeAudioStreamPacket(const CmAudioPacketFormat& format,
                                                                      unsigned short nSequenceNumber,
                                                                      uint32_t nSampleCount,
                                                                      const unsigned char* pCoded, size_t nCodedSize)
{
    // The length covers the header as well: 160 coded bytes after the 42-byte header give 202. A
    // null pointer is accepted only with size 0, which makes a packet of the header alone.
    const uint64_t llTotal = uint64_t(AUDIO_STREAM_HEADER_SIZE) + nCodedSize;
    if (llTotal > MAX_PACKET_SIZE || (pCoded == nullptr && nCodedSize != 0))
        return {};
    // Zero-filled, so header bytes that no field below writes go out as 0.
    std::vector<unsigned char> packet(static_cast<size_t>(llTotal), 0);
    unsigned char* p = packet.data();
    PutUInt16(p, BYTE_DATA_TYPE_AUDIO_STREAM);
    PutUInt32(p + 2, static_cast<uint32_t>(llTotal));
    PutUInt16(p + AUDIO_OFFSET_CODEC_ID, format.nCodecId);
    PutUInt16(p + AUDIO_OFFSET_SEQUENCE, nSequenceNumber);
    PutUInt32(p + AUDIO_OFFSET_SAMPLE_COUNT, nSampleCount);
    p[AUDIO_OFFSET_CHANNELS] = format.nChannels;
    p[AUDIO_OFFSET_BITS] = format.nBitsPerSample;
    PutUInt32(p + AUDIO_OFFSET_SAMPLE_RATE, format.nSampleRate);
    PutUInt16(p + AUDIO_OFFSET_SUBTYPE, format.nCodecSubtype);
    if (nCodedSize != 0)
        std::memcpy(p + AUDIO_STREAM_HEADER_SIZE, pCoded, nCodedSize);
    return packet;
}

std::vector<unsigned char> CmAudioPacketWriter::MakeGenericPacket(unsigned short nType, const unsigned char* pPayload,
                                                                  size_t nPayloadSize)
{
    const uint64_t llTotal = uint64_t(GENERIC_HEADER_SIZE) + nPayloadSize;
    if (llTotal > MAX_PACKET_SIZE || (pPayload == nullptr && nPayloadSize != 0))
        return {};
    std::vector<unsigned char> packet(static_cast<size_t>(llTotal), 0);
    PutUInt16(packet.data(), nType);
    PutUInt32(packet.data() + 2, static_cast<uint32_t>(llTotal));
    if (nPayloadSize != 0)
        std::memcpy(packet.data() + GENERIC_HEADER_SIZE, pPayload, nPayloadSize);
    return packet;
}

std::vector<unsigned char> CmAudioPacketWriter::MakeMultiPacket(const std::vector<std::vector<unsigned char>>& packets)
{
    // The count field has 16 bits; a larger count would be cut by PutUInt16.
    if (packets.size() > 0xFFFF)
        return {};
    // The sum includes the container's own header, so an empty list yields a bare header with
    // count 0.
    uint64_t llTotal = MULTI_PACKET_HEADER_SIZE;
    for (const auto& packet : packets)
        llTotal += packet.size();
    if (llTotal > MAX_PACKET_SIZE)
        return {};
    std::vector<unsigned char> container(MULTI_PACKET_HEADER_SIZE, 0);
    container.reserve(static_cast<size_t>(llTotal));
    PutUInt16(container.data(), BYTE_DATA_TYPE_MULTI_PACKET);
    PutUInt32(container.data() + 2, static_cast<uint32_t>(llTotal));
    PutUInt16(container.data() + 6, static_cast<unsigned>(packets.size()));
    for (const auto& packet : packets)
        container.insert(container.end(), packet.begin(), packet.end());
    return container;
}

}  // namespace NmGenericByteData
