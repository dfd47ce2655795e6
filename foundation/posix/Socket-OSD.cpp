// BSD sockets on Linux. There is no socket library to start.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "foundation/Socket-OSD.h"
#include "foundation/Socket.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

namespace NmSocket
{

namespace
{

int ToFd(SocketDescriptor nDescriptor)
{
    return static_cast<int>(nDescriptor);
}

bool IsWouldBlock(int nError)
{
    return nError == EAGAIN || nError == EWOULDBLOCK;
}

}  // namespace

namespace NmSocketOSD
{

void StartUp() {}

void CleanUp() {}

uint16_t GetIPv4Family()
{
    return AF_INET;
}

bool ResolveIPv4(const std::string& sHost, unsigned char address[4])
{
    // getaddrinfo rather than gethostbyname: it is safe on the connect thread
    // while other threads resolve too.
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(sHost.c_str(), nullptr, &hints, &pResult) != 0 || pResult == nullptr)
    {
        return false;
    }
    bool bFound = false;
    for (addrinfo* p = pResult; p != nullptr; p = p->ai_next)
    {
        if (p->ai_family == AF_INET && p->ai_addr != nullptr &&
            p->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        {
            const sockaddr_in* pAddress = reinterpret_cast<const sockaddr_in*>(p->ai_addr);
            std::memcpy(address, &pAddress->sin_addr, 4);
            bFound = true;
            break;
        }
    }
    freeaddrinfo(pResult);
    return bFound;
}

SocketDescriptor CreateStreamSocket()
{
    // Not inherited by programs this process starts.
    int nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return nFd < 0 ? INVALID_SOCKET_DESCRIPTOR : nFd;
}

bool ConnectSocket(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address)
{
    sockaddr_in peer;
    std::memcpy(&peer, &address, sizeof(peer));
    return connect(ToFd(nDescriptor), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

// The wake is an eventfd: set while its counter is not zero.
WakeDescriptor CreateWake()
{
    const int nFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return nFd < 0 ? INVALID_WAKE_DESCRIPTOR : nFd;
}

void CloseWake(WakeDescriptor nWake)
{
    if (nWake != INVALID_WAKE_DESCRIPTOR)
        close(static_cast<int>(nWake));
}

bool SetWake(WakeDescriptor nWake)
{
    const uint64_t nOne = 1;
    ssize_t n;
    do
    {
        n = write(static_cast<int>(nWake), &nOne, sizeof(nOne));
    } while (n < 0 && errno == EINTR);
    // A counter at its maximum is set already.
    return n == static_cast<ssize_t>(sizeof(nOne)) || (n < 0 && IsWouldBlock(errno));
}

bool ResetWake(WakeDescriptor nWake)
{
    uint64_t nCount = 0;
    ssize_t n;
    do
    {
        n = read(static_cast<int>(nWake), &nCount, sizeof(nCount));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof(nCount)) || (n < 0 && IsWouldBlock(errno));
}

bool IsWakeSet(WakeDescriptor nWake)
{
    pollfd entry;
    entry.fd = static_cast<int>(nWake);
    entry.events = POLLIN;
    entry.revents = 0;
    return poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

namespace
{

// poll on the socket and the wake; EINTR counts as no activity.
int PollWithWake(pollfd (&entries)[2], int64_t llTimeoutMs)
{
    const int nTimeoutMs = llTimeoutMs < 0 ? -1 : llTimeoutMs > INT_MAX ? INT_MAX : static_cast<int>(llTimeoutMs);
    const int nResult = poll(entries, 2, nTimeoutMs);
    if (nResult < 0 && errno == EINTR)
        return 0;
    return nResult;
}

bool SetNonBlocking(int nFd, bool bNonBlocking)
{
    int nFlags = fcntl(nFd, F_GETFL, 0);
    if (nFlags < 0)
        return false;
    nFlags = bNonBlocking ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
    return fcntl(nFd, F_SETFL, nFlags) == 0;
}

}  // namespace

int ConnectUnlessWoken(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address, WakeDescriptor nWake)
{
    const int nFd = ToFd(nDescriptor);
    if (!SetNonBlocking(nFd, true))
        return CONNECT_FAILED;
    sockaddr_in peer;
    std::memcpy(&peer, &address, sizeof(peer));
    int nResult = CONNECT_DONE;
    if (connect(nFd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
    {
        nResult = CONNECT_FAILED;
        if (errno == EINPROGRESS || errno == EINTR)
        {
            for (;;)
            {
                pollfd entries[2] = {{nFd, POLLOUT, 0}, {static_cast<int>(nWake), POLLIN, 0}};
                const int nReady = PollWithWake(entries, -1);
                if (nReady < 0)
                    break;
                if (entries[1].revents & POLLIN)
                {
                    nResult = CONNECT_WOKEN;
                    break;
                }
                if (entries[0].revents & (POLLOUT | POLLERR | POLLHUP))
                {
                    int nError = 0;
                    socklen_t nLength = sizeof(nError);
                    if (getsockopt(nFd, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
                        break;
                    if (nError == 0)
                    {
                        nResult = CONNECT_DONE;
                    }
                    else
                    {
                        errno = nError;
                    }
                    break;
                }
            }
        }
    }
    const int nError = errno;
    if (!SetNonBlocking(nFd, false) && nResult == CONNECT_DONE)
        return CONNECT_FAILED;
    errno = nError;
    return nResult;
}

bool RefuseSelfConnection(SocketDescriptor nDescriptor)
{
    sockaddr_in local;
    sockaddr_in peer;
    socklen_t nLocal = sizeof(local);
    socklen_t nPeer = sizeof(peer);
    if (getsockname(ToFd(nDescriptor), reinterpret_cast<sockaddr*>(&local), &nLocal) != 0 ||
        getpeername(ToFd(nDescriptor), reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0)
        return false;
    if (local.sin_port != peer.sin_port || local.sin_addr.s_addr != peer.sin_addr.s_addr)
        return false;
    errno = ECONNREFUSED;
    return true;
}

void SetResetOnClose(SocketDescriptor nDescriptor)
{
    linger option;
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(ToFd(nDescriptor), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
}

bool CloseSocket(SocketDescriptor nDescriptor)
{
    return close(ToFd(nDescriptor)) == 0;
}

int ReceiveSome(SocketDescriptor nDescriptor, char* pBuffer, int nSize)
{
    ssize_t nReceived;
    do
    {
        nReceived = recv(ToFd(nDescriptor), pBuffer, static_cast<size_t>(nSize), 0);
    } while (nReceived < 0 && errno == EINTR);
    if (nReceived < 0)
    {
        return IsWouldBlock(errno) ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
    }
    return static_cast<int>(nReceived);
}

int SendSome(SocketDescriptor nDescriptor, const char* pData, int nSize)
{
    ssize_t nSent;
    do
    {
        // A peer that has gone must give an error here, not a SIGPIPE that
        // ends the whole process.
        nSent = send(ToFd(nDescriptor), pData, static_cast<size_t>(nSize), MSG_NOSIGNAL);
    } while (nSent < 0 && errno == EINTR);
    if (nSent < 0)
    {
        return IsWouldBlock(errno) ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
    }
    return static_cast<int>(nSent);
}

bool WaitForDescriptor(SocketDescriptor nDescriptor, bool& bRead, bool& bWrite, bool& bError, int64_t llSeconds,
                       int64_t llMicroseconds)
{
    // poll rather than select: select cannot watch a descriptor at or above
    // FD_SETSIZE, which a busy host process easily has.
    pollfd entry;
    entry.fd = ToFd(nDescriptor);
    entry.events = static_cast<short>((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0) | (bError ? POLLPRI : 0));
    entry.revents = 0;
    int64_t llTimeoutMs = llSeconds * 1000 + llMicroseconds / 1000;
    int nTimeoutMs = llTimeoutMs > INT_MAX ? INT_MAX : static_cast<int>(llTimeoutMs);

    int nResult = poll(&entry, 1, nTimeoutMs);
    if (nResult < 0)
    {
        if (errno != EINTR)
        {
            return false;
        }
        nResult = 0;  // interrupted: report no activity, the caller waits again
    }
    if (nResult > 0 && (entry.revents & POLLNVAL))
    {
        errno = EBADF;
        return false;
    }
    // As with select: a closed or failed connection counts as readable and
    // writable, so that the next transfer reports it.
    const short nBroken = POLLHUP | POLLERR;
    bRead = bRead && nResult > 0 && (entry.revents & (POLLIN | nBroken));
    bWrite = bWrite && nResult > 0 && (entry.revents & (POLLOUT | nBroken));
    bError = bError && nResult > 0 && (entry.revents & (POLLPRI | POLLERR));
    return true;
}

bool WaitForDescriptorOrWake(SocketDescriptor nDescriptor, WakeDescriptor nWake, bool, bool& bRead, bool& bWrite,
                             bool& bError, int64_t llTimeoutMs, bool& bWoken)
{
    pollfd entries[2];
    entries[0].fd = ToFd(nDescriptor);
    entries[0].events = static_cast<short>((bRead ? POLLIN : 0) | (bWrite ? POLLOUT : 0) | (bError ? POLLPRI : 0));
    entries[0].revents = 0;
    entries[1].fd = static_cast<int>(nWake);
    entries[1].events = POLLIN;
    entries[1].revents = 0;
    const int nResult = PollWithWake(entries, llTimeoutMs);
    if (nResult < 0)
        return false;
    if (nResult > 0 && ((entries[0].revents | entries[1].revents) & POLLNVAL))
    {
        errno = EBADF;
        return false;
    }
    const short nEvents = entries[0].revents;
    const short nBroken = POLLHUP | POLLERR;
    bRead = bRead && (nEvents & (POLLIN | nBroken));
    bWrite = bWrite && (nEvents & (POLLOUT | nBroken));
    bError = bError && (nEvents & (POLLPRI | POLLERR));
    bWoken = (entries[1].revents & POLLIN) != 0;
    return true;
}

}  // namespace NmSocketOSD

// --- transfers -----------------------------------------------------------

void CmStreamSocketConnection::SetMode(int nMode)
{
    try
    {
        if (nMode < STREAM_MODE_DEFAULT || nMode > STREAM_MODE_NONBLOCKING)
        {
            throw CmIntegrityError(CM_ORIGIN, "Unexpected mode specified! Must be blocking or non-blocking!", 1);
        }
        const int nFd = ToFd(m_nDescriptor);
        int nFlags = fcntl(nFd, F_GETFL, 0);
        if (nFlags < 0)
        {
            throw CmSystemError(CM_ORIGIN, "Error setting i/o mode of socket!");
        }
        nFlags = nMode == STREAM_MODE_NONBLOCKING ? (nFlags | O_NONBLOCK) : (nFlags & ~O_NONBLOCK);
        if (fcntl(nFd, F_SETFL, nFlags) != 0)
        {
            throw CmSystemError(CM_ORIGIN, "Error setting i/o mode of socket!");
        }
        m_nMode = nMode == STREAM_MODE_NONBLOCKING ? STREAM_MODE_NONBLOCKING : STREAM_MODE_BLOCKING;
    }
    catch (const CmError& error)
    {
        throw CmSocketError(CM_ORIGIN, "Error setting mode of stream socket!", CmSocketError::CODE_SET_MODE, error);
    }
}

}  // namespace NmSocket
