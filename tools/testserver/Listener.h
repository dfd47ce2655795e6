#pragma once

// The server side of TCP for the test image server: a listening socket and the
// transfers on the sockets it accepts. The product's socket is a client only.

#include <cstdint>
#include <string>

namespace NmTestServer
{

// A platform socket handle (a WinSock SOCKET or a POSIX descriptor).
typedef intptr_t ServerSocket;
const ServerSocket INVALID_SERVER_SOCKET = -1;

// Results of the waits below.
enum WaitResult
{
    SOCKET_READY = 1,
    SOCKET_TIMED_OUT = 0,
    SOCKET_WAIT_FAILED = -1
};

class CmTcpListener
{
public:
    CmTcpListener();   // starts the platform's socket library for this object
    ~CmTcpListener();  // closes, then stops the library

    CmTcpListener(const CmTcpListener&) = delete;
    CmTcpListener& operator=(const CmTcpListener&) = delete;

    // Listens on a dotted IPv4 address and a port (0: any free port). On
    // failure GetError says why.
    bool Listen(const std::string& sAddress, uint16_t nPort, int nBacklog = 16);
    uint16_t GetPort() const { return m_nPort; }
    const std::string& GetError() const { return m_sError; }

    // Waits up to nTimeoutMs for a client. The accepted socket is non-blocking
    // and sends without delay; the caller closes it with CloseSocket.
    ServerSocket Accept(int nTimeoutMs);

    void Close();

private:
    bool m_bStarted;
    ServerSocket m_nSocket;
    uint16_t m_nPort;
    std::string m_sError;
};

// Transfers on accepted (non-blocking) sockets.
namespace NmServerSocket
{

WaitResult WaitReadable(ServerSocket nSocket, int nTimeoutMs);
WaitResult WaitWritable(ServerSocket nSocket, int nTimeoutMs);

const int RECEIVE_FAILED = -1;
const int RECEIVE_NOTHING_YET = -2;

// The count received; 0 when the peer has closed its side; RECEIVE_FAILED on
// an error; RECEIVE_NOTHING_YET when no data has arrived.
int Receive(ServerSocket nSocket, char* pBuffer, int nSize);

// The count sent; 0 when the socket cannot take more now; -1 on an error
// (the peer has gone, for example). Never raises a signal.
int Send(ServerSocket nSocket, const char* pData, int nSize);

// Sends what is still queued, then the end of the stream.
void ShutdownSend(ServerSocket nSocket);

void CloseSocket(ServerSocket nSocket);

}  // namespace NmServerSocket

}  // namespace NmTestServer
