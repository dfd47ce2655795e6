#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Event.h"

// An event is a flag under a mutex with a condition variable for Wait. A
// WaitAny registers a waiter of its own with both events; Set wakes the
// waiters registered with it besides the event's own. The waiter then takes
// the first set event under that event's lock, so only the event it reports
// is consumed. Lock order: an event's lock, then a waiter's lock.
//
// Time-outs run on CLOCK_MONOTONIC, so setting the system clock does not
// stretch or cut them.
//
// A wait creates nothing: Wait uses the event's own condition, and WaitAny
// the waiter of the calling thread, made once per thread. A thread is in one
// wait at a time, so its waiter is never registered twice.

namespace NmThread
{

namespace
{

int InitMonotonicCondition(pthread_cond_t* pCondition);

// The locks of events and waiters are held only for a few instructions, so
// a thread that finds one taken spins briefly instead of sleeping: a woken
// waiter meets the lock of the Set that woke it.
int InitShortLock(pthread_mutex_t* pLock)
{
    pthread_mutexattr_t attributes;
    int nResult = pthread_mutexattr_init(&attributes);
    if (nResult != 0)
        return nResult;
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    nResult = pthread_mutex_init(pLock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return nResult;
}

struct CmAnyWaiter
{
    pthread_mutex_t lock;
    pthread_cond_t wake;
    bool bWoken;  // guarded by lock
    bool bReady;  // lock and wake were made
    // Sets that have let go of the event's lock but not yet signalled wake;
    // the waiter does not leave WaitAny before they have.
    std::atomic<int> nSignalsUnderWay{0};

    CmAnyWaiter()
        : bWoken(false),
          bReady(false)
    {
        if (InitShortLock(&lock) != 0)
            return;
        if (InitMonotonicCondition(&wake) != 0)
        {
            pthread_mutex_destroy(&lock);
            return;
        }
        bReady = true;
    }
    ~CmAnyWaiter()
    {
        if (!bReady)
            return;
        pthread_cond_destroy(&wake);
        pthread_mutex_destroy(&lock);
    }
    CmAnyWaiter(const CmAnyWaiter&) = delete;
    CmAnyWaiter& operator=(const CmAnyWaiter&) = delete;
};

// The calling thread's waiter for WaitAny.
CmAnyWaiter& ThreadWaiter()
{
    thread_local CmAnyWaiter waiter;
    return waiter;
}

struct CmEventState
{
    pthread_mutex_t lock;
    pthread_cond_t changed;
    const bool bManualReset;
    bool bSet;                             // guarded by lock
    std::vector<CmAnyWaiter*> anyWaiters;  // guarded by lock
    // Sets that have let go of the lock but not yet signalled changed; the
    // event is not destroyed before they have.
    std::atomic<int> nSignalsUnderWay{0};

    explicit CmEventState(bool bManual, bool bInitiallySet)
        : bManualReset(bManual),
          bSet(bInitiallySet)
    {
    }
};

CmEventState* StateOf(void* pNative)
{
    return static_cast<CmEventState*>(pNative);
}

int InitMonotonicCondition(pthread_cond_t* pCondition)
{
    pthread_condattr_t attributes;
    int nResult = pthread_condattr_init(&attributes);
    if (nResult != 0)
        return nResult;
    nResult = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (nResult == 0)
        nResult = pthread_cond_init(pCondition, &attributes);
    pthread_condattr_destroy(&attributes);
    return nResult;
}

// The monotonic instant nTimeoutMs from now.
timespec DeadlineAfter(uint32_t nTimeoutMs)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(nTimeoutMs / 1000);
    deadline.tv_nsec += static_cast<long>(nTimeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

// Waits on the condition until signalled or the deadline (none for an
// infinite wait); false once the deadline has passed.
bool WaitUntil(pthread_cond_t* pCondition, pthread_mutex_t* pLock, bool bInfinite, const timespec& deadline)
{
    if (bInfinite)
    {
        pthread_cond_wait(pCondition, pLock);
        return true;
    }
    return pthread_cond_timedwait(pCondition, pLock, &deadline) != ETIMEDOUT;
}

// Takes the event if it is set, resetting an auto-reset one. Call under the
// event's lock.
bool ConsumeLocked(CmEventState* pState)
{
    if (!pState->bSet)
        return false;
    if (!pState->bManualReset)
        pState->bSet = false;
    return true;
}

// Takes the event if it is set; otherwise registers the waiter with it, when
// one is given, in the same hold of the lock so that no Set falls between.
bool ConsumeOrRegister(CmEventState* pState, CmAnyWaiter* pWaiter)
{
    pthread_mutex_lock(&pState->lock);
    const bool bTaken = ConsumeLocked(pState);
    if (!bTaken && pWaiter != nullptr)
        pState->anyWaiters.push_back(pWaiter);
    pthread_mutex_unlock(&pState->lock);
    return bTaken;
}

void Unregister(CmEventState* pState, CmAnyWaiter* pWaiter)
{
    pthread_mutex_lock(&pState->lock);
    std::vector<CmAnyWaiter*>& waiters = pState->anyWaiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), pWaiter), waiters.end());
    pthread_mutex_unlock(&pState->lock);
}

}  // namespace

CmEvent::CmEvent(bool bManualReset, bool bInitiallySet)
    : m_pNative(nullptr)
{
    CmEventState* pState = new CmEventState(bManualReset, bInitiallySet);
    int nResult = InitShortLock(&pState->lock);
    if (nResult == 0)
    {
        nResult = InitMonotonicCondition(&pState->changed);
        if (nResult != 0)
            pthread_mutex_destroy(&pState->lock);
    }
    if (nResult != 0)
    {
        delete pState;
        throw NmError::CmSystemError(CM_ORIGIN, "Error creating event!", nResult);
    }
    m_pNative = pState;
}

CmEvent::~CmEvent()
{
    CmEventState* pState = StateOf(m_pNative);
    // A waiter that Set woke may destroy the event while that Set is still
    // about to signal the condition.
    while (pState->nSignalsUnderWay.load() != 0)
        sched_yield();
    pthread_cond_destroy(&pState->changed);
    pthread_mutex_destroy(&pState->lock);
    delete pState;
}

void CmEvent::Set()
{
    CmEventState* pState = StateOf(m_pNative);
    // The waiters are signalled once the event's lock is free again: a woken
    // waiter takes that lock at once (to unregister, or as the condition's
    // mutex), and would otherwise wake only to sleep on it.
    const size_t MAX_DEFERRED = 4;
    CmAnyWaiter* deferred[MAX_DEFERRED];
    size_t nDeferred = 0;
    pthread_mutex_lock(&pState->lock);
    pState->bSet = true;
    pState->nSignalsUnderWay.fetch_add(1);
    for (CmAnyWaiter* pWaiter : pState->anyWaiters)
    {
        pthread_mutex_lock(&pWaiter->lock);
        pWaiter->bWoken = true;
        pthread_mutex_unlock(&pWaiter->lock);
        if (nDeferred < MAX_DEFERRED)
        {
            pWaiter->nSignalsUnderWay.fetch_add(1);
            deferred[nDeferred++] = pWaiter;
        }
        else
        {
            pthread_cond_signal(&pWaiter->wake);
        }
    }
    pthread_mutex_unlock(&pState->lock);
    // A waiter of Wait either saw the flag under the lock or sleeps on the
    // condition already, so signalling after the unlock loses no wake.
    if (pState->bManualReset)
        pthread_cond_broadcast(&pState->changed);
    else
        pthread_cond_signal(&pState->changed);
    pState->nSignalsUnderWay.fetch_sub(1);
    for (size_t i = 0; i < nDeferred; ++i)
    {
        pthread_cond_signal(&deferred[i]->wake);
        deferred[i]->nSignalsUnderWay.fetch_sub(1);
    }
}

void CmEvent::Reset()
{
    CmEventState* pState = StateOf(m_pNative);
    pthread_mutex_lock(&pState->lock);
    pState->bSet = false;
    pthread_mutex_unlock(&pState->lock);
}

bool CmEvent::Wait(uint32_t nTimeoutMs)
{
    CmEventState* pState = StateOf(m_pNative);
    const bool bInfinite = nTimeoutMs == INFINITE_WAIT;
    const timespec deadline = DeadlineAfter(bInfinite ? 0 : nTimeoutMs);
    pthread_mutex_lock(&pState->lock);
    bool bInTime = true;
    while (!pState->bSet && bInTime)
        bInTime = WaitUntil(&pState->changed, &pState->lock, bInfinite, deadline);
    const bool bTaken = ConsumeLocked(pState);
    pthread_mutex_unlock(&pState->lock);
    return bTaken;
}

int CmEvent::WaitAny(CmEvent& a, CmEvent& b, uint32_t nTimeoutMs)
{
    if (&a == &b)
        return a.Wait(nTimeoutMs) ? 0 : -1;
    CmEventState* pA = StateOf(a.m_pNative);
    CmEventState* pB = StateOf(b.m_pNative);
    const bool bInfinite = nTimeoutMs == INFINITE_WAIT;
    const timespec deadline = DeadlineAfter(bInfinite ? 0 : nTimeoutMs);

    CmAnyWaiter& waiter = ThreadWaiter();
    if (!waiter.bReady)
        throw NmError::CmSystemError(CM_ORIGIN, "Error waiting for events!", ENOMEM);
    waiter.bWoken = false;  // no event holds it between waits

    int nResult = -1;
    for (;;)
    {
        if (ConsumeOrRegister(pA, &waiter))
        {
            nResult = 0;
            break;
        }
        if (ConsumeOrRegister(pB, &waiter))
        {
            Unregister(pA, &waiter);
            nResult = 1;
            break;
        }
        bool bInTime = true;
        pthread_mutex_lock(&waiter.lock);
        while (!waiter.bWoken && bInTime)
            bInTime = WaitUntil(&waiter.wake, &waiter.lock, bInfinite, deadline);
        waiter.bWoken = false;
        pthread_mutex_unlock(&waiter.lock);
        // Once unregistered no Set touches the waiter any more.
        Unregister(pA, &waiter);
        Unregister(pB, &waiter);
        if (!bInTime)
        {
            // A last look, for a Set that came with the deadline.
            if (ConsumeOrRegister(pA, nullptr))
                nResult = 0;
            else if (ConsumeOrRegister(pB, nullptr))
                nResult = 1;
            break;
        }
    }

    // A Set that woke this waiter may still be about to signal it; its
    // condition must outlive that.
    while (waiter.nSignalsUnderWay.load() != 0)
        sched_yield();
    return nResult;
}

void* CmEvent::GetNativeHandle()
{
    return nullptr;
}

}  // namespace NmThread
