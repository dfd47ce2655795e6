#pragma once

// A client that speaks the image server protocol byte by byte, for testing
// the test server: it sends request texts as given and cuts what comes back
// into blocks without trusting the server.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/Socket.h"

namespace NmTestServerTest
{

typedef std::chrono::steady_clock Clock;

const int LONG_WAIT_MS = 20000;

// "<?xml ...?><methodcall><requestid>ID</requestid><methodname>M</methodname>
// PARAMETERS</methodcall>" and the terminator.
std::string MethodCall(const std::string& sMethod, int nRequestId, const std::string& sParameters = std::string());
std::string ConnectCall(const std::string& sUser, const std::string& sPassword, const std::string& sCameraId);
std::string GotoCall(int nRequestId, int64_t llTimeMs);

struct CmBlock
{
    enum Kind
    {
        METHOD_RESPONSE,
        MEDIA,
        LIVE_PACKAGE
    };
    Kind kind = METHOD_RESPONSE;
    std::string sSkipped;                        // bytes before the block that belong to no block
    std::string sText;                           // the block up to and including its terminator (media: the header)
    std::map<std::string, std::string> headers;  // media: "Current" -> "1000", ...
    std::string sPayload;                        // media
    std::string sTrailer;                        // media: the 4 bytes after the payload
    Clock::time_point arrival;                   // when the block was complete

    // A method response's element text ("methodname", "connected", ...), or a
    // media header's value; empty when missing.
    std::string Field(const std::string& sName) const;
    // The markup of a method response's element, start and end tags included.
    std::string Markup(const std::string& sName) const;
    int64_t Header(const std::string& sName) const;
};

class CmRawClient
{
public:
    explicit CmRawClient(uint16_t nPort);

    void Send(const std::string& sText);

    // The next block; false when none is complete within the time.
    // A media frame whose Content-length exceeds nMaxPayload is returned with
    // its header only, the payload left in Buffered().
    bool NextBlock(CmBlock& block, int nTimeoutMs = LONG_WAIT_MS, size_t nMaxPayload = 1 << 20);
    // Reads until the buffer holds at least nCount bytes.
    bool WaitForBytes(size_t nCount, int nTimeoutMs = LONG_WAIT_MS);
    // True once the server has ended the connection.
    bool WaitForClose(int nTimeoutMs = LONG_WAIT_MS);
    // Reads whatever arrives within the time.
    void ReadFor(int nMilliseconds);

    std::string& Buffered() { return m_sBuffer; }
    bool IsClosed() const { return m_bClosed; }

private:
    // One wait and read; false when the connection has ended.
    bool ReadOnce(int nWaitMs);

    NmSocket::CmStreamSocketClient m_client;
    NmSocket::CmStreamSocketConnection* m_pConnection;
    std::string m_sBuffer;
    bool m_bClosed;
};

}  // namespace NmTestServerTest
