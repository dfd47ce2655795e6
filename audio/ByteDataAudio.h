// The audio stream packet (type 32) and the making of owned audio packets.
//
// Audio packet header, 42 bytes, big-endian:
//   0  u16 type (32)            2  u32 total length (header + coded bytes)
//   6  u16 codec id             8  u16 sequence number (wraps at 65536)
//  10  10 bytes, not read      20  u32 sample count (per channel)
//  24  u8  channels            25  u8  bits per decoded sample
//  26  u32 sample rate         30  u16 codec subtype
//  32  10 bytes, not read
#pragma once

#include "audio/ByteData.h"
#include "foundation/SharedPtr.h"
#include "foundation/TimeSpan.h"

namespace NmGenericByteData
{

// Codec ids of the audio packet header that this player decodes.
enum : unsigned short
{
    AUDIO_CODEC_PCM = 1,
    AUDIO_CODEC_G711 = 2,
    AUDIO_CODEC_G711_MONO_8K = 3,
    AUDIO_CODEC_G721 = 4,
    AUDIO_CODEC_G723 = 7,
    AUDIO_CODEC_G726 = 9,
};

// Header field offsets.
const unsigned AUDIO_OFFSET_CODEC_ID = 6;
const unsigned AUDIO_OFFSET_SEQUENCE = 8;
const unsigned AUDIO_OFFSET_SAMPLE_COUNT = 20;
const unsigned AUDIO_OFFSET_CHANNELS = 24;
const unsigned AUDIO_OFFSET_BITS = 25;
const unsigned AUDIO_OFFSET_SAMPLE_RATE = 26;
const unsigned AUDIO_OFFSET_SUBTYPE = 30;

// True for the codec ids that are decoded (1, 2, 3, 4, 7, 9).
bool IsDecodableAudioCodec(unsigned nCodecId);

// The codec id as a packet reports it: the id of its header when the id is
// known (1 to 12, 16 to 20), else 0.
inline unsigned short KnownAudioCodecId(unsigned nId)
{
    const bool bKnown = (nId >= 1 && nId <= 12) || (nId >= 16 && nId <= 20);
    return bKnown ? static_cast<unsigned short>(nId) : 0;
}

class CmGenericAudioStreamDataPacket : public CmGenericByteDataSinglePacket
{
public:
    CmGenericAudioStreamDataPacket();
    CmGenericAudioStreamDataPacket(const unsigned char* pData, const unsigned int& nSize);
    CmGenericAudioStreamDataPacket(const CmGenericAudioStreamDataPacket& other) = default;

    bool IsAcceptedType(const unsigned int& nType) const override;
    bool IsSpecializedPacket() const override;
    unsigned GetHeaderSize(const unsigned int& nType) const override;
    unsigned GetPacketType() const override;

    // Each reads 0 (or a zero span) unless this is a framed audio packet.
    unsigned short GetCodecId() const;  // 0 unless in 1..12 or 16..20
    unsigned short GetSequenceNumber() const;
    // The sequence number that the packet before this one must have carried.
    unsigned short GetPreviousSequenceNumber() const;
    unsigned GetSampleCount() const;
    unsigned char GetChannels() const;
    unsigned char GetBitsPerSample() const;
    unsigned GetSampleRate() const;
    unsigned short GetCodecSubtype() const;
    // Sample count over sample rate, rounded up to whole milliseconds.
    CmTimeSpan GetDuration() const;
    bool IsAudioStream() const;

private:
    bool IsReadable() const;
};

// Makes an audio packet of a decodable codec from a received block: the block
// itself when it is an audio packet, or the first audio packet inside a
// multi-packet. copy = true gives a packet that owns a copy of the bytes
// (always so for a packet found in a container); copy = false a view, for
// which the source must outlive the packet. Leaves out untouched on failure.
bool MakeAudioPacket(const CmGenericByteData* pSource, bool bCopy, CmSharedPtr<CmGenericByteData>& out);

}  // namespace NmGenericByteData
