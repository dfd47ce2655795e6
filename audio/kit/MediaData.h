// The kit's media buffers. A MediaData is a byte buffer with a data window
// inside it: the data pointer and data size describe the bytes not yet
// consumed, and consuming moves the data pointer forward. The buffer is either
// owned (Alloc) or lent from outside (SetBufferPointer); an outside buffer
// must outlive its use here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/kit/Status.h"
#include "audio/kit/StreamInfo.h"

namespace UMC
{

class MediaData
{
public:
    MediaData();
    // Allocates an owned buffer of nLength bytes; on failure the buffer is
    // empty (GetBufferSize() is 0).
    explicit MediaData(size_t nLength);
    virtual ~MediaData();

    MediaData(const MediaData&) = delete;
    MediaData& operator=(const MediaData&) = delete;

    // Replaces the buffer by an owned one of nLength bytes; data size 0.
    Status Alloc(size_t nLength);
    // Lends an outside buffer: data = buffer, data size = buffer size = nSize.
    Status SetBufferPointer(uint8_t* pBuffer, size_t nSize);
    // Releases an owned buffer and forgets an outside one.
    Status Close();
    // Data pointer back to the buffer's start, data size 0, times cleared.
    Status Reset();

    uint8_t* GetBufferPointer() const { return m_pBuffer; }
    size_t GetBufferSize() const { return m_nBufferSize; }
    uint8_t* GetDataPointer() const { return m_pData; }
    size_t GetDataSize() const { return m_nDataSize; }

    // UMC_ERR_FAILED when the data would reach beyond the buffer's end.
    Status SetDataSize(size_t nBytes);
    // Consumes nBytes of data; UMC_ERR_FAILED for more than the data size.
    Status MoveDataPointer(size_t nBytes);

    Status SetTime(double dStart, double dEnd);
    Status GetTime(double& dStart, double& dEnd) const;

private:
    uint8_t* m_pBuffer;
    size_t m_nBufferSize;
    uint8_t* m_pData;
    size_t m_nDataSize;
    bool m_bOwned;
    double m_dStart;
    double m_dEnd;
};

// A media buffer that also carries the format of its audio.
class AudioData : public MediaData
{
public:
    AudioData() = default;
    explicit AudioData(size_t nLength)
        : MediaData(nLength)
    {
    }

    AudioStreamInfo m_info;
};

}  // namespace UMC
