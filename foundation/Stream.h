#pragma once

#include <cstdint>

namespace NmCommon
{

// The mode a stream transfers in. As an argument of Read or Write,
// STREAM_MODE_DEFAULT means "the stream's current mode"; as the stream's own
// mode it counts as blocking.
class ImStreamTypes
{
public:
    enum
    {
        STREAM_MODE_DEFAULT = 0,
        STREAM_MODE_BLOCKING = 1,
        STREAM_MODE_NONBLOCKING = 2
    };

    virtual ~ImStreamTypes() {}

    int32_t GetMode() const { return m_nMode; }

protected:
    ImStreamTypes()
        : m_nMode(STREAM_MODE_BLOCKING)
    {
    }

    // Shared by both directions of a stream that reads and writes (the bases
    // below inherit it virtually, so there is exactly one).
    int32_t m_nMode;
};

class ImInputStream : public virtual ImStreamTypes
{
public:
    virtual ~ImInputStream() {}
    // Reads at most nSize bytes into pBuffer; returns the count read, 0 when a
    // non-blocking read found nothing.
    virtual int Read(char* pBuffer, int nSize, int nMode) = 0;
};

class ImOutputStream : public virtual ImStreamTypes
{
public:
    virtual ~ImOutputStream() {}
    // Writes at most nSize bytes (possibly fewer); returns the count written, 0
    // when a non-blocking write could send nothing.
    virtual int Write(const char* pData, int nSize, int nMode) = 0;
    virtual void Flush() = 0;
};

class ImInputOutputStream : public ImInputStream, public ImOutputStream
{
public:
    virtual ~ImInputOutputStream() {}
};

}  // namespace NmCommon
