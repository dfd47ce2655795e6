#include "audio/ByteDataAudio.h"

#include <cmath>
#include <memory>
#include <new>

namespace NmGenericByteData
{

bool IsDecodableAudioCodec(unsigned nCodecId)
{
    switch (nCodecId)
    {
        case AUDIO_CODEC_PCM:
        case AUDIO_CODEC_G711:
        case AUDIO_CODEC_G711_MONO_8K:
        case AUDIO_CODEC_G721:
        case AUDIO_CODEC_G723:
        case AUDIO_CODEC_G726:
            return true;
        default:
            return false;
    }
}

CmGenericAudioStreamDataPacket::CmGenericAudioStreamDataPacket() = default;

CmGenericAudioStreamDataPacket::CmGenericAudioStreamDataPacket(const unsigned char* pData, const unsigned int& nSize)
{
    // Attached here so that the 42-byte header applies.
    Attach(pData, nSize);
}

bool CmGenericAudioStreamDataPacket::IsAcceptedType(const unsigned int& nType) const
{
    return nType == BYTE_DATA_TYPE_AUDIO_STREAM;
}

bool CmGenericAudioStreamDataPacket::IsSpecializedPacket() const
{
    return true;
}

unsigned CmGenericAudioStreamDataPacket::GetHeaderSize(const unsigned int& nType) const
{
    // With a 42-byte header Attach rejects an audio packet of 42 bytes or fewer, since at least
    // one coded byte must follow.
    if (nType == BYTE_DATA_TYPE_AUDIO_STREAM)
        return AUDIO_STREAM_HEADER_SIZE;
    return CmGenericByteDataSinglePacket::GetHeaderSize(nType);
}

unsigned CmGenericAudioStreamDataPacket::GetPacketType() const
{
    return BYTE_DATA_TYPE_AUDIO_STREAM;
}

bool CmGenericAudioStreamDataPacket::IsReadable() const
{
    return GetHeaderSizeFramed() >= GENERIC_HEADER_SIZE && HoldsAcceptedType();
}

unsigned short CmGenericAudioStreamDataPacket::GetCodecId() const
{
    if (!IsReadable())
        return 0;
    return KnownAudioCodecId(ReadUInt16(AUDIO_OFFSET_CODEC_ID));
}

unsigned short CmGenericAudioStreamDataPacket::GetSequenceNumber() const
{
    return IsReadable() ? static_cast<unsigned short>(ReadUInt16(AUDIO_OFFSET_SEQUENCE)) : 0;
}

unsigned short CmGenericAudioStreamDataPacket::GetPreviousSequenceNumber() const
{
    if (!IsReadable())
        return 0;
    return static_cast<unsigned short>((ReadUInt16(AUDIO_OFFSET_SEQUENCE) + 0xFFFFu) & 0xFFFFu);
}

unsigned CmGenericAudioStreamDataPacket::GetSampleCount() const
{
    return IsReadable() ? ReadUInt32(AUDIO_OFFSET_SAMPLE_COUNT) : 0;
}

unsigned char CmGenericAudioStreamDataPacket::GetChannels() const
{
    return IsReadable() ? static_cast<unsigned char>(ReadByte(AUDIO_OFFSET_CHANNELS)) : 0;
}

unsigned char CmGenericAudioStreamDataPacket::GetBitsPerSample() const
{
    return IsReadable() ? static_cast<unsigned char>(ReadByte(AUDIO_OFFSET_BITS)) : 0;
}

unsigned CmGenericAudioStreamDataPacket::GetSampleRate() const
{
    return IsReadable() ? ReadUInt32(AUDIO_OFFSET_SAMPLE_RATE) : 0;
}

unsigned short CmGenericAudioStreamDataPacket::GetCodecSubtype() const
{
    return IsReadable() ? static_cast<unsigned short>(ReadUInt16(AUDIO_OFFSET_SUBTYPE)) : 0;
}

CmTimeSpan CmGenericAudioStreamDataPacket::GetDuration() const
{
    const unsigned nSamples = GetSampleCount();
    const unsigned nRate = GetSampleRate();
    if (nSamples == 0 || nRate == 0)
        return CmTimeSpan(0, 0, 0, 0, 0);
    const double dMs = std::ceil(double(nSamples) / double(nRate) * 1000.0);
    return CmTimeSpan(0, 0, 0, 0, static_cast<int64_t>(dMs));
}

bool CmGenericAudioStreamDataPacket::IsAudioStream() const
{
    return GetType() == BYTE_DATA_TYPE_AUDIO_STREAM;
}

bool MakeAudioPacket(const CmGenericByteData* pSource, bool bCopy, CmSharedPtr<CmGenericByteData>& out)
{
    // The empty test has to come first, because an empty packet also answers true to
    // IsMultiPacket.
    if (pSource == nullptr || pSource->IsEmpty())
        return false;

    std::unique_ptr<CmGenericAudioStreamDataPacket> packet;
    bool bCopied = true;
    if (pSource->IsMultiPacket())
    {
        // The source may have been framed with the generic 6-byte header. Framing the same bytes
        // again as a container applies the 16-byte header, so that the walk starts at the first
        // contained packet.
        CmGenericByteDataMultiPacket container(pSource->GetData(), pSource->GetTotalSize());
        const unsigned char* pSub = nullptr;
        unsigned nSubSize = 0;
        if (container.IsMultiPacket() && container.FindFirstAudioSubPacket(pSub, nSubSize))
        {
            CmGenericAudioStreamDataPacket view(pSub, nSubSize);
            // The container's bytes may go away with the received block, so
            // a contained packet is always copied.
            if (IsDecodableAudioCodec(view.GetCodecId()))
                packet.reset(new (std::nothrow) CmGenericAudioStreamDataPacket(view));
        }
    }
    else if (pSource->IsGenericType())
    {
        // A temporary view gives access to the codec id before anything is allocated.
        CmGenericAudioStreamDataPacket view(pSource->GetData(), pSource->GetTotalSize());
        if (view.IsAudioStream() && IsDecodableAudioCodec(view.GetCodecId()))
        {
            // Only this path can yield a view, so bCopied starts as true and is changed here
            // alone.
            bCopied = bCopy;
            if (bCopy)
                packet.reset(new (std::nothrow) CmGenericAudioStreamDataPacket(view));
            else
                packet.reset(new (std::nothrow)
                                 CmGenericAudioStreamDataPacket(pSource->GetData(), pSource->GetTotalSize()));
        }
    }

    // A copy whose allocation failed comes out empty.
    if (!packet || packet->IsEmpty())
        return false;
    // A copy owns and frees its bytes; a view never frees what it views.
    packet->SetReleaseOnDestroy(bCopied);
    // Set after construction because attaching a view clears m_bDeleteData, while the copy
    // constructor sets both flags; here they are made to agree with bCopied.
    packet->SetDeleteData(bCopied);
    // The unique_ptr gives up the packet to the shared pointer here, after the last failure exit,
    // which is why out keeps its value on failure.
    out = CmSharedPtr<CmGenericByteData>(packet.release());
    return true;
}

}  // namespace NmGenericByteData
