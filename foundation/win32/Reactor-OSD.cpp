// The reactor's wait on Windows: select over the watched sockets plus a
// datagram socket on 127.0.0.1 connected to itself, to which a wake sends one
// byte. select leaves the sockets' blocking mode alone, which WSAEventSelect
// would not: the connections' writer sets the mode of the sockets it writes.
// A wait watches the copy that PrepareWait took, so a change of the watched
// sockets needs a wake to count.

#include <winsock2.h>

#include <climits>
#include <cstddef>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Reactor-OSD.h"

using NmError::CmSystemError;

namespace NmReactor
{
namespace NmReactorOSD
{

namespace
{

// More than WinSock's default of 64 sockets in one select.
const u_int MAX_WATCHED_SOCKETS = 1024;

// An fd_set with room for the watched sockets and the wake: select reads as
// many entries as the count says, so it takes this in place of an fd_set.
struct CmSocketSet
{
    u_int nCount;
    SOCKET aSockets[MAX_WATCHED_SOCKETS + 1];
};
static_assert(offsetof(CmSocketSet, nCount) == offsetof(fd_set, fd_count), "laid out as an fd_set");
static_assert(offsetof(CmSocketSet, aSockets) == offsetof(fd_set, fd_array), "laid out as an fd_set");

struct CmWatched
{
    SOCKET nSocket;
    void* pKey;
};

struct CmSelectPoller
{
    SOCKET nWake;
    std::vector<CmWatched> vecWatched;  // under the reactor's lock
    std::vector<CmWatched> vecWaiting;  // the reactor thread's: what its wait watches
    CmSocketSet readSet;
};

CmSelectPoller* PollerOf(void* pNative)
{
    return static_cast<CmSelectPoller*>(pNative);
}

fd_set* AsFdSet(CmSocketSet& set)
{
    return reinterpret_cast<fd_set*>(&set);
}

bool Contains(const CmSocketSet& set, SOCKET nSocket)
{
    for (u_int i = 0; i < set.nCount; ++i)
    {
        if (set.aSockets[i] == nSocket)
            return true;
    }
    return false;
}

timeval* ToTimeval(int64_t llTimeoutMs, timeval& limit)
{
    if (llTimeoutMs < 0)
        return nullptr;
    const int64_t llSeconds = llTimeoutMs / 1000;
    limit.tv_sec = llSeconds > LONG_MAX ? LONG_MAX : static_cast<long>(llSeconds);
    limit.tv_usec = static_cast<long>(llTimeoutMs % 1000) * 1000;
    return &limit;
}

// The wake socket: bound to a free port of the loopback address and connected
// to itself, non-blocking so that neither a wake nor the drain ever waits.
SOCKET CreateWakeSocket()
{
    SOCKET nSocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (nSocket == INVALID_SOCKET)
        return INVALID_SOCKET;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int nLength = sizeof(address);
    u_long nNonBlocking = 1;
    if (bind(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nLength) != 0 ||
        connect(nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ioctlsocket(nSocket, FIONBIO, &nNonBlocking) != 0)
    {
        const int nError = WSAGetLastError();
        closesocket(nSocket);
        WSASetLastError(nError);
        return INVALID_SOCKET;
    }
    return nSocket;
}

void DrainWake(SOCKET nWake)
{
    char buffer[64];
    while (recv(nWake, buffer, sizeof(buffer), 0) > 0)
    {
    }
}

// After a select that failed (a socket closed by its owner before it was
// unwatched, for example): each socket is looked at alone, and one that is
// ready or fails is reported, so that its client reads and learns. When none
// shows anything, the wait is spent on the wake alone, so as not to spin.
void LookOneByOne(CmSelectPoller* pPoller, int64_t llTimeoutMs, std::vector<void*>& vecReady)
{
    bool bReported = false;
    for (const CmWatched& watched : pPoller->vecWaiting)
    {
        fd_set readSet;
        fd_set errorSet;
        FD_ZERO(&readSet);
        FD_ZERO(&errorSet);
        FD_SET(watched.nSocket, &readSet);
        FD_SET(watched.nSocket, &errorSet);
        timeval none = {0, 0};
        if (select(0, &readSet, nullptr, &errorSet, &none) != 0)
        {
            vecReady.push_back(watched.pKey);
            bReported = true;
        }
    }
    if (!bReported)
    {
        fd_set wakeSet;
        FD_ZERO(&wakeSet);
        FD_SET(pPoller->nWake, &wakeSet);
        timeval limit;
        select(0, &wakeSet, nullptr, nullptr, ToTimeval(llTimeoutMs, limit));
    }
    DrainWake(pPoller->nWake);
}

// The wake socket needs the socket library. The reactor starts it once and
// leaves it started for the rest of the process. Its thread ends and starts
// again as registrations come and go, so a cleanup there would run at the
// same moment as other threads start and clean up the library for their
// connections; under Wine a connection opened then was found closed already,
// as every socket of the process is once the library's count of users
// reaches zero. Called under the reactor's lock, where pollers are made.
void StartSocketLibrary()
{
    static bool bStarted = false;
    if (bStarted)
        return;
    WSADATA data;
    const int nStarted = WSAStartup(MAKEWORD(1, 1), &data);
    if (nStarted != 0)
        throw CmSystemError(CM_ORIGIN, "Error initializing windows sockets!", nStarted);
    bStarted = true;
}

}  // namespace

// Nothing at exit: see the declaration.
void CallAtExit(void (* /*pfnAtExit*/)()) {}

// A timed wait lasts whole ticks of the system timer (about 15 ms), which
// would hold each packet up to twice that: batches come as they come.
int64_t BatchGatherMs()
{
    return 0;
}

CmReactorPoller::CmReactorPoller()
    : m_pNative(nullptr)
{
    StartSocketLibrary();
    const SOCKET nWake = CreateWakeSocket();
    if (nWake == INVALID_SOCKET)
    {
        throw CmSystemError(CM_ORIGIN, "Error creating the reactor's wake!", WSAGetLastError());
    }
    CmSelectPoller* pPoller = new CmSelectPoller;
    pPoller->nWake = nWake;
    pPoller->vecWatched.reserve(64);
    pPoller->vecWaiting.reserve(64);
    m_pNative = pPoller;
}

CmReactorPoller::~CmReactorPoller()
{
    CmSelectPoller* pPoller = PollerOf(m_pNative);
    closesocket(pPoller->nWake);
    delete pPoller;
}

bool CmReactorPoller::Watch(NmSocket::SocketDescriptor nSocket, void* pKey)
{
    CmSelectPoller* pPoller = PollerOf(m_pNative);
    const SOCKET nWinSocket = static_cast<SOCKET>(nSocket);
    if (pPoller->vecWatched.size() >= MAX_WATCHED_SOCKETS)
    {
        throw CmSystemError(CM_ORIGIN, "Error watching socket: too many sockets!", WSAEMFILE);
    }
    // Refused here rather than failing every select later.
    int nType = 0;
    int nLength = sizeof(nType);
    if (getsockopt(nWinSocket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&nType), &nLength) != 0)
    {
        throw CmSystemError(CM_ORIGIN, "Error watching socket!", WSAGetLastError());
    }
    pPoller->vecWatched.push_back(CmWatched{nWinSocket, pKey});
    return true;
}

bool CmReactorPoller::Unwatch(NmSocket::SocketDescriptor nSocket, void* pKey)
{
    std::vector<CmWatched>& vecWatched = PollerOf(m_pNative)->vecWatched;
    for (size_t i = 0; i < vecWatched.size(); ++i)
    {
        if (vecWatched[i].nSocket == static_cast<SOCKET>(nSocket) && vecWatched[i].pKey == pKey)
        {
            vecWatched[i] = vecWatched.back();
            vecWatched.pop_back();
            return true;
        }
    }
    return false;
}

void CmReactorPoller::Wake()
{
    // A wake that finds the socket's buffer full is there already.
    const char nByte = 0;
    send(PollerOf(m_pNative)->nWake, &nByte, 1, 0);
}

void CmReactorPoller::PrepareWait()
{
    CmSelectPoller* pPoller = PollerOf(m_pNative);
    pPoller->vecWaiting = pPoller->vecWatched;
}

void CmReactorPoller::Wait(int64_t llTimeoutMs, std::vector<void*>& vecReady)
{
    CmSelectPoller* pPoller = PollerOf(m_pNative);
    CmSocketSet& readSet = pPoller->readSet;
    readSet.nCount = 0;
    readSet.aSockets[readSet.nCount++] = pPoller->nWake;
    // The read set alone: it reports a connection's data, its close and its
    // reset, which is all a client reads for. A socket in the except set as
    // well, in a select with a time-out, brings Wine's server down when the
    // connection is reset between its looks at the two sets (an assertion in
    // the server, and every process under it hangs).
    for (const CmWatched& watched : pPoller->vecWaiting)
    {
        readSet.aSockets[readSet.nCount++] = watched.nSocket;
    }
    timeval limit;
    // The first argument is ignored by WinSock.
    const int nReady = select(0, AsFdSet(readSet), nullptr, nullptr, ToTimeval(llTimeoutMs, limit));
    if (nReady == SOCKET_ERROR)
    {
        LookOneByOne(pPoller, llTimeoutMs, vecReady);
        return;
    }
    if (nReady == 0)
        return;
    if (Contains(readSet, pPoller->nWake))
        DrainWake(pPoller->nWake);
    for (const CmWatched& watched : pPoller->vecWaiting)
    {
        if (Contains(readSet, watched.nSocket))
        {
            vecReady.push_back(watched.pKey);
        }
    }
}

}  // namespace NmReactorOSD
}  // namespace NmReactor
