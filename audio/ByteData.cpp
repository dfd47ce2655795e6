#include "audio/ByteData.h"

#include <cstring>
#include <new>

namespace NmGenericByteData
{

namespace
{

bool IsFrameType(unsigned nType)
{
    return nType >= 1 && nType <= 10;
}

bool IsGeneric(unsigned nType)
{
    return nType >= BYTE_DATA_TYPE_GENERIC_FIRST && nType < BYTE_DATA_TYPE_GENERIC_END;
}

}  // namespace

// ---------------------------------------------------------------------------
// CmGenericByteData

CmGenericByteData::CmGenericByteData()
    : m_pData(nullptr),
      m_bAllocatedHere(false),
      m_bReleaseOnDestroy(false),
      m_bDeleteData(true),
      m_nHeaderSize(0),
      m_nPayloadSize(0)
{
}

// While this constructor runs, virtual calls resolve to the base class, so Attach uses the base
// header sizes. A class with another header size has to start from the default constructor and
// attach in its own body.
CmGenericByteData::CmGenericByteData(const unsigned char* pData, const unsigned int& nSize)
    : CmGenericByteData()
{
    Attach(pData, nSize);
}

CmGenericByteData::CmGenericByteData(const CmGenericByteData& other)
    : CmGenericByteData()
{
    CopyFrom(other);
}

CmGenericByteData& CmGenericByteData::operator=(const CmGenericByteData& other)
{
    if (&other == this)
        return *this;
    // Copied first: the bytes this packet owns may be the source's view.
    CmGenericByteData copy(other);
    Release();
    m_pData = copy.m_pData;
    m_bAllocatedHere = copy.m_bAllocatedHere;
    m_bReleaseOnDestroy = copy.m_bReleaseOnDestroy;
    m_bDeleteData = copy.m_bDeleteData;
    m_nHeaderSize = copy.m_nHeaderSize;
    m_nPayloadSize = copy.m_nPayloadSize;
    copy.m_bAllocatedHere = false;
    copy.m_bReleaseOnDestroy = false;
    copy.Clear();
    return *this;
}

CmGenericByteData::~CmGenericByteData()
{
    Release();
}

void CmGenericByteData::CopyFrom(const CmGenericByteData& other)
{
    const uint64_t llTotal = uint64_t(other.m_nHeaderSize) + other.m_nPayloadSize;
    if (other.m_pData == nullptr || llTotal == 0)
        return;
    unsigned char* pCopy = new (std::nothrow) unsigned char[llTotal];
    if (pCopy == nullptr)
        return;
    std::memcpy(pCopy, other.m_pData, llTotal);
    m_pData = pCopy;
    m_bAllocatedHere = true;
    m_nHeaderSize = other.m_nHeaderSize;
    m_nPayloadSize = other.m_nPayloadSize;
    m_bReleaseOnDestroy = true;
    m_bDeleteData = true;
}

void CmGenericByteData::Release()
{
    // Both flags must be set before bytes are freed, so a view, whose m_bDeleteData is false, just
    // drops its pointer. The two flags themselves survive this call.
    if (m_bReleaseOnDestroy && m_bDeleteData && m_pData != nullptr)
        delete[] m_pData;
    m_bAllocatedHere = false;
    Clear();
}

void CmGenericByteData::Clear()
{
    m_pData = nullptr;
    m_nHeaderSize = 0;
    m_nPayloadSize = 0;
}

bool CmGenericByteData::IsAcceptedType(const unsigned int& nType) const
{
    return IsFrameType(nType) || nType == BYTE_DATA_TYPE_JPEG || IsGeneric(nType) ||
           nType == BYTE_DATA_TYPE_MULTI_PACKET;
}

bool CmGenericByteData::IsSpecializedPacket() const
{
    return false;
}

unsigned CmGenericByteData::GetHeaderSize(const unsigned int& nType) const
{
    if (IsFrameType(nType))
    {
        // The header extension length at offset 2 reads as 0 when absent.
        return FRAME_TYPE_HEADER_BASE + ReadUInt16(2);
    }
    if (nType == BYTE_DATA_TYPE_JPEG)
        return 0;
    return GENERIC_HEADER_SIZE;
}

unsigned CmGenericByteData::GetPacketType() const
{
    return BYTE_DATA_TYPE_MULTI_PACKET;
}

bool CmGenericByteData::Attach(const unsigned char* pData, const unsigned int& nSize)
{
    // Framing the very bytes this packet owns again keeps them owned; bytes
    // owned before and not framed again are referred to by nobody after this.
    const bool bReframe = pData != nullptr && pData == m_pData;
    if (!bReframe)
        Release();
    const auto fail = [&]() {
        if (bReframe)
            Release();
        else
            Clear();
        return false;
    };

    if (pData == nullptr || nSize < GENERIC_HEADER_SIZE)
        return fail();

    // Provisional framing so that the readers can see the whole block.
    m_pData = pData;
    m_nHeaderSize = GENERIC_HEADER_SIZE;
    m_nPayloadSize = nSize - GENERIC_HEADER_SIZE;

    const unsigned nType = ReadUInt16(0);
    const unsigned nHeader = GetHeaderSize(nType);

    uint64_t llTotal = nSize;
    if (nHeader >= GENERIC_HEADER_SIZE && nHeader <= nSize)
    {
        m_nHeaderSize = nHeader;
        m_nPayloadSize = nSize - nHeader;
        uint64_t llDeclared = 0;
        if (IsFrameType(nType))
            llDeclared = uint64_t(FRAME_TYPE_HEADER_BASE) + ReadUInt16(2) + ReadUInt32(8);
        else if (nType != BYTE_DATA_TYPE_JPEG)
            llDeclared = ReadUInt32(2);
        if (llDeclared != 0)
            llTotal = llDeclared;
    }

    // In 64 bits, so that no declared length can wrap around; h < t also
    // leaves at least one payload byte.
    if (llTotal > nSize || nHeader >= llTotal)
        return fail();

    m_nHeaderSize = nHeader;
    m_nPayloadSize = static_cast<uint32_t>(llTotal - nHeader);
    if (!bReframe)
    {
        m_bAllocatedHere = false;
        m_bDeleteData = false;
    }
    return true;
}

void CmGenericByteData::SetReleaseOnDestroy(bool bReleaseOnDestroy)
{
    m_bReleaseOnDestroy = bReleaseOnDestroy;
}

void CmGenericByteData::SetDeleteData(bool bDeleteData)
{
    m_bDeleteData = bDeleteData;
}

const unsigned char* CmGenericByteData::GetData() const
{
    return m_pData;
}

const unsigned char* CmGenericByteData::GetPayload() const
{
    return m_pData == nullptr ? nullptr : m_pData + m_nHeaderSize;
}

unsigned CmGenericByteData::GetTotalSize() const
{
    return m_nHeaderSize + m_nPayloadSize;
}

unsigned CmGenericByteData::GetPayloadSize() const
{
    return m_nPayloadSize;
}

bool CmGenericByteData::IsEmpty() const
{
    return m_pData == nullptr;
}

unsigned short CmGenericByteData::GetType() const
{
    if (m_pData == nullptr)
        return BYTE_DATA_TYPE_MULTI_PACKET;
    return static_cast<unsigned short>(ReadUInt16(0));
}

bool CmGenericByteData::HasAcceptedType() const
{
    const unsigned nType = GetType();
    return IsAcceptedType(nType);
}

bool CmGenericByteData::IsGenericType() const
{
    return IsGeneric(GetType());
}

bool CmGenericByteData::IsMultiPacket() const
{
    return m_pData == nullptr || GetType() == BYTE_DATA_TYPE_MULTI_PACKET;
}

unsigned CmGenericByteData::ReadByte(unsigned nOffset) const
{
    // The sum is made in 64 bits so that a huge offset cannot wrap back into range. The result 0
    // stands both for a field out of range and for a stored zero.
    if (m_pData == nullptr || uint64_t(nOffset) + 1 > uint64_t(m_nHeaderSize) + m_nPayloadSize)
        return 0;
    return m_pData[nOffset];
}

unsigned CmGenericByteData::ReadUInt16(unsigned nOffset) const
{
    if (m_pData == nullptr || uint64_t(nOffset) + 2 > uint64_t(m_nHeaderSize) + m_nPayloadSize)
        return 0;
    return (unsigned(m_pData[nOffset]) << 8) | m_pData[nOffset + 1];
}

unsigned CmGenericByteData::ReadUInt32(unsigned nOffset) const
{
    // With 6 framed bytes, offset 2 passes because 2 + 4 = 6, while offset 3 would need 7 bytes
    // and reads as 0.
    if (m_pData == nullptr || uint64_t(nOffset) + 4 > uint64_t(m_nHeaderSize) + m_nPayloadSize)
        return 0;
    const unsigned char* p = m_pData + nOffset;
    return (unsigned(p[0]) << 24) | (unsigned(p[1]) << 16) | (unsigned(p[2]) << 8) | p[3];
}

// ---------------------------------------------------------------------------
// CmGenericByteDataSinglePacket

CmGenericByteDataSinglePacket::CmGenericByteDataSinglePacket() = default;

CmGenericByteDataSinglePacket::CmGenericByteDataSinglePacket(const unsigned char* pData, const unsigned int& nSize)
{
    Attach(pData, nSize);
}

bool CmGenericByteDataSinglePacket::IsAcceptedType(const unsigned int& nType) const
{
    return IsGeneric(nType);
}

// ---------------------------------------------------------------------------
// CmGenericByteDataMultiPacket

CmGenericByteDataMultiPacket::CmGenericByteDataMultiPacket() = default;

CmGenericByteDataMultiPacket::CmGenericByteDataMultiPacket(const unsigned char* pData, const unsigned int& nSize)
{
    // Attached here rather than in the base so that this class's header size applies.
    Attach(pData, nSize);
}

bool CmGenericByteDataMultiPacket::IsAcceptedType(const unsigned int& nType) const
{
    return nType == BYTE_DATA_TYPE_MULTI_PACKET;
}

bool CmGenericByteDataMultiPacket::IsSpecializedPacket() const
{
    return true;
}

unsigned CmGenericByteDataMultiPacket::GetHeaderSize(const unsigned int& nType) const
{
    if (nType == BYTE_DATA_TYPE_MULTI_PACKET)
        return MULTI_PACKET_HEADER_SIZE;
    return CmGenericByteData::GetHeaderSize(nType);
}

bool CmGenericByteDataMultiPacket::FindSubPacket(const unsigned int& nType, const unsigned int& nIndex,
                                                 const unsigned char*& pData, unsigned& nSize) const
{
    if (IsEmpty() || GetHeaderSizeFramed() < GENERIC_HEADER_SIZE || !HasAcceptedType())
        return false;
    const unsigned nCount = ReadUInt16(6);
    if (nCount == 0 || nIndex >= nCount)
        return false;

    const unsigned char* pCursor = GetPayload();
    const unsigned nPayload = GetPayloadSize();
    unsigned nRemaining = nPayload;
    uint64_t llConsumed = 0;
    unsigned nMatches = 0;
    for (unsigned i = 0; i < nCount && nMatches <= nIndex; ++i)
    {
        CmGenericByteDataSinglePacket view(pCursor, nRemaining);
        const unsigned nViewSize = view.GetTotalSize();
        llConsumed += nViewSize;
        if (view.IsEmpty() || llConsumed > nPayload)
            return false;
        if (view.HasAcceptedType() && view.GetType() == nType)
        {
            if (nMatches == nIndex)
            {
                pData = view.GetData();
                nSize = nViewSize;
                return true;
            }
            ++nMatches;
        }
        if (llConsumed >= nPayload)
            return false;
        pCursor += nViewSize;
        nRemaining = nPayload - static_cast<unsigned>(llConsumed);
    }
    return false;
}

bool CmGenericByteDataMultiPacket::FindFirstAudioSubPacket(const unsigned char*& pData, unsigned& nSize) const
{
    pData = nullptr;
    nSize = 0;
    return FindSubPacket(BYTE_DATA_TYPE_AUDIO_STREAM, 0, pData, nSize);
}

}  // namespace NmGenericByteData
