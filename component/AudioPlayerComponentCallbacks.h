#ifndef QUORVEL_COMPONENT_AUDIOPLAYERCOMPONENTCALLBACKS_H
#define QUORVEL_COMPONENT_AUDIOPLAYERCOMPONENTCALLBACKS_H

#include "foundation/Event.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace NmAudioPlayerComponent
{

// Event codes that the component posts.
enum
{
    COMPONENT_EVENT_CONNECTION_SUCCEEDED = 1,  // OnConnectionAttemptCompleted(true)
    COMPONENT_EVENT_CONNECTION_FAILED = 2,     // OnConnectionAttemptCompleted(false)
    COMPONENT_EVENT_CONNECTION_LOST = 3        // OnConnectionLost()
};

// The component's event interface and its delivery.
//
// The component posts events from the connection's threads. A threaded
// instance hands each event to one long-lived delivery thread through a short
// queue: events are dispatched in the order posted, one at a time, and a
// posting thread only ever waits for the queue lock, never for host code. A
// host handler may therefore call back into the component (and join the very
// threads that posted) without a deadlock. A non-threaded instance dispatches
// on the posting thread, which suits tools and tests.
//
// Events belong to the connection that raised them. When the host closes its
// connection or starts another one, the component calls BeginConnection once
// the old connection's threads have stopped: the old connection's events that
// still wait are dropped, and an event of it that is being dispatched at that
// moment is recognisable as superseded (IsDispatchingSuperseded) by a
// subclass that hands it on to the host later.
//
// Nothing is dropped for lack of room. While an attempt-failed event waits,
// further failed attempts of the same connection fold into it (the host
// learns that attempts fail, not how many); a succeeded or lost event is
// always queued. The queue stays short: an event other than a failed attempt
// needs a connection that was established.
//
// A subclass receives the events through the two abstract operations, on the
// delivery thread. Because the delivery thread calls into the subclass, every
// subclass must call StopDelivery() in its own destructor.
class CmAudioPlayerComponentCallbacks : public NmThread::CmThread
{
public:
    explicit CmAudioPlayerComponentCallbacks(bool bThreaded);
    ~CmAudioPlayerComponentCallbacks() override;

    CmAudioPlayerComponentCallbacks(const CmAudioPlayerComponentCallbacks&) = delete;
    CmAudioPlayerComponentCallbacks& operator=(const CmAudioPlayerComponentCallbacks&) = delete;

    bool NotifyConnectionAttemptCompleted(bool bConnectionSuccessful);
    bool NotifyConnectionLost();

    // Queues (threaded) or dispatches (not threaded) one event of the current
    // connection. True when it is queued or folded into a waiting failed
    // attempt; false when it is dropped: unknown code, delivery stopped, or
    // the delivery thread could not be started.
    bool PostEvent(int nCode);

    // The host has closed the current connection, or replaced it: drops the
    // events of it that still wait; later posts belong to the next
    // connection. Called by the component after the old connection's threads
    // have stopped, on the host's thread. Returns the new connection's number.
    uint32_t BeginConnection();
    // The number of the current connection.
    uint32_t GetConnectionNumber() const;

    // Ends delivery: events not yet begun are dropped, the one being
    // dispatched runs to its end, the delivery thread is joined. Later posts
    // report false. Must not be called from within a handler.
    void StopDelivery();

    bool IsThreaded() const { return m_bThreaded; }
    bool IsStopRequested() const;
    // Events waiting to be dispatched.
    size_t GetPendingCount() const;

    virtual void OnConnectionAttemptCompleted(bool bConnectionSuccessful) = 0;
    virtual void OnConnectionLost() = 0;

protected:
    // The delivery thread: dispatches queued events until told to stop.
    bool ThreadFunction(void* pArgument) override;

    // Tells the delivery thread to end once the event it is dispatching (if
    // any) has returned and drops the events still queued; does not wait. A
    // subclass whose owner must wait in a special way (for example while
    // servicing calls that the handler is waiting for) calls this, waits for
    // OnThreadStop, then calls StopDelivery() to join.
    void RequestStop();

    // Calls the operation that the code stands for; false for an unknown code.
    bool DispatchEvent(int nCode);

    // While an event is being dispatched: the number of the connection that
    // raised it (on the delivery thread, or the posting thread when not
    // threaded).
    uint32_t GetDispatchingConnection() const;
    // Whether the event being dispatched belongs to a connection that the
    // host has closed or replaced since it was posted.
    bool IsDispatchingSuperseded() const;

    // Runs at the end of BeginConnection, on its thread, with the new number.
    virtual void OnConnectionBegun(uint32_t nConnection);

private:
    struct SmPendingEvent
    {
        int nCode;
        uint32_t nConnection;
    };

    // The delivery lock guards everything below but m_bThreaded and the
    // wake event; it is never held while a handler runs on the delivery
    // thread.
    mutable NmThread::CmCriticalSection m_csDelivery;
    const bool m_bThreaded;
    std::deque<SmPendingEvent> m_queEvents;
    bool m_bDeliveryStarted;
    bool m_bStopRequested;
    uint32_t m_nConnection;
    // Written before each dispatch, read by the subclass during it.
    std::atomic<uint32_t> m_nDispatchingConnection;
    NmThread::CmEvent m_evWake;  // auto-reset; set on each post and on stop
};

}  // namespace NmAudioPlayerComponent

#endif
