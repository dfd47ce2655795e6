#include "foundation/SharedWorker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Reactor-OSD.h"
#include "foundation/Thread.h"

// A worker is one state under one lock: its entries, the turns due, the
// thread and which entry's turn runs. The lock is released only to wait and
// to run a turn. An entry removed while its turn runs is freed by the
// worker once the turn has ended; any other is freed by its remover.
//
// As with the reactor, the thread is started and joined with the lock held,
// and a loop that has ended takes the lock no more.

namespace NmSharedWorker
{

namespace
{

const int64_t NO_TURN = -1;

using Due = std::set<std::pair<int64_t, CmWorkerEntry*>>;

}  // namespace

struct CmWorkerEntry
{
    ImWorkerClient* pClient;
    int64_t llTurnMs;   // NO_TURN when none is due
    bool bRemoved;      // while its turn runs
    bool bWokenInTurn;  // a turn was asked for while one ran
};

namespace
{

class CmWorkerThread : public NmThread::CmThread
{
public:
    explicit CmWorkerThread(CmWorkerState& state)
        : state(state)
    {
    }
    ~CmWorkerThread() override;

protected:
    bool ThreadFunction(void* pArgument) override;

private:
    CmWorkerState& state;
};

}  // namespace

struct CmWorkerState
{
    CmWorkerState()
        : thread(*this)
    {
    }

    std::mutex lock;
    std::condition_variable wake;       // the loop's wait
    std::condition_variable turnEnded;  // for a remover waiting for a turn
    std::condition_variable loopEnded;  // for the join at exit
    Due due;                            // the turns to come, earliest first
    int nClients = 0;
    CmWorkerThread thread;
    bool bLoopRunning = false;
    std::thread::id idWorker;           // of the running loop's thread
    CmWorkerEntry* pRunning = nullptr;  // whose turn runs
    uint64_t nTurnsEnded = 0;           // counted, so a remover sees its turn end
    int nRemoversWaiting = 0;
};

namespace
{

std::mutex g_workersLock;
std::vector<CmWorkerState*>* g_pWorkers = nullptr;  // never freed

void JoinEndedThreads()
{
    std::vector<CmWorkerState*> workers;
    {
        std::lock_guard<std::mutex> guard(g_workersLock);
        if (g_pWorkers != nullptr)
            workers = *g_pWorkers;
    }
    for (CmWorkerState* pState : workers)
    {
        std::unique_lock<std::mutex> lock(pState->lock);
        if (std::this_thread::get_id() == pState->idWorker)
            continue;
        pState->loopEnded.wait(lock, [&] { return !pState->bLoopRunning || pState->nClients > 0; });
        if (pState->bLoopRunning)
            continue;
        try
        {
            pState->thread.Join();
        }
        catch (const NmError::CmError&)
        {
            // Nobody is left to tell.
        }
    }
}

void Unqueue(CmWorkerState& state, CmWorkerEntry* pEntry)
{
    if (pEntry->llTurnMs != NO_TURN)
        state.due.erase(std::make_pair(pEntry->llTurnMs, pEntry));
    pEntry->llTurnMs = NO_TURN;
}

// Queues the entry's turn at llAtMs unless one is due sooner; true when the
// loop must look again.
bool QueueAtLatest(CmWorkerState& state, CmWorkerEntry* pEntry, int64_t llAtMs)
{
    if (llAtMs == NO_TURN || (pEntry->llTurnMs != NO_TURN && pEntry->llTurnMs <= llAtMs))
        return false;
    Unqueue(state, pEntry);
    pEntry->llTurnMs = llAtMs;
    state.due.insert(std::make_pair(llAtMs, pEntry));
    return state.due.begin()->second == pEntry;
}

void RunLoop(CmWorkerState& state)
{
    std::unique_lock<std::mutex> lock(state.lock);
    state.idWorker = std::this_thread::get_id();
    while (state.nClients > 0)
    {
        const int64_t llNow = Now();
        if (state.due.empty() || state.due.begin()->first > llNow)
        {
            if (state.due.empty())
                state.wake.wait(lock);
            else
                state.wake.wait_for(lock, std::chrono::milliseconds(state.due.begin()->first - llNow));
            continue;
        }
        CmWorkerEntry* pEntry = state.due.begin()->second;
        Unqueue(state, pEntry);
        pEntry->bWokenInTurn = false;
        state.pRunning = pEntry;
        lock.unlock();
        int64_t llNext = NO_TURN;
        try
        {
            llNext = pEntry->pClient->OnTurn();
        }
        catch (...)
        {
            // A client's failure is the client's; the others keep their turns.
        }
        lock.lock();
        state.pRunning = nullptr;
        ++state.nTurnsEnded;
        if (pEntry->bRemoved)
        {
            delete pEntry;
        }
        else
        {
            if (pEntry->bWokenInTurn)
                llNext = Now();
            QueueAtLatest(state, pEntry, llNext);
        }
        if (state.nRemoversWaiting > 0)
            state.turnEnded.notify_all();
    }
    // Decided under the lock: a registration from now on starts a new thread.
    state.bLoopRunning = false;
    state.idWorker = std::thread::id();
    state.loopEnded.notify_all();
}

CmWorkerThread::~CmWorkerThread()
{
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
        // A destructor cannot report it.
    }
}

bool CmWorkerThread::ThreadFunction(void* /*pArgument*/)
{
    RunLoop(state);
    return true;
}

}  // namespace

int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

CmSharedWorker::CmSharedWorker()
    : m_pState(new CmWorkerState())
{
    std::lock_guard<std::mutex> guard(g_workersLock);
    if (g_pWorkers == nullptr)
    {
        g_pWorkers = new std::vector<CmWorkerState*>();
        NmReactor::NmReactorOSD::CallAtExit(&JoinEndedThreads);
    }
    g_pWorkers->push_back(m_pState);
}

bool CmSharedWorker::IsWorkerThread()
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return std::this_thread::get_id() == m_pState->idWorker;
}

int CmSharedWorker::GetClientCount()
{
    std::lock_guard<std::mutex> guard(m_pState->lock);
    return m_pState->nClients;
}

CmWorkerRegistration::CmWorkerRegistration(CmSharedWorker& worker, ImWorkerClient* pClient)
    : m_worker(worker),
      m_pClient(pClient),
      m_pEntry(nullptr)
{
}

CmWorkerRegistration::~CmWorkerRegistration()
{
    Remove();
}

void CmWorkerRegistration::Register(int64_t llFirstTurnMs)
{
    CmWorkerState& state = *m_worker.m_pState;
    std::lock_guard<std::mutex> guard(state.lock);
    if (m_pEntry != nullptr)
        return;
    if (!state.bLoopRunning)
    {
        // The previous loop, if any, has ended: its thread is leaving or gone.
        try
        {
            state.thread.Join();
        }
        catch (const NmError::CmError&)
        {
            throw NmError::CmSystemError(CM_ORIGIN, "Error joining the ended worker thread!");
        }
        try
        {
            state.thread.Run(nullptr);
        }
        catch (const NmError::CmError&)
        {
            throw NmError::CmSystemError(CM_ORIGIN, "Error starting the worker thread!");
        }
        state.bLoopRunning = true;
    }
    CmWorkerEntry* pEntry = new CmWorkerEntry{m_pClient, NO_TURN, false, false};
    ++state.nClients;
    m_pEntry = pEntry;
    if (QueueAtLatest(state, pEntry, llFirstTurnMs))
        state.wake.notify_one();
}

void CmWorkerRegistration::Wake()
{
    CmWorkerState& state = *m_worker.m_pState;
    std::lock_guard<std::mutex> guard(state.lock);
    CmWorkerEntry* pEntry = m_pEntry;
    if (pEntry == nullptr)
        return;
    if (state.pRunning == pEntry)
    {
        pEntry->bWokenInTurn = true;
        return;
    }
    if (QueueAtLatest(state, pEntry, Now()))
        state.wake.notify_one();
}

void CmWorkerRegistration::Remove()
{
    CmWorkerState& state = *m_worker.m_pState;
    std::unique_lock<std::mutex> lock(state.lock);
    CmWorkerEntry* pEntry = m_pEntry;
    if (pEntry == nullptr)
        return;
    m_pEntry = nullptr;
    Unqueue(state, pEntry);
    --state.nClients;
    // The last registration gone, the loop must see it to end its thread.
    if (state.nClients == 0)
        state.wake.notify_one();
    if (state.pRunning != pEntry)
    {
        delete pEntry;
        return;
    }
    pEntry->bRemoved = true;
    if (std::this_thread::get_id() == state.idWorker)
        return;
    // The count, not pRunning: once the turn has ended the entry is freed,
    // and its address may be given to another whose turn runs before this
    // wakes.
    const uint64_t nEndedBefore = state.nTurnsEnded;
    ++state.nRemoversWaiting;
    state.turnEnded.wait(lock, [&] { return state.nTurnsEnded != nEndedBefore; });
    --state.nRemoversWaiting;
}

bool CmWorkerRegistration::IsRegistered()
{
    CmWorkerState& state = *m_worker.m_pState;
    std::lock_guard<std::mutex> guard(state.lock);
    return m_pEntry != nullptr;
}

}  // namespace NmSharedWorker
