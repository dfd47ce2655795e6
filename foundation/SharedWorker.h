#pragma once
// One thread that serves many clients in turns: each client has a deadline
// for its next turn, and anyone may ask for one at once. It stands in for a
// thread per client that would sleep nearly all the time (a connection's
// watch, its request writer): a hundred players then cost one thread that
// wakes when one of them has something to do.
//
// The thread starts with the first registration and ends when the last one
// is removed, so that no thread of ours runs once nothing is registered.
// Turns run one at a time, so a turn must not block for long (every other
// client waits for it) and must not wait for a thread that may be waiting
// for a turn of this worker to end.

#include <cstdint>

namespace NmSharedWorker
{

// Milliseconds of the steady clock that turns are scheduled on.
int64_t Now();

class ImWorkerClient
{
public:
    virtual ~ImWorkerClient() {}
    // The client's turn: its deadline has come or a turn was asked for.
    // Returns when the next turn is due, on Now()'s clock (-1: only when
    // asked for). A turn asked for while this one runs comes at once after.
    virtual int64_t OnTurn() = 0;
};

struct CmWorkerState;
struct CmWorkerEntry;

// One worker thread with its clients. Instances live as long as the process
// (a thread of theirs may still run while static destructors do).
class CmSharedWorker
{
public:
    CmSharedWorker();
    CmSharedWorker(const CmSharedWorker&) = delete;
    CmSharedWorker& operator=(const CmSharedWorker&) = delete;

    // True on this worker's thread, that is within one of its turns.
    bool IsWorkerThread();
    // The number of registered clients.
    int GetClientCount();

private:
    friend class CmWorkerRegistration;
    CmWorkerState* m_pState;  // never freed
};

// A client's registration with a worker. Its owner creates, uses and
// destroys it; Wake may be called from any thread.
class CmWorkerRegistration
{
public:
    // Not registered yet; pClient must outlive every registration.
    CmWorkerRegistration(CmSharedWorker& worker, ImWorkerClient* pClient);
    // Removes the registration.
    ~CmWorkerRegistration();
    CmWorkerRegistration(const CmWorkerRegistration&) = delete;
    CmWorkerRegistration& operator=(const CmWorkerRegistration&) = delete;

    // Registers the client with its first turn at llFirstTurnMs (on Now()'s
    // clock; -1: only when asked for); a registered client stays registered.
    // Starts the worker's thread when it is not running. Raises
    // NmError::CmSystemError when the thread cannot be started.
    void Register(int64_t llFirstTurnMs);
    // Asks for a turn at once; nothing while not registered.
    void Wake();
    // Ends the registration; calling it again does nothing. When it returns,
    // no turn of this client runs or is to come, except on the worker's own
    // thread (within a turn), where it does not wait and a running turn of
    // this same client ends after it returns.
    void Remove();
    bool IsRegistered();

private:
    CmSharedWorker& m_worker;
    ImWorkerClient* m_pClient;
    CmWorkerEntry* m_pEntry;  // null while not registered; under the worker's lock
};

}  // namespace NmSharedWorker
