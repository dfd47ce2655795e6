// Received media bytes as typed, big-endian, length-prefixed packets.
//
// A packet normally views bytes that belong to somebody else (Attach). The
// owner of those bytes may hand them over with SetReleaseOnDestroy(true) and
// SetDeleteData(true); such bytes must have been allocated with
// new unsigned char[], because the packet frees them with delete[]. A packet
// made by the copy constructor owns its copy.
//
// Threads: a packet has no lock. It is framed and set up by the thread that
// makes it, and nobody changes it once it is shared: a live packet goes from
// the reactor to the player through the decoder's queue, whose lock orders
// the making before every read, so that any number of threads may read it
// at once. Changing a packet (Attach, assignment, the two setters) is for
// its maker, before it hands the packet on.
#pragma once

#include <cstdint>

namespace NmGenericByteData
{

// Type codes at offset 0 of every packet.
enum : unsigned
{
    BYTE_DATA_TYPE_AUDIO_STREAM = 32,
    BYTE_DATA_TYPE_MULTI_PACKET = 0xFEF0,
    BYTE_DATA_TYPE_JPEG = 0xFFD8,  // a bare JPEG image: its start-of-image marker
};

// Generic types are 16 <= type < 0xFE00.
const unsigned BYTE_DATA_TYPE_GENERIC_FIRST = 16;
const unsigned BYTE_DATA_TYPE_GENERIC_END = 0xFE00;

// Header sizes in bytes.
const unsigned GENERIC_HEADER_SIZE = 6;
const unsigned MULTI_PACKET_HEADER_SIZE = 16;
const unsigned AUDIO_STREAM_HEADER_SIZE = 42;
const unsigned FRAME_TYPE_HEADER_BASE = 36;

class CmGenericByteData
{
public:
    CmGenericByteData();
    CmGenericByteData(const unsigned char* pData, const unsigned int& nSize);
    CmGenericByteData(const CmGenericByteData& other);
    CmGenericByteData& operator=(const CmGenericByteData& other);
    virtual ~CmGenericByteData();

    // Frame types 1..10, a bare JPEG, a generic type or a multi-packet.
    virtual bool IsAcceptedType(const unsigned int& nType) const;
    virtual bool IsSpecializedPacket() const;
    // Header size for a packet of this type; frame types read their header
    // extension from the framed bytes.
    virtual unsigned GetHeaderSize(const unsigned int& nType) const;
    virtual unsigned GetPacketType() const;

    // Frames the block; false (and an empty packet) when the block is too
    // short, its declared length exceeds it, or no payload byte remains.
    // Bytes this packet owned before are released first.
    bool Attach(const unsigned char* pData, const unsigned int& nSize);
    void SetReleaseOnDestroy(bool bReleaseOnDestroy);
    void SetDeleteData(bool bDeleteData);

    const unsigned char* GetData() const;
    const unsigned char* GetPayload() const;
    unsigned GetTotalSize() const;
    unsigned GetPayloadSize() const;
    bool IsEmpty() const;
    unsigned short GetType() const;
    bool HasAcceptedType() const;
    bool IsGenericType() const;
    bool IsMultiPacket() const;

protected:
    // Big-endian readers at a byte offset from the packet start; 0 when the
    // field does not lie wholly inside the framed bytes.
    unsigned ReadByte(unsigned nOffset) const;
    unsigned ReadUInt16(unsigned nOffset) const;
    unsigned ReadUInt32(unsigned nOffset) const;

    unsigned GetHeaderSizeFramed() const { return m_nHeaderSize; }
    // IsEmpty and HasAcceptedType in one: the readers of a packet's fields
    // ask this once per field.
    bool HoldsAcceptedType() const { return m_pData != nullptr && IsAcceptedType(ReadUInt16(0)); }

private:
    // Frees owned bytes and clears the data pointer and sizes.
    void Release();
    void Clear();
    void CopyFrom(const CmGenericByteData& other);

    const unsigned char* m_pData;
    bool m_bAllocatedHere;
    bool m_bReleaseOnDestroy;
    bool m_bDeleteData;
    uint32_t m_nHeaderSize;
    uint32_t m_nPayloadSize;
};

// One packet of a generic type.
class CmGenericByteDataSinglePacket : public CmGenericByteData
{
public:
    CmGenericByteDataSinglePacket();
    CmGenericByteDataSinglePacket(const unsigned char* pData, const unsigned int& nSize);
    CmGenericByteDataSinglePacket(const CmGenericByteDataSinglePacket& other) = default;

    bool IsAcceptedType(const unsigned int& nType) const override;
};

// A container of several complete packets back to back after a 16-byte header
// whose 16-bit field at offset 6 counts them.
class CmGenericByteDataMultiPacket : public CmGenericByteData
{
public:
    CmGenericByteDataMultiPacket();
    CmGenericByteDataMultiPacket(const unsigned char* pData, const unsigned int& nSize);
    CmGenericByteDataMultiPacket(const CmGenericByteDataMultiPacket& other) = default;

    bool IsAcceptedType(const unsigned int& nType) const override;
    bool IsSpecializedPacket() const override;
    unsigned GetHeaderSize(const unsigned int& nType) const override;

    // The index-th contained packet of the given type (counting only packets
    // of that type).
    bool FindSubPacket(const unsigned int& nType, const unsigned int& nIndex, const unsigned char*& pData,
                       unsigned& nSize) const;
    bool FindFirstAudioSubPacket(const unsigned char*& pData, unsigned& nSize) const;
};

}  // namespace NmGenericByteData
