#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "foundation/Error.h"
#include "foundation/Stream.h"
#include "foundation/TimeSpan.h"

namespace NmSocket
{

// A failed socket operation. The code names the operation; the cause, when
// there is one, says what went wrong inside it.
class CmSocketError : public NmError::CmError
{
public:
    enum
    {
        CODE_DISCONNECTED = 0,  // raised inside Read; reaches callers only as a cause
        CODE_OPEN = 1,
        CODE_CLOSE = 2,
        CODE_CONNECT = 4,
        CODE_DISCONNECT = 5,
        CODE_SET_MODE = 6,
        CODE_WAIT_FOR_ACTIVITY = 7,
        CODE_READ = 8,
        CODE_WRITE = 9
    };

    CmSocketError(const std::string& sOrigin, const std::string& sMessage, int nCode);
    CmSocketError(const std::string& sOrigin, const std::string& sMessage, int nCode, const NmError::CmError& cause);
    ~CmSocketError() override;

    NmError::CmError* Clone() const override;
    int GetCode() const { return m_nCode; }

private:
    int m_nCode;
};

// The platform's socket handle, wide enough for a WinSock SOCKET and a POSIX
// file descriptor alike.
typedef intptr_t SocketDescriptor;
const SocketDescriptor INVALID_SOCKET_DESCRIPTOR = -1;

// The platform's 16-byte IPv4 socket address, byte for byte.
struct CmIPv4SocketAddress
{
    uint16_t nFamily;          // AF_INET, in host order
    unsigned char port[2];     // network byte order
    unsigned char address[4];  // network byte order
    unsigned char zero[8];

    uint16_t GetPort() const { return static_cast<uint16_t>((port[0] << 8) | port[1]); }
};
static_assert(sizeof(CmIPv4SocketAddress) == 16, "an IPv4 socket address is 16 bytes");

// Ends a socket wait of another thread at once: the stop request of a thread
// that sleeps in WaitForActivityOrWake or in a cancellable Connect. Once set
// it stays set until Reset, so a wait that begins after Set returns at once.
// One thread waits on a signal at a time.
class CmSocketWakeSignal
{
public:
    // Raises CmSocketError (CODE_OPEN) when the system has no signal to give.
    CmSocketWakeSignal();
    ~CmSocketWakeSignal();
    CmSocketWakeSignal(const CmSocketWakeSignal&) = delete;
    CmSocketWakeSignal& operator=(const CmSocketWakeSignal&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

    intptr_t GetNative() const { return m_nNative; }

private:
    intptr_t m_nNative;
};

class ImSocket
{
public:
    virtual ~ImSocket() {}
    virtual SocketDescriptor GetDescriptor() const = 0;
};

// One connected TCP socket, readable and writable as a stream. Copies share the
// descriptor; only the client that made the connection closes it.
//
// One thread may read while another writes; both must pass
// STREAM_MODE_DEFAULT, because the mode is shared by the two directions.
class CmStreamSocketConnection : public ImSocket, public NmCommon::ImInputOutputStream
{
public:
    CmStreamSocketConnection();

    SocketDescriptor GetDescriptor() const override { return m_nDescriptor; }
    const CmIPv4SocketAddress& GetPeerAddress() const { return m_peerAddress; }

    // 0 and 1 make the socket blocking, 2 non-blocking.
    void SetMode(int nMode);

    // Waits until the socket is ready for one of the requested kinds of activity
    // or the time-out passes (resolution one millisecond). On return, each
    // requested flag is true only if the socket is ready for it.
    void WaitForActivity(bool& bRead, bool& bWrite, bool& bError, const CmTimeSpan& tsTimeout);
    // The same wait, which also ends as soon as the signal is set; without a
    // time-out (null) it waits for nothing else. True when the signal was set.
    bool WaitForActivityOrWake(bool& bRead, bool& bWrite, bool& bError, const CmTimeSpan* pTimeout,
                               CmSocketWakeSignal& wake);

    // One recv; 0 when a non-blocking read finds no data. The peer closing the
    // connection is an error.
    int Read(char* pBuffer, int nSize, int nMode) override;
    // One send, which may take fewer than nSize bytes; 0 when a non-blocking
    // write could send nothing.
    int Write(const char* pData, int nSize, int nMode) override;
    void Flush() override {}

private:
    friend class CmStreamSocketClient;

    // Puts the mode remembered at the start of a transfer back.
    void RestoreMode(int nRemembered);

    SocketDescriptor m_nDescriptor;
    CmIPv4SocketAddress m_peerAddress;
};

// Starts the platform's socket library and owns the connections it opens.
// Not locked: its owner never runs two of its operations at once.
class CmStreamSocketClient
{
public:
    CmStreamSocketClient();
    ~CmStreamSocketClient();

    CmStreamSocketClient(const CmStreamSocketClient&) = delete;
    CmStreamSocketClient& operator=(const CmStreamSocketClient&) = delete;

    void Open();
    void Close();
    bool IsOpen() const { return m_bOpen; }

    // Opens a blocking TCP connection to an IPv4 host (name or dotted address).
    // The pointer stays valid until the connection is disconnected or the client
    // closed.
    CmStreamSocketConnection* Connect(uint16_t nPort, const std::string& sHost);
    // The same, given up as soon as the signal is set (the attempt then fails
    // with CODE_CONNECT): no thread stays inside the platform's connect.
    CmStreamSocketConnection* Connect(uint16_t nPort, const std::string& sHost, CmSocketWakeSignal& cancel);
    void Disconnect(CmStreamSocketConnection* pConnection);

    size_t GetConnectionCount() const { return m_connections.size(); }

private:
    CmStreamSocketConnection* Connect(uint16_t nPort, const std::string& sHost, CmSocketWakeSignal* pCancel);

    bool m_bOpen;
    std::list<CmStreamSocketConnection> m_connections;  // in the order of opening
};

}  // namespace NmSocket
