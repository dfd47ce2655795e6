#pragma once
// One thread per process that waits for every registered socket at once, and
// for the deadlines its clients set, and calls the client whose socket became
// readable or whose deadline came. The connections and the players of a
// process share it: a hundred live streams then cost one wake per batch of
// packets instead of two thread wakes per packet.
//
// The thread starts with the first registration and ends when the last one
// is removed, so that no thread of ours runs once nothing is registered.
// Callbacks run on that thread, one at a time. A callback must not block for
// long (every other client waits for it) and must not wait for another
// thread that may be waiting for a callback to end.
//
// On Linux the thread waits in epoll with an eventfd for wakes; on Windows in
// select with a loopback datagram socket for wakes, which leaves the watched
// sockets' blocking mode alone.

#include <atomic>
#include <cstdint>

#include "foundation/Socket.h"

namespace NmReactor
{

// Milliseconds of the clock that deadlines are given in: the system clock
// (NmClock::SystemClock).
int64_t Now();

// Within a callback: Now() as read when the batch's wait ended, which every
// callback of the batch shares instead of reading the clock again; a batch is
// the work of one turn, so it is behind the clock by that turn's work at
// most. Elsewhere Now(). For marks that a few milliseconds cannot change
// (when a connection last heard from its server), not for pacing.
int64_t BatchNow();

class ImReactorClient
{
public:
    virtual ~ImReactorClient() {}
    // The watched socket is readable, or its peer closed it, or it failed: one
    // read does not block. Level-triggered: called again while it stays so.
    virtual void OnReadable() {}
    // The client's deadline has come; it is cleared before the call.
    virtual void OnDeadline() {}
    // Before the callbacks of a batch of several ready sockets, the reactor
    // asks each of their clients, stage after stage, to prefetch (see
    // NmPrefetch) what its OnReadable is going to touch, so that the batch
    // waits for the memory of all its clients at once rather than for each
    // client's objects one after another. At stage nStage a client prefetches
    // the objects it reaches through what it prefetched at the stage before,
    // and returns whether it has a next stage. Runs on the reactor thread with
    // the protection of a callback; it may read only what its OnReadable
    // reads there without a lock, and must change nothing.
    virtual bool Prefetch(int /*nStage*/) { return false; }
};

struct CmReactorEntry;

// One client's registration with the process's reactor. Its owner creates,
// uses and destroys it; SetDeadline may be called from any thread, but not
// while another removes the registration, except from the client's own
// callback, which a removal waits for.
class CmReactorRegistration
{
public:
    // Watches nSocket (INVALID_SOCKET_DESCRIPTOR: deadlines only) for pClient,
    // which must outlive the registration. Starts the reactor thread when it
    // is not running. Raises NmError::CmSystemError when the thread cannot be
    // started or the socket cannot be watched.
    CmReactorRegistration(NmSocket::SocketDescriptor nSocket, ImReactorClient* pClient);
    // Removes the registration.
    ~CmReactorRegistration();
    CmReactorRegistration(const CmReactorRegistration&) = delete;
    CmReactorRegistration& operator=(const CmReactorRegistration&) = delete;

    // llAtMs on Now()'s clock; -1 clears it. A deadline that has passed
    // already comes at once. Setting one from another thread wakes the
    // reactor only when it is earlier than what the reactor waits for; moving
    // it later takes no lock. Not at once with Remove or the destructor on
    // another thread, but within a callback of this client.
    void SetDeadline(int64_t llAtMs);
    // Ends the registration; calling it again does nothing. When it returns,
    // no callback of this client runs or is to come, with one exception: on
    // the reactor thread (from within any client's callback) it does not wait,
    // and a running callback of this same client ends after it returns.
    void Remove();

    // True on the reactor thread, that is within a callback.
    static bool IsReactorThread();

private:
    // Null once removed; read without the reactor's lock by SetDeadline.
    std::atomic<CmReactorEntry*> m_pEntry;
    // The entry's deadline, where the reactor keeps it: SetDeadline moves it
    // later without looking at the entry.
    std::atomic<int64_t>* m_pllDeadlineMs;
};

}  // namespace NmReactor
