// The reactor's wait on Linux: a level-triggered epoll set of the watched
// sockets plus an eventfd for wakes. epoll_ctl may change the set while
// another thread waits in it, so watching needs no wake.

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <climits>
#include <cstdlib>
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

// The events the first wait takes room for. A wait that fills the room may
// have left sockets ready: the room grows, and the same batch takes the rest.
const size_t FIRST_EVENTS_PER_WAIT = 64;

struct CmEpollPoller
{
    int nEpoll;
    int nWake;
    std::vector<epoll_event> events;
};

CmEpollPoller* PollerOf(void* pNative)
{
    return static_cast<CmEpollPoller*>(pNative);
}

}  // namespace

void CallAtExit(void (*pfnAtExit)())
{
    std::atexit(pfnAtExit);
}

// Short against a live packet (20 to 40 ms) and the render's start threshold,
// long enough that a hundred streams cost a wake every few packets of each
// instead of one per packet.
int64_t BatchGatherMs()
{
    return 10;
}

CmReactorPoller::CmReactorPoller()
    : m_pNative(nullptr)
{
    const int nEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (nEpoll < 0)
        throw CmSystemError(CM_ORIGIN, "Error creating the reactor's poll set!");
    const int nWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (nWake < 0)
    {
        const int nError = errno;
        close(nEpoll);
        throw CmSystemError(CM_ORIGIN, "Error creating the reactor's wake!", nError);
    }
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the wake is the one key that is null
    if (epoll_ctl(nEpoll, EPOLL_CTL_ADD, nWake, &event) != 0)
    {
        const int nError = errno;
        close(nWake);
        close(nEpoll);
        throw CmSystemError(CM_ORIGIN, "Error watching the reactor's wake!", nError);
    }
    CmEpollPoller* pPoller = new CmEpollPoller;
    pPoller->nEpoll = nEpoll;
    pPoller->nWake = nWake;
    pPoller->events.resize(FIRST_EVENTS_PER_WAIT);
    m_pNative = pPoller;
}

CmReactorPoller::~CmReactorPoller()
{
    CmEpollPoller* pPoller = PollerOf(m_pNative);
    close(pPoller->nWake);
    close(pPoller->nEpoll);
    delete pPoller;
}

bool CmReactorPoller::Watch(NmSocket::SocketDescriptor nSocket, void* pKey)
{
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP;
    event.data.ptr = pKey;
    if (epoll_ctl(PollerOf(m_pNative)->nEpoll, EPOLL_CTL_ADD, static_cast<int>(nSocket), &event) != 0)
    {
        throw CmSystemError(CM_ORIGIN, "Error watching socket!");
    }
    return false;
}

bool CmReactorPoller::Unwatch(NmSocket::SocketDescriptor nSocket, void* /*pKey*/)
{
    // Fails only for a socket its owner has closed already, which the set
    // dropped by itself.
    epoll_ctl(PollerOf(m_pNative)->nEpoll, EPOLL_CTL_DEL, static_cast<int>(nSocket), nullptr);
    return false;
}

void CmReactorPoller::Wake()
{
    const uint64_t nOne = 1;
    ssize_t n;
    do
    {
        n = write(PollerOf(m_pNative)->nWake, &nOne, sizeof(nOne));
    } while (n < 0 && errno == EINTR);
    // EAGAIN: the counter is at its maximum, the wake is set already.
}

void CmReactorPoller::PrepareWait() {}

namespace
{

// Appends the keys of nReady events, consuming the wake among them.
void TakeEvents(CmEpollPoller* pPoller, size_t nFirst, int nReady, std::vector<void*>& vecReady)
{
    for (int i = 0; i < nReady; ++i)
    {
        void* pKey = pPoller->events[nFirst + static_cast<size_t>(i)].data.ptr;
        if (pKey != nullptr)
        {
            vecReady.push_back(pKey);
            continue;
        }
        uint64_t nCount;
        ssize_t n;
        do
        {
            n = read(pPoller->nWake, &nCount, sizeof(nCount));
        } while (n < 0 && errno == EINTR);
    }
}

}  // namespace

void CmReactorPoller::Wait(int64_t llTimeoutMs, std::vector<void*>& vecReady)
{
    CmEpollPoller* pPoller = PollerOf(m_pNative);
    std::vector<epoll_event>& events = pPoller->events;
    const int nTimeoutMs = llTimeoutMs < 0 ? -1 : llTimeoutMs > INT_MAX ? INT_MAX : static_cast<int>(llTimeoutMs);
    const size_t nKeysBefore = vecReady.size();
    // EINTR is a wait that ended early; the reactor waits again.
    int nReady = epoll_wait(pPoller->nEpoll, events.data(), static_cast<int>(events.size()), nTimeoutMs);
    TakeEvents(pPoller, 0, nReady, vecReady);
    if (nReady < static_cast<int>(events.size()))
        return;
    // Full. Level triggering reports what is still ready again, after what was
    // not reported yet: a look without waiting, with twice the room, takes the
    // rest, and the keys reported twice are counted once.
    while (nReady == static_cast<int>(events.size()))
    {
        events.resize(2 * events.size());
        nReady = epoll_wait(pPoller->nEpoll, events.data(), static_cast<int>(events.size()), 0);
        TakeEvents(pPoller, 0, nReady, vecReady);
    }
    std::sort(vecReady.begin() + static_cast<std::ptrdiff_t>(nKeysBefore), vecReady.end());
    vecReady.erase(std::unique(vecReady.begin() + static_cast<std::ptrdiff_t>(nKeysBefore), vecReady.end()),
                   vecReady.end());
}

}  // namespace NmReactorOSD
}  // namespace NmReactor
