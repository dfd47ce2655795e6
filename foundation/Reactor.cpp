#include "foundation/Reactor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Prefetch.h"
#include "foundation/Reactor-OSD.h"
#include "foundation/Thread.h"

// The process's reactor is one state under one lock: the registered entries,
// the poller, the thread and what the thread is doing. Everything below is
// guarded by CmReactorState::lock unless it says otherwise. The reactor takes
// the lock once a batch, after it has called the clients whose sockets are
// ready: those calls run without it, seeing a removal by an atomic mark, so
// that a packet costs its client no lock of ours. It releases the lock again
// to wait in the poller and to call a client whose deadline came.
//
// A removal from another thread waits for a running callback of its entry:
// the reactor marks the entry running before it looks whether it is removed,
// and the remover marks it removed before it looks whether it runs; with both
// in one order of sequentially consistent operations, either the reactor sees
// the removal and does not call, or the remover sees the call and waits for
// it to end.
//
// A deadline moved later stays queued at its earlier time (a live player
// moves its deadline with every packet); when that time comes, the reactor
// finds the entry's deadline later and queues it again there. Only a deadline
// moved earlier moves in the heap at once. Moving it later takes no lock: the
// entry's deadline is atomic (kept beside the heap, by the entry's slot), and
// while it is set the entry is queued at that time or earlier, so a later
// time needs only the deadline's exchange for it.
// Whatever takes the entry out of the heap clears its deadline first (by an
// exchange that fails when it was moved meanwhile); from then on a setter
// takes the lock. The reactor queues such entries again when they come
// first in the heap and their time comes, or falls before the end of the
// wait it is about to begin: a wait that ends when the gathering does needs
// no deadline beyond that.
//
// An entry lives until the reactor can no longer hold a pointer to it: a wait
// may report the socket of an entry removed meanwhile, so Remove only marks
// the entry and hands it to the reactor, which frees it after the batch that
// followed. The thread that ends the loop frees what is left.
//
// The thread is started and joined with the lock held, so no two threads run
// or join it at once. A loop that has ended takes the lock no more, so joining
// its thread there cannot deadlock.

namespace NmReactor
{

namespace
{

const int64_t NO_DEADLINE = -1;
const size_t NOT_QUEUED = static_cast<size_t>(-1);
// A client's prefetch is followed this many stages (and callbacks) ahead of
// its callback, and no further.
const int PREFETCH_STAGES = 5;

// The time the running batch's wait ended, on the reactor thread while it
// runs a batch; NO_DEADLINE elsewhere.
thread_local int64_t t_llBatchNowMs = NO_DEADLINE;

}  // namespace

struct CmReactorEntry
{
    NmSocket::SocketDescriptor nSocket;  // INVALID_SOCKET_DESCRIPTOR: deadlines only
    ImReactorClient* pClient;
    // On Now()'s clock, or NO_DEADLINE. Moved later without the lock, changed
    // otherwise under it. The deadline heap's, by the entry's slot.
    std::atomic<int64_t>* pllDeadlineMs;
    // Set under the lock; read without it by the reactor before each call.
    std::atomic<bool> bRemoved;
    // Taken off the heap as due and not set since: its callback is to run.
    bool bFiring;
    size_t nIndex;  // the entry's place in the registered list, while not removed
    size_t nSlot;   // its place's slot in the deadline heap (NOT_QUEUED until it has one)
};

namespace
{

struct CmQueuedDeadline
{
    int64_t llAtMs;  // the entry's deadline, or earlier
    CmReactorEntry* pEntry;
    size_t nSlot;  // the entry's
};

// The entries with a deadline, earliest first: a binary heap of the times
// they are queued at, and beside it, by each entry's slot, its place in the
// heap (so that a deadline moves or goes in O(log n)) and its deadline
// itself. The heap reads and writes these, not the entries: a live player
// sets its deadline with every packet and the heap puts it right every few
// packets, and an entry, whose memory lies apart from every other's, would
// be a cache miss at each of them. The deadlines stay where they are as the
// slots grow in number (a deque), so that a setter may hold on to its own.
struct CmDeadlineHeap
{
    std::vector<CmQueuedDeadline> nodes;
    std::vector<size_t> places;                  // by slot: the place in nodes, or NOT_QUEUED
    std::deque<std::atomic<int64_t>> deadlines;  // by slot
    std::vector<size_t> freeSlots;
};

using NmError::CmError;
using NmError::CmSystemError;
using NmReactorOSD::CmReactorPoller;

class CmReactorThread : public NmThread::CmThread
{
public:
    ~CmReactorThread() override;

protected:
    bool ThreadFunction(void* pArgument) override;
};

struct CmReactorState
{
    std::mutex lock;
    // Signalled when a callback ends while a remover waits for it.
    std::condition_variable callbackEnded;
    // Signalled when a loop ends, for the join at exit.
    std::condition_variable loopEnded;

    std::vector<CmReactorEntry*> vecEntries;  // registered, in no order
    // The entries with a deadline: a live player moves its deadline with
    // every packet, and the reactor looks for the earliest after every
    // batch, so neither may scan all entries.
    CmDeadlineHeap deadlines;
    std::vector<CmReactorEntry*> vecRemoved;  // removed, freed by the reactor
    CmReactorPoller* pPoller = nullptr;       // while a loop runs
    CmReactorThread thread;
    bool bLoopRunning = false;
    std::thread::id idReactor;  // of the running loop's thread
    // Whose callback runs (or is about to, or was about to but found the entry
    // removed); written by the reactor alone, with or without the lock.
    std::atomic<CmReactorEntry*> pRunning{nullptr};
    uint64_t nCallbacksEnded = 0;  // counted, so a remover sees its callback end
    // For pRunning's callback to end; changed under the lock, read by the
    // reactor without it.
    std::atomic<int> nRemoversWaiting{0};
    // The reactor is in its wait (or about to be) and nobody has woken it; it
    // wakes by itself at llWaitDeadlineMs (NO_DEADLINE: only when woken). Set
    // and read under the lock; the reactor clears it without the lock once its
    // wait has ended, so that a wake meanwhile costs no call.
    std::atomic<bool> bWaiting{false};
    // Counts the registrations made, and so orders each before the callbacks
    // of its client: a wait may report a socket registered while it waited,
    // and its callback runs without the lock.
    std::atomic<uint64_t> nRegistered{0};
    int64_t llWaitDeadlineMs = NO_DEADLINE;
    // The wait is the pause between two batches, on gatherEnded rather than
    // in the poller.
    bool bGathering = false;
    std::condition_variable gatherEnded;

    // The reactor thread's own, reused from batch to batch; not locked.
    std::vector<void*> vecReady;
    std::vector<CmReactorEntry*> vecDue;
    std::vector<char> vecStagesLeft;  // by place in vecReady: its client has a next prefetch stage
};

void JoinEndedThread();
int64_t EarliestDeadline(CmReactorState& state, int64_t llExactBeforeMs);

CmReactorState* NewState()
{
    CmReactorState* pState = new CmReactorState();
    NmReactorOSD::CallAtExit(&JoinEndedThread);
    return pState;
}

CmReactorState& State()
{
    // Never destroyed: a thread of ours may still use it while the process
    // runs its static destructors.
    static CmReactorState* pState = NewState();
    return *pState;
}

// The thread of the last loop is otherwise joined only by the next
// registration. A loop whose last registration has gone is about to end and
// is waited for; one that still serves registrations at exit is left alone.
void JoinEndedThread()
{
    CmReactorState& state = State();
    std::unique_lock<std::mutex> lock(state.lock);
    if (std::this_thread::get_id() == state.idReactor)
        return;
    state.loopEnded.wait(lock, [&] { return !state.bLoopRunning || !state.vecEntries.empty(); });
    if (state.bLoopRunning)
        return;
    try
    {
        state.thread.Join();
    }
    catch (const CmError&)
    {
        // Nobody is left to tell.
    }
}

// Ends the reactor's wait unless it is not waiting or has been woken already.
void WakeLocked(CmReactorState& state)
{
    if (!state.bWaiting)
        return;
    state.bWaiting = false;
    if (state.bGathering)
    {
        state.gatherEnded.notify_one();
    }
    else
    {
        state.pPoller->Wake();
    }
}

// Between two batches of sockets that keep coming readable: lets what they
// receive gather until llUntilMs, unless a deadline is due sooner or the
// reactor is woken (a registration, a removal, an earlier deadline).
void GatherUntil(CmReactorState& state, std::unique_lock<std::mutex>& lock, int64_t llUntilMs)
{
    // What is queued from llUntilMs on cannot end this wait sooner.
    const int64_t llEarliest = EarliestDeadline(state, llUntilMs);
    if (llEarliest != NO_DEADLINE && llEarliest < llUntilMs)
        llUntilMs = llEarliest;
    state.bWaiting = true;
    state.bGathering = true;
    state.llWaitDeadlineMs = llUntilMs;
    // Now() is the steady clock's milliseconds, so its times are time points
    // of that clock; a time that has passed already ends the wait at once.
    const std::chrono::steady_clock::time_point until{std::chrono::milliseconds(llUntilMs)};
    while (state.bWaiting)
    {
        if (state.gatherEnded.wait_until(lock, until) == std::cv_status::timeout)
            break;
    }
    state.bGathering = false;
    state.bWaiting = false;
}

void CallClient(ImReactorClient* pClient, bool bDeadline)
{
    try
    {
        if (bDeadline)
        {
            pClient->OnDeadline();
        }
        else
        {
            pClient->OnReadable();
        }
    }
    catch (...)
    {
        // A client's failure is the client's; the others keep their reactor.
    }
}

// Runs fnCall(pClient) for a registered entry, without the lock, unless the
// entry has been removed. While it runs the entry is the running one, so that
// a Remove of it from another thread waits; the lock is taken only to tell a
// remover that waits.
template <typename TCall> void RunAsRunning(CmReactorState& state, CmReactorEntry* pEntry, TCall fnCall)
{
    state.pRunning.store(pEntry);
    if (!pEntry->bRemoved.load())
        fnCall(pEntry->pClient);
    state.pRunning.store(nullptr);
    if (state.nRemoversWaiting.load() > 0)
    {
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.nCallbacksEnded;
        state.callbackEnded.notify_all();
    }
}

// Calls the client of a ready socket (see RunAsRunning).
void RunReadableCallback(CmReactorState& state, CmReactorEntry* pEntry)
{
    RunAsRunning(state, pEntry, [](ImReactorClient* pClient) { CallClient(pClient, false); });
}

// One stage of a client's prefetch, as a callback runs (see RunAsRunning);
// false when the client has no next stage or has been removed.
bool RunPrefetch(CmReactorState& state, CmReactorEntry* pEntry, int nStage)
{
    bool bNext = false;
    RunAsRunning(state, pEntry, [&](ImReactorClient* pClient) {
        try
        {
            bNext = pClient->Prefetch(nStage);
        }
        catch (...)
        {
            // Only a fetch missed.
        }
    });
    return bNext;
}

// The callbacks of a batch, each after the prefetch (see
// ImReactorClient::Prefetch) of the clients to come: client j's stage s runs
// PREFETCH_STAGES - s callbacks before its own, its entry and its first line
// before that. So the memory each stage asks for comes while other clients'
// callbacks run, and a stage finds in the cache what the stage before asked
// for, instead of the callback waiting for one object after another. The
// batch's first clients, which have no callbacks before them, get their
// stages at once. Entries are freed by this thread only, after the batch.
void RunReadableCallbacks(CmReactorState& state)
{
    const std::vector<void*>& ready = state.vecReady;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(ready.size());
    bool bPrefetch = n > 1;
    if (bPrefetch)
    {
        try
        {
            // Grows to the largest batch once, and stays.
            state.vecStagesLeft.assign(ready.size(), 1);
        }
        catch (const std::bad_alloc&)
        {
            bPrefetch = false;  // the batch runs as it would without
        }
    }
    const auto entry = [&](std::ptrdiff_t j) { return static_cast<CmReactorEntry*>(ready[static_cast<size_t>(j)]); };
    const std::ptrdiff_t nLead = PREFETCH_STAGES + 2;
    for (std::ptrdiff_t i = bPrefetch ? -nLead : 0; i < n; ++i)
    {
        if (bPrefetch)
        {
            if (i + nLead < n)
                NmPrefetch::Object(entry(i + nLead));
            if (i + nLead - 1 >= 0 && i + nLead - 1 < n)
                NmPrefetch::Line(entry(i + nLead - 1)->pClient);  // a removed one is not asked
            for (int nStage = 0; nStage < PREFETCH_STAGES; ++nStage)
            {
                const std::ptrdiff_t j = i + PREFETCH_STAGES - nStage;
                if (j < 0 || j >= n || !state.vecStagesLeft[static_cast<size_t>(j)])
                    continue;
                if (!RunPrefetch(state, entry(j), nStage))
                    state.vecStagesLeft[static_cast<size_t>(j)] = 0;
            }
        }
        if (i >= 0)
            RunReadableCallback(state, entry(i));
    }
}

// Calls the client whose deadline came, with the lock released, as above.
void RunDeadlineCallback(CmReactorState& state, std::unique_lock<std::mutex>& lock, CmReactorEntry* pEntry)
{
    state.pRunning.store(pEntry);
    lock.unlock();
    CallClient(pEntry->pClient, true);
    lock.lock();
    state.pRunning.store(nullptr);
    ++state.nCallbacksEnded;
    if (state.nRemoversWaiting.load() > 0)
        state.callbackEnded.notify_all();
}

void GiveSlotBack(CmDeadlineHeap& heap, size_t nSlot);

// An entry's deadline slot goes back with the entry, not at its removal: a
// callback that runs while another thread removes its entry may still be
// setting the deadline, and the slot must not be another entry's by then.
void FreeRemoved(CmReactorState& state)
{
    for (CmReactorEntry* pEntry : state.vecRemoved)
    {
        GiveSlotBack(state.deadlines, pEntry->nSlot);
        delete pEntry;
    }
    state.vecRemoved.clear();
}

// The deadline heap (see CmDeadlineHeap).
// Raises std::bad_alloc when there is no room for another slot.
size_t TakeSlot(CmDeadlineHeap& heap)
{
    if (heap.freeSlots.empty())
    {
        // Room for every slot to come back, so that giving one back never
        // allocates.
        heap.freeSlots.reserve(heap.places.size() + 1);
        heap.places.reserve(heap.places.size() + 1);
        heap.deadlines.emplace_back(NO_DEADLINE);
        heap.places.push_back(NOT_QUEUED);
        return heap.places.size() - 1;
    }
    const size_t nSlot = heap.freeSlots.back();
    heap.freeSlots.pop_back();
    return nSlot;
}

// The entry of the slot is no longer queued.
void GiveSlotBack(CmDeadlineHeap& heap, size_t nSlot)
{
    heap.freeSlots.push_back(nSlot);
}

void PlaceInHeap(CmDeadlineHeap& heap, size_t i, const CmQueuedDeadline& queued)
{
    heap.nodes[i] = queued;
    heap.places[queued.nSlot] = i;
}

void SiftUp(CmDeadlineHeap& heap, size_t i)
{
    const CmQueuedDeadline queued = heap.nodes[i];
    while (i > 0)
    {
        const size_t nParent = (i - 1) / 2;
        if (heap.nodes[nParent].llAtMs <= queued.llAtMs)
            break;
        PlaceInHeap(heap, i, heap.nodes[nParent]);
        i = nParent;
    }
    PlaceInHeap(heap, i, queued);
}

void SiftDown(CmDeadlineHeap& heap, size_t i)
{
    std::vector<CmQueuedDeadline>& nodes = heap.nodes;
    const CmQueuedDeadline queued = nodes[i];
    const size_t n = nodes.size();
    for (;;)
    {
        size_t nChild = 2 * i + 1;
        if (nChild >= n)
            break;
        if (nChild + 1 < n && nodes[nChild + 1].llAtMs < nodes[nChild].llAtMs)
            ++nChild;
        if (queued.llAtMs <= nodes[nChild].llAtMs)
            break;
        PlaceInHeap(heap, i, nodes[nChild]);
        i = nChild;
    }
    PlaceInHeap(heap, i, queued);
}

void Unqueue(CmReactorState& state, CmReactorEntry* pEntry)
{
    CmDeadlineHeap& heap = state.deadlines;
    const size_t i = heap.places[pEntry->nSlot];
    if (i == NOT_QUEUED)
        return;
    heap.places[pEntry->nSlot] = NOT_QUEUED;
    const CmQueuedDeadline last = heap.nodes.back();
    heap.nodes.pop_back();
    if (last.pEntry == pEntry)
        return;
    PlaceInHeap(heap, i, last);
    SiftUp(heap, i);
    SiftDown(heap, heap.places[last.nSlot]);
}

// Queues the entry at llAtMs (not NO_DEADLINE), unless it is queued at that
// time or earlier already.
void Queue(CmReactorState& state, CmReactorEntry* pEntry, int64_t llAtMs)
{
    CmDeadlineHeap& heap = state.deadlines;
    size_t& nPlace = heap.places[pEntry->nSlot];
    if (nPlace == NOT_QUEUED)
    {
        heap.nodes.push_back(CmQueuedDeadline{llAtMs, pEntry, pEntry->nSlot});
        nPlace = heap.nodes.size() - 1;
    }
    else if (llAtMs < heap.nodes[nPlace].llAtMs)
    {
        heap.nodes[nPlace].llAtMs = llAtMs;
    }
    else
    {
        return;
    }
    SiftUp(heap, nPlace);
}

// Takes the entries whose deadlines are due at llNowMs off the heap, earliest
// first, into vecDue. An entry queued at a time earlier than its deadline
// goes back in at its deadline, and comes out again here if that is due too.
void TakeDue(CmReactorState& state, int64_t llNowMs)
{
    CmDeadlineHeap& heap = state.deadlines;
    std::vector<CmQueuedDeadline>& nodes = heap.nodes;
    state.vecDue.clear();
    while (!nodes.empty() && nodes.front().llAtMs <= llNowMs)
    {
        CmReactorEntry* pEntry = nodes.front().pEntry;
        std::atomic<int64_t>& deadline = heap.deadlines[nodes.front().nSlot];
        int64_t llDeadline = deadline.load();
        if (llDeadline > nodes.front().llAtMs)
        {
            nodes.front().llAtMs = llDeadline;
            SiftDown(heap, 0);
            continue;
        }
        // Moved later meanwhile: looked at again.
        if (!deadline.compare_exchange_strong(llDeadline, NO_DEADLINE))
            continue;
        Unqueue(state, pEntry);
        pEntry->bFiring = true;
        state.vecDue.push_back(pEntry);
    }
}

// The time the reactor waits for: the earliest deadline, as long as the
// heap's first time is before llExactBeforeMs. An entry queued at a time
// earlier than its deadline goes back in at its deadline first, so that the
// reactor does not wake for a time that nobody waits for. From
// llExactBeforeMs on the heap's first time is taken as it is: it may come
// before the earliest deadline (a wake that finds nothing due and looks
// again), never after it. A live player's deadline moves with every packet,
// and each such move costs a sift of the heap here: looking only as far as
// the wait needs spares most of them.
int64_t EarliestDeadline(CmReactorState& state, int64_t llExactBeforeMs)
{
    CmDeadlineHeap& heap = state.deadlines;
    std::vector<CmQueuedDeadline>& nodes = heap.nodes;
    for (;;)
    {
        if (nodes.empty() || nodes.front().llAtMs >= llExactBeforeMs)
            break;
        const int64_t llDeadline = heap.deadlines[nodes.front().nSlot].load();
        if (llDeadline <= nodes.front().llAtMs)
            break;
        nodes.front().llAtMs = llDeadline;
        SiftDown(heap, 0);
    }
    return nodes.empty() ? NO_DEADLINE : nodes.front().llAtMs;
}

// An entry whose deadline was set again after it was taken as due: takes it
// off the heap (clearing its deadline) when the deadline set is due too.
bool TakeIfDue(CmReactorState& state, CmReactorEntry* pEntry, int64_t llNowMs)
{
    int64_t llDeadline = pEntry->pllDeadlineMs->load();
    for (;;)
    {
        if (llDeadline == NO_DEADLINE || llDeadline > llNowMs)
            return false;
        if (pEntry->pllDeadlineMs->compare_exchange_weak(llDeadline, NO_DEADLINE))
            break;
    }
    Unqueue(state, pEntry);
    return true;
}

void RunLoop(CmReactorState& state)
{
    std::unique_lock<std::mutex> lock(state.lock);
    state.idReactor = std::this_thread::get_id();
    CmReactorPoller* pPoller = state.pPoller;
    const int64_t llGatherMs = NmReactorOSD::BatchGatherMs();
    // The clock is read twice a batch: before the wait, for its time-out and
    // its length, and after it, for everything the batch does.
    bool bGathered = false;
    while (!state.vecEntries.empty())
    {
        const int64_t llWaitStart = Now();
        // After a pause to gather, sockets are ready and the wait ends at
        // once: its time-out matters only should they all have gone quiet
        // meanwhile, and then a wake early at a time that nobody waits for
        // any more, once, is no harm. Exact otherwise, as a quiet reactor
        // would wake for nothing again and again.
        const int64_t llEarliest =
            EarliestDeadline(state, bGathered ? llWaitStart + llGatherMs : std::numeric_limits<int64_t>::max());
        int64_t llTimeoutMs = -1;
        if (llEarliest != NO_DEADLINE)
        {
            llTimeoutMs = llEarliest - llWaitStart;
            if (llTimeoutMs < 0)
                llTimeoutMs = 0;
        }
        state.bWaiting = true;
        state.llWaitDeadlineMs = llEarliest;
        pPoller->PrepareWait();
        lock.unlock();

        state.vecReady.clear();
        pPoller->Wait(llTimeoutMs, state.vecReady);
        state.bWaiting = false;
        state.nRegistered.load(std::memory_order_acquire);
        const int64_t llBatchStart = Now();
        t_llBatchNowMs = llBatchStart;

        // Several sockets that were ready again within the gathering time of the
        // last wait will be again: this batch is followed by a pause to gather
        // the next. A single busy socket gains nothing from it (its request and
        // the answer to it would only wait), and after a longer quiet wait the
        // next batch comes as it comes.
        const bool bGather = llGatherMs > 0 && state.vecReady.size() > 1 && llBatchStart - llWaitStart < llGatherMs;
        RunReadableCallbacks(state);

        lock.lock();
        // Deadlines that come due while the callbacks of this batch run, or are
        // set by them, come in the next batch, after the sockets ready by then:
        // a deadline never runs before data that had come by its time (a live
        // player would write the silence of a stall and then the late audio
        // on top), and a client that keeps setting a passed deadline cannot
        // hold the loop here.
        const int64_t llNow = llBatchStart;
        TakeDue(state, llNow);
        for (CmReactorEntry* pEntry : state.vecDue)
        {
            // Looked at again: an earlier callback of the batch, or another
            // thread, may have removed the entry, or cleared or set its
            // deadline (which queued it again).
            if (pEntry->bRemoved)
                continue;
            if (!pEntry->bFiring && !TakeIfDue(state, pEntry, llNow))
                continue;
            pEntry->bFiring = false;
            RunDeadlineCallback(state, lock, pEntry);
        }
        FreeRemoved(state);
        t_llBatchNowMs = NO_DEADLINE;
        bGathered = bGather && !state.vecEntries.empty();
        if (bGathered)
            GatherUntil(state, lock, llBatchStart + llGatherMs);
    }
    // Decided under the lock: a registration from now on starts a new thread
    // with a poller of its own, and this one is this thread's to close.
    state.bLoopRunning = false;
    state.idReactor = std::thread::id();
    state.pPoller = nullptr;
    FreeRemoved(state);
    state.loopEnded.notify_all();
    lock.unlock();
    delete pPoller;
}

CmReactorThread::~CmReactorThread()
{
    try
    {
        Join();
    }
    catch (const CmError&)
    {
        // A destructor cannot report it.
    }
}

bool CmReactorThread::ThreadFunction(void* /*pArgument*/)
{
    RunLoop(State());
    return true;
}

}  // namespace

int64_t Now()
{
    return NmClock::SystemClock().Now();
}

int64_t BatchNow()
{
    const int64_t llBatchNow = t_llBatchNowMs;
    return llBatchNow != NO_DEADLINE ? llBatchNow : Now();
}

CmReactorRegistration::CmReactorRegistration(NmSocket::SocketDescriptor nSocket, ImReactorClient* pClient)
    : m_pEntry(nullptr),
      m_pllDeadlineMs(nullptr)
{
    CmReactorState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const bool bStart = !state.bLoopRunning;
    if (bStart)
    {
        // The previous loop, if any, has ended: its thread is leaving or gone.
        try
        {
            state.thread.Join();
        }
        catch (const CmError&)
        {
            throw CmSystemError(CM_ORIGIN, "Error joining the ended reactor thread!");
        }
        state.pPoller = new CmReactorPoller();
    }
    CmReactorEntry* pEntry = nullptr;
    bool bWake = false;
    try
    {
        pEntry = new CmReactorEntry{nSocket, pClient, nullptr, {false}, false, state.vecEntries.size(), NOT_QUEUED};
        pEntry->nSlot = TakeSlot(state.deadlines);
        pEntry->pllDeadlineMs = &state.deadlines.deadlines[pEntry->nSlot];
        // Listed first: once the socket is watched, nothing may fail, as a
        // wait under way may report its entry.
        state.vecEntries.push_back(pEntry);
        // Before the socket is watched: a wait under way may report it at once.
        state.nRegistered.fetch_add(1, std::memory_order_release);
        if (nSocket != NmSocket::INVALID_SOCKET_DESCRIPTOR)
            bWake = state.pPoller->Watch(nSocket, pEntry);
    }
    catch (...)
    {
        if (!state.vecEntries.empty() && state.vecEntries.back() == pEntry)
            state.vecEntries.pop_back();
        if (pEntry != nullptr && pEntry->nSlot != NOT_QUEUED)
            GiveSlotBack(state.deadlines, pEntry->nSlot);
        delete pEntry;
        if (bStart)
        {
            delete state.pPoller;
            state.pPoller = nullptr;
        }
        throw;
    }
    if (bStart)
    {
        try
        {
            state.thread.Run(nullptr);
        }
        catch (const CmError&)
        {
            state.vecEntries.pop_back();
            if (nSocket != NmSocket::INVALID_SOCKET_DESCRIPTOR)
                state.pPoller->Unwatch(nSocket, pEntry);
            GiveSlotBack(state.deadlines, pEntry->nSlot);
            delete pEntry;
            delete state.pPoller;
            state.pPoller = nullptr;
            throw CmSystemError(CM_ORIGIN, "Error starting the reactor thread!");
        }
        state.bLoopRunning = true;
        // It writes the live players' audio, as their own threads did, so it
        // runs at their priority; a system that refuses leaves it at normal.
        try
        {
            state.thread.SetPriority(NmThread::PRIORITY_ABOVE_NORMAL);
        }
        catch (const CmError&)
        {
        }
    }
    else if (bWake)
    {
        WakeLocked(state);
    }
    m_pllDeadlineMs = pEntry->pllDeadlineMs;
    m_pEntry.store(pEntry);
}

CmReactorRegistration::~CmReactorRegistration()
{
    Remove();
}

void CmReactorRegistration::SetDeadline(int64_t llAtMs)
{
    CmReactorEntry* pEntry = m_pEntry.load();
    if (pEntry == nullptr)
        return;
    // Moved later, it stays queued at the earlier time, and the reactor
    // queues it again when that comes: no lock, and no wake.
    std::atomic<int64_t>& deadline = *m_pllDeadlineMs;
    int64_t llDeadline = deadline.load();
    while (llAtMs >= 0 && llDeadline != NO_DEADLINE && llDeadline <= llAtMs)
    {
        if (deadline.compare_exchange_weak(llDeadline, llAtMs))
            return;
    }
    CmReactorState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Removed meanwhile (a callback of this entry that runs while another
    // thread removes it): a removed entry is never queued again.
    if (pEntry->bRemoved)
        return;
    pEntry->bFiring = false;
    if (llAtMs < 0)
    {
        // Cleared, the reactor may still wake at the old time; it then finds
        // nothing due and waits again.
        deadline = NO_DEADLINE;
        Unqueue(state, pEntry);
        return;
    }
    Queue(state, pEntry, llAtMs);
    deadline = llAtMs;
    if (state.llWaitDeadlineMs == NO_DEADLINE || llAtMs < state.llWaitDeadlineMs)
        WakeLocked(state);
}

void CmReactorRegistration::Remove()
{
    CmReactorState& state = State();
    std::unique_lock<std::mutex> lock(state.lock);
    CmReactorEntry* pEntry = m_pEntry.load();
    if (pEntry == nullptr)
        return;
    m_pEntry = nullptr;
    pEntry->bRemoved = true;
    *pEntry->pllDeadlineMs = NO_DEADLINE;
    Unqueue(state, pEntry);
    CmReactorEntry* pLast = state.vecEntries.back();
    state.vecEntries[pEntry->nIndex] = pLast;
    pLast->nIndex = pEntry->nIndex;
    state.vecEntries.pop_back();
    bool bWake = false;
    if (pEntry->nSocket != NmSocket::INVALID_SOCKET_DESCRIPTOR)
        bWake = state.pPoller->Unwatch(pEntry->nSocket, pEntry);
    state.vecRemoved.push_back(pEntry);
    // The last registration gone, the reactor must see it to end its thread.
    if (bWake || state.vecEntries.empty())
        WakeLocked(state);
    if (std::this_thread::get_id() == state.idReactor)
        return;
    // Counted as waiting before it looks at what runs: the reactor, having
    // ended a callback, looks at the count to tell.
    ++state.nRemoversWaiting;
    if (state.pRunning.load() == pEntry)
    {
        // The count, not pRunning: once the callback has ended, the entry may be
        // freed and its address given to another that runs before this wakes.
        const uint64_t nEndedBefore = state.nCallbacksEnded;
        state.callbackEnded.wait(lock, [&] { return state.nCallbacksEnded != nEndedBefore; });
    }
    --state.nRemoversWaiting;
}

bool CmReactorRegistration::IsReactorThread()
{
    CmReactorState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return std::this_thread::get_id() == state.idReactor;
}

}  // namespace NmReactor
