// Listening and accepting with BSD sockets on Linux.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/testserver/Listener.h"

namespace NmTestServer
{

namespace
{

int ToFd(ServerSocket nSocket)
{
    return static_cast<int>(nSocket);
}

std::string SystemText(const char* pWhat)
{
    return std::string(pWhat) + ": " + std::strerror(errno);
}

WaitResult WaitFor(ServerSocket nSocket, short nEvents, int nTimeoutMs)
{
    pollfd entry;
    entry.fd = ToFd(nSocket);
    entry.events = nEvents;
    entry.revents = 0;
    int nResult = poll(&entry, 1, nTimeoutMs < 0 ? 0 : nTimeoutMs);
    if (nResult < 0)
    {
        return errno == EINTR ? SOCKET_TIMED_OUT : SOCKET_WAIT_FAILED;
    }
    if (nResult == 0)
    {
        return SOCKET_TIMED_OUT;
    }
    if (entry.revents & POLLNVAL)
    {
        return SOCKET_WAIT_FAILED;
    }
    // A closed or failed connection is "ready": the next transfer tells which.
    return SOCKET_READY;
}

}  // namespace

CmTcpListener::CmTcpListener()
    : m_bStarted(true),
      m_nSocket(INVALID_SERVER_SOCKET),
      m_nPort(0)
{
}

CmTcpListener::~CmTcpListener()
{
    Close();
}

bool CmTcpListener::Listen(const std::string& sAddress, uint16_t nPort, int nBacklog)
{
    Close();
    sockaddr_in address;
    std::memset(&address, 0, sizeof(address));
    address.sin_family = AF_INET;
    address.sin_port = htons(nPort);
    if (inet_pton(AF_INET, sAddress.c_str(), &address.sin_addr) != 1)
    {
        m_sError = "not a dotted IPv4 address: " + sAddress;
        return false;
    }
    int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nFd < 0)
    {
        m_sError = SystemText("socket");
        return false;
    }
    int nOn = 1;
    setsockopt(nFd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof(nOn));
    if (bind(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    {
        m_sError = SystemText("bind");
        close(nFd);
        return false;
    }
    if (listen(nFd, nBacklog) != 0)
    {
        m_sError = SystemText("listen");
        close(nFd);
        return false;
    }
    sockaddr_in bound;
    socklen_t nLength = sizeof(bound);
    if (getsockname(nFd, reinterpret_cast<sockaddr*>(&bound), &nLength) != 0)
    {
        m_sError = SystemText("getsockname");
        close(nFd);
        return false;
    }
    m_nSocket = nFd;
    m_nPort = ntohs(bound.sin_port);
    m_sError.clear();
    return true;
}

ServerSocket CmTcpListener::Accept(int nTimeoutMs)
{
    if (m_nSocket == INVALID_SERVER_SOCKET || WaitFor(m_nSocket, POLLIN, nTimeoutMs) != SOCKET_READY)
    {
        return INVALID_SERVER_SOCKET;
    }
    int nFd = accept4(ToFd(m_nSocket), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nFd < 0)
    {
        return INVALID_SERVER_SOCKET;
    }
    int nOn = 1;
    setsockopt(nFd, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
    return nFd;
}

void CmTcpListener::Close()
{
    if (m_nSocket != INVALID_SERVER_SOCKET)
    {
        close(ToFd(m_nSocket));
        m_nSocket = INVALID_SERVER_SOCKET;
    }
    m_nPort = 0;
}

namespace NmServerSocket
{

WaitResult WaitReadable(ServerSocket nSocket, int nTimeoutMs)
{
    return WaitFor(nSocket, POLLIN, nTimeoutMs);
}

WaitResult WaitWritable(ServerSocket nSocket, int nTimeoutMs)
{
    return WaitFor(nSocket, POLLOUT, nTimeoutMs);
}

int Receive(ServerSocket nSocket, char* pBuffer, int nSize)
{
    ssize_t nReceived;
    do
    {
        nReceived = recv(ToFd(nSocket), pBuffer, static_cast<size_t>(nSize), 0);
    } while (nReceived < 0 && errno == EINTR);
    if (nReceived < 0)
    {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? RECEIVE_NOTHING_YET : RECEIVE_FAILED;
    }
    return static_cast<int>(nReceived);
}

int Send(ServerSocket nSocket, const char* pData, int nSize)
{
    ssize_t nSent;
    do
    {
        nSent = send(ToFd(nSocket), pData, static_cast<size_t>(nSize), MSG_NOSIGNAL);
    } while (nSent < 0 && errno == EINTR);
    if (nSent < 0)
    {
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    return static_cast<int>(nSent);
}

void ShutdownSend(ServerSocket nSocket)
{
    shutdown(ToFd(nSocket), SHUT_WR);
}

void CloseSocket(ServerSocket nSocket)
{
    if (nSocket != INVALID_SERVER_SOCKET)
    {
        close(ToFd(nSocket));
    }
}

}  // namespace NmServerSocket

}  // namespace NmTestServer
