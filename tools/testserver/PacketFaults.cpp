/*
 * Rewrites the audio packet inside a media payload so that it is oversized or claims another
 * channel count. Both public functions first call FindAudioPacket, which skips a container header
 * if there is one and checks the lengths; they return false when it finds nothing usable. Numbers
 * in the packet are big-endian, and the header fields are patched in place at fixed offsets.
 */
#include "tools/testserver/PacketFaults.h"

#include <algorithm>

namespace NmTestServer
{

namespace
{

const unsigned AUDIO_PACKET_TYPE = 32;
const unsigned CONTAINER_TYPE = 0xFEF0;
const size_t AUDIO_HEADER_SIZE = 42;
const size_t CONTAINER_HEADER_SIZE = 16;
const size_t TOTAL_LENGTH_OFFSET = 2;
const size_t SAMPLE_COUNT_OFFSET = 20;
const size_t CHANNELS_OFFSET = 24;

uint32_t Read16(const std::vector<unsigned char>& bytes, size_t nAt)
{
    return (uint32_t(bytes[nAt]) << 8) | bytes[nAt + 1];
}

uint32_t Read32(const std::vector<unsigned char>& bytes, size_t nAt)
{
    return (Read16(bytes, nAt) << 16) | Read16(bytes, nAt + 2);
}

void Write32(std::vector<unsigned char>& bytes, size_t nAt, uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        bytes[nAt + i] = static_cast<unsigned char>(nValue >> (24 - 8 * i));
}

// Where the audio packet starts and how long it is; false when there is none.
bool FindAudioPacket(const std::vector<unsigned char>& payload, size_t& nStart, size_t& nLength)
{
    nStart = 0;
    if (payload.size() >= CONTAINER_HEADER_SIZE && Read16(payload, 0) == CONTAINER_TYPE)
        nStart = CONTAINER_HEADER_SIZE;
    // The size test comes first because Read16 does not check its bounds.
    if (payload.size() < nStart + AUDIO_HEADER_SIZE || Read16(payload, nStart) != AUDIO_PACKET_TYPE)
        return false;
    nLength = Read32(payload, nStart + TOTAL_LENGTH_OFFSET);
    // A length field of 0 means that the packet runs to the end of the payload.
    if (nLength == 0)
        nLength = payload.size() - nStart;
    // At least one coded byte is required, so MakeHugePacket never divides by zero.
    return nLength > AUDIO_HEADER_SIZE && nStart + nLength <= payload.size();
}

}  // namespace

bool MakeHugePacket(const std::vector<unsigned char>& payload, int64_t llTotalBytes, std::vector<unsigned char>& out)
{
    size_t nStart = 0;
    size_t nLength = 0;
    if (!FindAudioPacket(payload, nStart, nLength))
        return false;
    const size_t nCoded = nLength - AUDIO_HEADER_SIZE;
    // Room is what remains after all bytes that are not repeated. A 16-byte container header, 42
    // header bytes and 100 coded bytes with a limit of 1000 leave 942, so 9 repeats and 958 bytes
    // in all.
    const int64_t llRoom = llTotalBytes - static_cast<int64_t>(payload.size() - nCoded);
    const int64_t llRepeats = llRoom / static_cast<int64_t>(nCoded);
    if (llRepeats < 2)
        return false;
    const size_t nRepeats = static_cast<size_t>(llRepeats);
    const uint64_t llSamples = uint64_t(Read32(payload, nStart + SAMPLE_COUNT_OFFSET)) * nRepeats;
    // The sample count field has 32 bits; a product beyond that is refused, not wrapped.
    if (llSamples > 0xFFFFFFFFu)
        return false;

    // Points into payload, so out must be a different vector.
    const unsigned char* pCoded = payload.data() + nStart + AUDIO_HEADER_SIZE;
    out.assign(payload.begin(), payload.begin() + nStart + AUDIO_HEADER_SIZE);
    out.reserve(payload.size() + nCoded * (nRepeats - 1));
    for (size_t i = 0; i < nRepeats; ++i)
        out.insert(out.end(), pCoded, pCoded + nCoded);
    out.insert(out.end(), payload.begin() + nStart + nLength, payload.end());
    Write32(out, nStart + TOTAL_LENGTH_OFFSET, static_cast<uint32_t>(AUDIO_HEADER_SIZE + nCoded * nRepeats));
    Write32(out, nStart + SAMPLE_COUNT_OFFSET, static_cast<uint32_t>(llSamples));
    if (nStart != 0)
        Write32(out, TOTAL_LENGTH_OFFSET, static_cast<uint32_t>(out.size()));
    return true;
}

bool SetPacketChannels(std::vector<unsigned char>& payload, unsigned nChannels)
{
    size_t nStart = 0;
    size_t nLength = 0;
    if (!FindAudioPacket(payload, nStart, nLength))
        return false;
    // The field is one byte wide: 300 is written as 255, not as 44.
    payload[nStart + CHANNELS_OFFSET] = static_cast<unsigned char>(std::min(nChannels, 255u));
    return true;
}

}  // namespace NmTestServer
