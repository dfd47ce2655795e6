#ifndef QUORVEL_COMPONENT_AUDIOPLAYERCOMPONENTCALLBACKS_H
#define QUORVEL_COMPONENT_AUDIOPLAYERCOMPONENTCALLBACKS_H

#include "foundation/Event.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"

#include <cstddef>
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
// A subclass receives the events through the two abstract operations, on the
// delivery thread. Because the delivery thread calls into the subclass, every
// subclass must call StopDelivery() in its own destructor.
class CmAudioPlayerComponentCallbacks : public NmThread::CmThread
{
public:
    // Events waiting beyond this many are dropped (PostEvent returns false).
    static const size_t MAX_PENDING_EVENTS = 32;

    explicit CmAudioPlayerComponentCallbacks(bool bThreaded);
    ~CmAudioPlayerComponentCallbacks() override;

    CmAudioPlayerComponentCallbacks(const CmAudioPlayerComponentCallbacks&) = delete;
    CmAudioPlayerComponentCallbacks& operator=(const CmAudioPlayerComponentCallbacks&) = delete;

    bool NotifyConnectionAttemptCompleted(bool bConnectionSuccessful);
    bool NotifyConnectionLost();

    // Queues (threaded) or dispatches (not threaded) one event. False when the
    // event is dropped: unknown code, delivery stopped, queue full, or the
    // delivery thread could not be started; a non-threaded post also reports
    // false for an unknown code.
    bool PostEvent(int nCode);

    // Ends delivery: events not yet begun are dropped, the one being
    // dispatched runs to its end, the delivery thread is joined. Later posts
    // report false. Must not be called from within a handler.
    void StopDelivery();

    bool IsThreaded() const { return m_bThreaded; }
    bool IsStopRequested() const;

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

private:
    // The delivery lock guards the queue and the two flags; it is never held
    // while a handler runs on the delivery thread.
    mutable NmThread::CmCriticalSection m_csDelivery;
    const bool m_bThreaded;
    std::deque<int> m_queEvents;
    bool m_bDeliveryStarted;
    bool m_bStopRequested;
    NmThread::CmEvent m_evWake;  // auto-reset; set on each post and on stop
};

}  // namespace NmAudioPlayerComponent

#endif
