#pragma once

// The reactor's wait for its sockets, whose system calls differ between
// platforms. Implemented once per platform (posix/Reactor-OSD.cpp: epoll with
// an eventfd; win32/Reactor-OSD.cpp: select with a loopback datagram socket);
// used only by Reactor.cpp.
//
// CallAtExit is called once, when the reactor's state is made. Watch,
// Unwatch, Wake and PrepareWait are called with the reactor's lock
// held; Wait is called by the reactor thread alone, without it. The keys are
// the reactor's entries: a key that Wait reports may belong to a socket that
// was unwatched during the wait, and the reactor keeps its entry until it has
// looked at the batch.

#include <cstdint>
#include <vector>

#include "foundation/Socket.h"

namespace NmReactor
{
namespace NmReactorOSD
{

// Has pfnAtExit called when the process ends normally, where a wait for a
// thread that is ending is safe then: on POSIX at exit; on Windows never, as
// the exit code of a DLL runs under the loader lock, which a thread needs to
// end. The reactor joins its ended thread there, so that none is left unjoined.
void CallAtExit(void (*pfnAtExit)());

// While sockets become readable in close succession, the reactor takes what
// they received in batches this many milliseconds apart at most, instead of
// waking for each one; 0 takes every batch as it comes. Worth it only where
// a timed wait is as precise as a millisecond or so.
int64_t BatchGatherMs();

class CmReactorPoller
{
public:
    // Raises NmError::CmSystemError when the system cannot give what the wait
    // needs (the poll set, the wake, the socket library).
    CmReactorPoller();
    ~CmReactorPoller();
    CmReactorPoller(const CmReactorPoller&) = delete;
    CmReactorPoller& operator=(const CmReactorPoller&) = delete;

    // Starts or stops watching nSocket for readability, reported as pKey. Watch
    // raises NmError::CmSystemError when the socket cannot be watched. Both
    // return true when a wait already under way does not see the change, so
    // that the reactor must be woken for it.
    bool Watch(NmSocket::SocketDescriptor nSocket, void* pKey);
    bool Unwatch(NmSocket::SocketDescriptor nSocket, void* pKey);

    // Ends the current or the next Wait at once.
    void Wake();

    // Takes the watched sockets for the next Wait.
    void PrepareWait();
    // Waits up to llTimeoutMs (< 0: without a limit) until a watched socket is
    // readable, has failed or was closed by its peer, or the poller is woken;
    // appends the keys of all the sockets ready then to vecReady, each once,
    // and consumes the wake.
    void Wait(int64_t llTimeoutMs, std::vector<void*>& vecReady);

private:
    // The platform's state: the epoll and eventfd descriptors on Linux; the
    // wake socket, the watched sockets and the select sets on Windows.
    void* m_pNative;
};

}  // namespace NmReactorOSD
}  // namespace NmReactor
