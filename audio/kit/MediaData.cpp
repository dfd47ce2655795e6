/*
 * Manages a byte buffer, allocated here or borrowed from the caller, with a window of valid data
 * inside it and a time span. Alloc and SetBufferPointer both call Close first, so the ownership
 * flag matches the current buffer. MoveDataPointer consumes data from the front of the window.
 */
#include "audio/kit/MediaData.h"

#include "audio/kit/Memory.h"

namespace UMC
{

MediaData::MediaData()
    : m_pBuffer(nullptr),
      m_nBufferSize(0),
      m_pData(nullptr),
      m_nDataSize(0),
      m_bOwned(false),
      m_dStart(0.0),
      m_dEnd(0.0)
{
}

MediaData::MediaData(size_t nLength)
    : MediaData()
{
    Alloc(nLength);
}

MediaData::~MediaData()
{
    Close();
}

Status MediaData::Alloc(size_t nLength)
{
    Close();
    uint8_t* pBuffer = static_cast<uint8_t*>(AllocAligned(nLength));
    if (pBuffer == nullptr)
        return UMC_ERR_FAILED;
    m_pBuffer = pBuffer;
    m_nBufferSize = nLength;
    m_pData = pBuffer;
    m_nDataSize = 0;
    m_bOwned = true;
    return UMC_OK;
}

Status MediaData::SetBufferPointer(uint8_t* pBuffer, size_t nSize)
{
    Close();
    if (pBuffer == nullptr && nSize != 0)
        return UMC_ERR_NULL_PTR;
    m_pBuffer = pBuffer;
    m_nBufferSize = nSize;
    m_pData = pBuffer;
    // Borrowed memory counts as already filled, whereas Alloc starts with no data.
    m_nDataSize = nSize;
    return UMC_OK;
}

Status MediaData::Close()
{
    // A borrowed buffer is only forgotten here; freeing it stays with the caller.
    if (m_bOwned)
        FreeAligned(m_pBuffer);
    m_pBuffer = nullptr;
    m_nBufferSize = 0;
    m_pData = nullptr;
    m_nDataSize = 0;
    m_bOwned = false;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    return UMC_OK;
}

Status MediaData::Reset()
{
    // Undoes MoveDataPointer, making the full capacity usable again without reallocating.
    m_pData = m_pBuffer;
    m_nDataSize = 0;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    return UMC_OK;
}

Status MediaData::SetDataSize(size_t nBytes)
{
    const size_t nOffset = static_cast<size_t>(m_pData - m_pBuffer);
    // In a 100-byte buffer with the pointer moved on by 30, at most 70 bytes fit.
    if (nBytes > m_nBufferSize - nOffset)
        return UMC_ERR_FAILED;
    m_nDataSize = nBytes;
    return UMC_OK;
}

Status MediaData::MoveDataPointer(size_t nBytes)
{
    if (nBytes > m_nDataSize)
        return UMC_ERR_FAILED;
    m_pData += nBytes;
    m_nDataSize -= nBytes;
    return UMC_OK;
}

Status MediaData::SetTime(double dStart, double dEnd)
{
    m_dStart = dStart;
    m_dEnd = dEnd;
    return UMC_OK;
}

Status MediaData::GetTime(double& dStart, double& dEnd) const
{
    dStart = m_dStart;
    dEnd = m_dEnd;
    return UMC_OK;
}

}  // namespace UMC
