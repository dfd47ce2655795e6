// WinSock, started as version 1.1.

#include <winsock2.h>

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

SOCKET ToSocket(SocketDescriptor nDescriptor)
{
    return static_cast<SOCKET>(nDescriptor);
}

}  // namespace

namespace NmSocketOSD
{

void StartUp()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0)
    {
        throw CmError(CM_ORIGIN, "Error initializing windows sockets!");
    }
}

void CleanUp()
{
    if (WSACleanup() != 0)
    {
        throw CmError(CM_ORIGIN, "Error deinitializing windows sockets!");
    }
}

uint16_t GetIPv4Family()
{
    return AF_INET;
}

bool ResolveIPv4(const std::string& sHost, unsigned char address[4])
{
    // WinSock keeps the host entry per thread, so the connect thread may
    // resolve while others do.
    const hostent* pHost = gethostbyname(sHost.c_str());
    if (pHost == nullptr || pHost->h_addrtype != AF_INET || pHost->h_length != 4 || pHost->h_addr_list == nullptr ||
        pHost->h_addr_list[0] == nullptr)
    {
        return false;
    }
    std::memcpy(address, pHost->h_addr_list[0], 4);
    return true;
}

SocketDescriptor CreateStreamSocket()
{
    SOCKET nSocket = socket(AF_INET, SOCK_STREAM, 0);
    return nSocket == INVALID_SOCKET ? INVALID_SOCKET_DESCRIPTOR : static_cast<SocketDescriptor>(nSocket);
}

bool ConnectSocket(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address)
{
    sockaddr_in peer;
    std::memcpy(&peer, &address, sizeof(peer));
    return connect(ToSocket(nDescriptor), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0;
}

// The wake: a manual-reset event that another thread sets, and the network
// event that the waiting socket is bound to for the time of a wait. Both live
// as long as the wake, so a wait creates nothing.
namespace
{

struct CmWake
{
    HANDLE hStop;
    HANDLE hNetwork;
};

CmWake* WakeOf(WakeDescriptor nWake)
{
    return reinterpret_cast<CmWake*>(nWake);
}

// Unbinds the socket from the network event and puts its mode back:
// WSAEventSelect leaves a socket non-blocking.
bool Unbind(SOCKET nSocket, bool bBlocking)
{
    bool bDone = WSAEventSelect(nSocket, nullptr, 0) == 0;
    if (bBlocking)
    {
        u_long nNonBlocking = 0;
        bDone = ioctlsocket(nSocket, FIONBIO, &nNonBlocking) == 0 && bDone;
    }
    return bDone;
}

}  // namespace

WakeDescriptor CreateWake()
{
    CmWake* pWake = new CmWake;
    pWake->hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A plain manual-reset event, as WSACreateEvent makes, but one that needs
    // no started socket library: a wake may be made before the client opens.
    pWake->hNetwork = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (pWake->hStop == nullptr || pWake->hNetwork == nullptr)
    {
        if (pWake->hStop != nullptr)
            CloseHandle(pWake->hStop);
        if (pWake->hNetwork != nullptr)
            CloseHandle(pWake->hNetwork);
        delete pWake;
        return INVALID_WAKE_DESCRIPTOR;
    }
    return reinterpret_cast<WakeDescriptor>(pWake);
}

void CloseWake(WakeDescriptor nWake)
{
    if (nWake == INVALID_WAKE_DESCRIPTOR)
        return;
    CmWake* pWake = WakeOf(nWake);
    CloseHandle(pWake->hStop);
    CloseHandle(pWake->hNetwork);
    delete pWake;
}

bool SetWake(WakeDescriptor nWake)
{
    return SetEvent(WakeOf(nWake)->hStop) != 0;
}

bool ResetWake(WakeDescriptor nWake)
{
    return ResetEvent(WakeOf(nWake)->hStop) != 0;
}

bool IsWakeSet(WakeDescriptor nWake)
{
    return WaitForSingleObject(WakeOf(nWake)->hStop, 0) == WAIT_OBJECT_0;
}

int ConnectUnlessWoken(SocketDescriptor nDescriptor, const CmIPv4SocketAddress& address, WakeDescriptor nWake)
{
    const SOCKET nSocket = ToSocket(nDescriptor);
    CmWake* pWake = WakeOf(nWake);
    ResetEvent(pWake->hNetwork);
    // Bound before the connect begins, so that its completion cannot be missed.
    if (WSAEventSelect(nSocket, pWake->hNetwork, FD_CONNECT) != 0)
    {
        return CONNECT_FAILED;
    }
    sockaddr_in peer;
    std::memcpy(&peer, &address, sizeof(peer));
    int nResult = CONNECT_FAILED;
    int nError = 0;
    if (connect(nSocket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0)
    {
        nResult = CONNECT_DONE;
    }
    else if ((nError = WSAGetLastError()) == WSAEWOULDBLOCK)
    {
        HANDLE handles[2] = {pWake->hStop, pWake->hNetwork};
        const DWORD nWoken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (nWoken == WAIT_OBJECT_0)
        {
            nResult = CONNECT_WOKEN;
        }
        else if (nWoken == WAIT_OBJECT_0 + 1)
        {
            WSANETWORKEVENTS events;
            if (WSAEnumNetworkEvents(nSocket, pWake->hNetwork, &events) != 0)
            {
                nError = WSAGetLastError();
            }
            else if (events.lNetworkEvents & FD_CONNECT)
            {
                nError = events.iErrorCode[FD_CONNECT_BIT];
                if (nError == 0)
                    nResult = CONNECT_DONE;
            }
            else
            {
                nError = WSAEWOULDBLOCK;
            }
        }
        else
        {
            nError = static_cast<int>(GetLastError());
        }
    }
    if (!Unbind(nSocket, true) && nResult == CONNECT_DONE)
    {
        nError = WSAGetLastError();
        nResult = CONNECT_FAILED;
    }
    ResetEvent(pWake->hNetwork);
    if (nResult == CONNECT_FAILED)
        WSASetLastError(nError);
    return nResult;
}

bool RefuseSelfConnection(SocketDescriptor nDescriptor)
{
    sockaddr_in local;
    sockaddr_in peer;
    int nLocal = sizeof(local);
    int nPeer = sizeof(peer);
    if (getsockname(ToSocket(nDescriptor), reinterpret_cast<sockaddr*>(&local), &nLocal) != 0 ||
        getpeername(ToSocket(nDescriptor), reinterpret_cast<sockaddr*>(&peer), &nPeer) != 0)
        return false;
    if (local.sin_port != peer.sin_port || local.sin_addr.s_addr != peer.sin_addr.s_addr)
        return false;
    WSASetLastError(WSAECONNREFUSED);
    return true;
}

void SetResetOnClose(SocketDescriptor nDescriptor)
{
    linger option;
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(ToSocket(nDescriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof(option));
}

bool CloseSocket(SocketDescriptor nDescriptor)
{
    return closesocket(ToSocket(nDescriptor)) == 0;
}

int ReceiveSome(SocketDescriptor nDescriptor, char* pBuffer, int nSize)
{
    const int nReceived = recv(ToSocket(nDescriptor), pBuffer, nSize, 0);
    if (nReceived == SOCKET_ERROR)
    {
        return WSAGetLastError() == WSAEWOULDBLOCK ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
    }
    return nReceived;
}

int SendSome(SocketDescriptor nDescriptor, const char* pData, int nSize)
{
    const int nSent = send(ToSocket(nDescriptor), pData, nSize, 0);
    if (nSent == SOCKET_ERROR)
    {
        return WSAGetLastError() == WSAEWOULDBLOCK ? TRANSFER_WOULD_BLOCK : TRANSFER_FAILED;
    }
    return nSent;
}

bool WaitForDescriptor(SocketDescriptor nDescriptor, bool& bRead, bool& bWrite, bool& bError, int64_t llSeconds,
                       int64_t llMicroseconds)
{
    const SOCKET nSocket = ToSocket(nDescriptor);
    fd_set readSet;
    fd_set writeSet;
    fd_set errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    if (bRead)
        FD_SET(nSocket, &readSet);
    if (bWrite)
        FD_SET(nSocket, &writeSet);
    if (bError)
        FD_SET(nSocket, &errorSet);
    timeval limit;
    limit.tv_sec = llSeconds > LONG_MAX ? LONG_MAX : static_cast<long>(llSeconds);
    limit.tv_usec = static_cast<long>(llMicroseconds);
    // A socket in the read set and the except set of one select with a
    // time-out brings Wine's server down when the connection is reset between
    // its looks at the two sets. Such a wait waits on the read and write sets,
    // which show a connection's data, close and reset, and then looks at all
    // three without waiting: out-of-band data or a failed connect alone does
    // not end it early.
    const bool bWaitApart = bRead && bError && (limit.tv_sec != 0 || limit.tv_usec != 0);
    // The first argument is ignored by WinSock; it is given as elsewhere.
    int nResult = select(static_cast<int>(nSocket + 1), bRead ? &readSet : nullptr, bWrite ? &writeSet : nullptr,
                         bError && !bWaitApart ? &errorSet : nullptr, &limit);
    if (nResult != SOCKET_ERROR && bWaitApart)
    {
        FD_ZERO(&readSet);
        FD_ZERO(&writeSet);
        FD_SET(nSocket, &readSet);
        if (bWrite)
            FD_SET(nSocket, &writeSet);
        FD_SET(nSocket, &errorSet);
        timeval none = {0, 0};
        nResult = select(static_cast<int>(nSocket + 1), &readSet, bWrite ? &writeSet : nullptr, &errorSet, &none);
    }
    if (nResult == SOCKET_ERROR)
    {
        return false;
    }
    bRead = bRead && FD_ISSET(nSocket, &readSet);
    bWrite = bWrite && FD_ISSET(nSocket, &writeSet);
    bError = bError && FD_ISSET(nSocket, &errorSet);
    return true;
}

bool WaitForDescriptorOrWake(SocketDescriptor nDescriptor, WakeDescriptor nWake, bool bBlocking, bool& bRead,
                             bool& bWrite, bool& bError, int64_t llTimeoutMs, bool& bWoken)
{
    const SOCKET nSocket = ToSocket(nDescriptor);
    CmWake* pWake = WakeOf(nWake);
    bWoken = false;
    const long nMask = (bRead ? FD_READ | FD_CLOSE : 0) | (bWrite ? FD_WRITE | FD_CLOSE : 0) | (bError ? FD_OOB : 0);
    // Bound first, then looked at: what becomes ready after the look sets the
    // network event, what was ready before it the look reports.
    ResetEvent(pWake->hNetwork);
    if (WSAEventSelect(nSocket, pWake->hNetwork, nMask) != 0)
    {
        return false;
    }
    bool bReadReady = bRead;
    bool bWriteReady = bWrite;
    bool bErrorReady = bError;
    bool bDone = WaitForDescriptor(nDescriptor, bReadReady, bWriteReady, bErrorReady, 0, 0);
    int nError = bDone ? 0 : WSAGetLastError();
    if (bDone && !bReadReady && !bWriteReady && !bErrorReady)
    {
        HANDLE handles[2] = {pWake->hStop, pWake->hNetwork};
        const DWORD nTimeout = llTimeoutMs < 0                                 ? INFINITE
                               : llTimeoutMs >= static_cast<int64_t>(INFINITE) ? INFINITE - 1
                                                                               : static_cast<DWORD>(llTimeoutMs);
        const DWORD nWoken = WaitForMultipleObjects(2, handles, FALSE, nTimeout);
        if (nWoken == WAIT_FAILED)
        {
            bDone = false;
            nError = static_cast<int>(GetLastError());
        }
        else if (nWoken != WAIT_TIMEOUT)
        {
            bReadReady = bRead;
            bWriteReady = bWrite;
            bErrorReady = bError;
            bDone = WaitForDescriptor(nDescriptor, bReadReady, bWriteReady, bErrorReady, 0, 0);
            if (!bDone)
                nError = WSAGetLastError();
        }
        else
        {
            bReadReady = bWriteReady = bErrorReady = false;
        }
    }
    if (!Unbind(nSocket, bBlocking) && bDone)
    {
        bDone = false;
        nError = WSAGetLastError();
    }
    ResetEvent(pWake->hNetwork);
    if (!bDone)
    {
        WSASetLastError(nError);
        return false;
    }
    bRead = bReadReady;
    bWrite = bWriteReady;
    bError = bErrorReady;
    bWoken = IsWakeSet(nWake);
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
        u_long nNonBlocking = nMode == STREAM_MODE_NONBLOCKING ? 1 : 0;
        if (ioctlsocket(ToSocket(m_nDescriptor), FIONBIO, &nNonBlocking) != 0)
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
