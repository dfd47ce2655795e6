#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <link.h>
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <stdexcept>
#include <string>

#include "foundation/Event.h"
#include "foundation/Thread.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmThread::CmEvent;
using NmThread::CmThread;
using NmThread::CmThreadError;
using NmThread::ThreadPriority;

namespace
{

const uint32_t LONG_WAIT_MS = 30000;
// For waits that must time out; correct code never returns early.
const uint32_t SHORT_WAIT_MS = 100;

enum class Behaviour
{
    RETURN_TRUE,
    RETURN_FALSE,
    FUNCTION_THROWS,
    START_THROWS
};

// Records which of its operations ran, and with which argument.
class CmProbeThread : public CmThread
{
public:
    explicit CmProbeThread(Behaviour behaviour = Behaviour::RETURN_TRUE)
        : m_behaviour(behaviour)
    {
    }
    ~CmProbeThread() override { Join(); }

    void SetBehaviour(Behaviour behaviour) { m_behaviour = behaviour; }

    std::atomic<int> nStarts{0};
    std::atomic<int> nFunctions{0};
    std::atomic<int> nStops{0};
    std::atomic<void*> pSeenArgument{nullptr};

protected:
    void OnThreadStart(void* pArgument) override
    {
        ++nStarts;
        pSeenArgument = pArgument;
        if (m_behaviour == Behaviour::START_THROWS)
            throw std::runtime_error("start");
    }
    bool ThreadFunction(void* pArgument) override
    {
        ++nFunctions;
        if (pArgument != pSeenArgument)
            return false;
        if (m_behaviour == Behaviour::FUNCTION_THROWS)
            throw 42;
        return m_behaviour == Behaviour::RETURN_TRUE;
    }
    void OnThreadStop(void* pArgument) override
    {
        if (pArgument == pSeenArgument)
            ++nStops;
    }

private:
    Behaviour m_behaviour;
};

// Blocks in its thread function until released; the events live apart from
// the object so that an abandoned thread may outlive it.
struct CmGate
{
    CmEvent entered{true, false};
    CmEvent release{true, false};
    CmEvent left{true, false};
    CmEvent stopped{true, false};
};

class CmGatedThread : public CmThread
{
public:
    explicit CmGatedThread(std::shared_ptr<CmGate> pGate)
        : m_pGate(std::move(pGate))
    {
    }
    ~CmGatedThread() override
    {
        m_pGate->release.Set();
        Join();
    }

protected:
    bool ThreadFunction(void*) override
    {
        // Holds its own reference: after Kill the object may be gone.
        std::shared_ptr<CmGate> pGate = m_pGate;
        pGate->entered.Set();
        pGate->release.Wait(CmEvent::INFINITE_WAIT);
        pGate->left.Set();
        return true;
    }
    void OnThreadStop(void*) override { m_pGate->stopped.Set(); }

private:
    std::shared_ptr<CmGate> m_pGate;
};

int CountLines(const std::string& sText)
{
    int nLines = 1;
    for (char c : sText)
        if (c == '\n')
            ++nLines;
    return nLines;
}

}  // namespace

TEST(ThreadTest, JoinReportsTheThreadOutcome)
{
    struct Case
    {
        Behaviour behaviour;
        bool bJoin;
        int nFunctions;
        int nStops;
    };
    const Case cases[] = {
        {Behaviour::RETURN_TRUE, true, 1, 1},
        {Behaviour::RETURN_FALSE, false, 1, 1},
        {Behaviour::FUNCTION_THROWS, false, 1, 1},
        {Behaviour::START_THROWS, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        CmProbeThread thread(c.behaviour);
        int nArgument = 0;
        thread.Run(&nArgument);
        EXPECT_TRUE(thread.IsRunning());
        EXPECT_EQ(thread.Join(), c.bJoin) << static_cast<int>(c.behaviour);
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.nStarts, 1);
        EXPECT_EQ(thread.pSeenArgument, &nArgument);
        EXPECT_EQ(thread.nFunctions, c.nFunctions) << static_cast<int>(c.behaviour);
        EXPECT_EQ(thread.nStops, c.nStops) << static_cast<int>(c.behaviour);
    }
}

TEST(ThreadTest, JoinWithoutAThreadReturnsTrueAtOnce)
{
    CmProbeThread never;
    EXPECT_FALSE(never.IsRunning());
    EXPECT_TRUE(never.Join());
    EXPECT_TRUE(never.Join());

    CmProbeThread once(Behaviour::RETURN_FALSE);
    once.Run(nullptr);
    EXPECT_FALSE(once.Join());
    EXPECT_TRUE(once.Join());
}

TEST(ThreadTest, ThreadCanBeRunAgainAfterJoin)
{
    CmProbeThread thread(Behaviour::RETURN_FALSE);
    thread.Run(nullptr);
    EXPECT_FALSE(thread.Join());
    thread.SetBehaviour(Behaviour::RETURN_TRUE);
    int nArgument = 0;
    thread.Run(&nArgument);
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(thread.nStarts, 2);
    EXPECT_EQ(thread.nStops, 2);
    EXPECT_EQ(thread.pSeenArgument, &nArgument);
}

TEST(ThreadTest, RunWhileRunningIsRefusedAndLeavesTheThreadAlone)
{
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    CmGatedThread thread(pGate);
    thread.Run(nullptr);
    ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
    try
    {
        thread.Run(nullptr);
        FAIL() << "second Run accepted";
    }
    catch (const CmThreadError& error)
    {
        EXPECT_EQ(error.GetCode(), CmThreadError::CODE_RUN);
        EXPECT_EQ(error.GetMessage(), "Error running thread!");
    }
    pGate->release.Set();
    EXPECT_TRUE(thread.Join());
}

TEST(ThreadTest, KillThenJoinReturnsFalseAndLeavesTheObjectNotRunning)
{
    // Where Kill only abandons the thread, the object's destructor releases the
    // gate and the thread ends on its own, holding its own share of the gate.
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    CmGatedThread thread(pGate);
    thread.Kill();  // nothing attached: does nothing
    EXPECT_TRUE(thread.Join());

    thread.Run(nullptr);
    ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
    thread.Kill();
    EXPECT_FALSE(thread.Join());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Join());

    // A killed thread never gets to OnThreadStop, even where it is left to
    // finish its function.
    pGate->release.Set();
    EXPECT_FALSE(pGate->stopped.Wait(SHORT_WAIT_MS));
}

TEST(ThreadTest, SetPriorityMisuseRaisesThreadErrorOverIntegrityError)
{
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    CmGatedThread thread(pGate);
    struct Case
    {
        bool bRunning;
        int nPriority;
        int nCauseCode;
        const char* pCauseMessage;
    };
    const Case cases[] = {
        {false, NmThread::PRIORITY_NORMAL, 1, "Cannot set thread priority for not running thread!"},
        {true, 7, 2, "Invalid thread priority specified!"},
        {true, -1, 2, "Invalid thread priority specified!"},
    };
    for (const Case& c : cases)
    {
        if (c.bRunning && !thread.IsRunning())
        {
            thread.Run(nullptr);
            ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
        }
        try
        {
            thread.SetPriority(static_cast<ThreadPriority>(c.nPriority));
            ADD_FAILURE() << "priority " << c.nPriority << " accepted";
        }
        catch (const CmThreadError& error)
        {
            EXPECT_EQ(error.GetCode(), CmThreadError::CODE_SET_PRIORITY);
            EXPECT_EQ(error.GetMessage(), "Error setting thread priority!");
            EXPECT_NE(error.GetOrigin().find("/Thread-OSD.cpp("), std::string::npos) << error.GetOrigin();
            const CmIntegrityError* pCause = dynamic_cast<const CmIntegrityError*>(error.GetCause());
            ASSERT_NE(pCause, nullptr);
            EXPECT_EQ(pCause->GetCode(), c.nCauseCode);
            EXPECT_EQ(pCause->GetMessage(), c.pCauseMessage);
            EXPECT_EQ(CountLines(error.GetDescription()), 2) << error.GetDescription();
        }
    }
    pGate->release.Set();
    EXPECT_TRUE(thread.Join());
}

TEST(ThreadTest, SetPriorityAcceptsEveryStepOnARunningThread)
{
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    CmGatedThread thread(pGate);
    thread.Run(nullptr);
    ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
    // Raising steps the system refuses for lack of privilege are best effort.
    for (int nStep = NmThread::PRIORITY_IDLE; nStep <= NmThread::PRIORITY_TIME_CRITICAL; ++nStep)
        EXPECT_NO_THROW(thread.SetPriority(static_cast<ThreadPriority>(nStep))) << nStep;
    pGate->release.Set();
    ASSERT_TRUE(pGate->left.Wait(LONG_WAIT_MS));
    // Finished but not joined still counts as running.
    EXPECT_NO_THROW(thread.SetPriority(NmThread::PRIORITY_NORMAL));
    EXPECT_TRUE(thread.Join());
}

TEST(ThreadTest, SubclassDestructorThatJoinsWaitsForTheThreadFunction)
{
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    std::atomic<bool> bReturned{false};

    // Opens the gate and joins in its own destructor, while its members still
    // exist: the join must wait for the function to return.
    class CmOpeningThread : public CmThread
    {
    public:
        CmOpeningThread(CmGate& rGate, std::atomic<bool>& rbReturned)
            : m_rGate(rGate),
              m_rbReturned(rbReturned)
        {
        }
        ~CmOpeningThread() override
        {
            m_rGate.release.Set();
            Join();
        }

    protected:
        bool ThreadFunction(void*) override
        {
            m_rGate.entered.Set();
            m_rGate.release.Wait(CmEvent::INFINITE_WAIT);
            m_rbReturned = true;
            return true;
        }
        void OnThreadStop(void*) override { m_rGate.stopped.Set(); }

    private:
        CmGate& m_rGate;
        std::atomic<bool>& m_rbReturned;
    };

    CmThread* pThread = new CmOpeningThread(*pGate, bReturned);
    pThread->Run(nullptr);
    ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
    delete pThread;
    EXPECT_TRUE(bReturned);
    EXPECT_TRUE(pGate->stopped.Wait(0));
}

// Waits (generously) until no more than nCount threads of ours are alive.
bool WaitForLiveThreads(long nCount)
{
    const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (CmThread::GetLiveThreadCount() > nCount)
    {
        if (std::chrono::steady_clock::now() > tDeadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(ThreadTest, BaseDestructorReleasesAFinishedThreadQuietly)
{
    const long nBefore = CmThread::GetLiveThreadCount();
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    // The base alone: nothing of a subclass is left to run on.
    CmThread* pThread = new CmThread();
    pThread->Run(nullptr);
    // The count is given back after the thread's last call into the object.
    ASSERT_TRUE(WaitForLiveThreads(nBefore));
    EXPECT_TRUE(pThread->IsRunning());
    testing::internal::CaptureStderr();
    delete pThread;
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    EXPECT_EQ(nBefore, CmThread::GetLiveThreadCount());
}

TEST(ThreadTest, LiveThreadCountCoversEveryThreadUntilItLeavesOurCode)
{
    const long nBefore = CmThread::GetLiveThreadCount();
    std::shared_ptr<CmGate> pGate = std::make_shared<CmGate>();
    {
        CmGatedThread first(pGate);
        CmGatedThread second(pGate);
        first.Run(nullptr);
        second.Run(nullptr);
        // Counted from before the system starts the thread.
        EXPECT_EQ(nBefore + 2, CmThread::GetLiveThreadCount());
        ASSERT_TRUE(pGate->entered.Wait(LONG_WAIT_MS));
        // Finished but not yet joined: no longer counted.
        pGate->release.Set();
        ASSERT_TRUE(pGate->left.Wait(LONG_WAIT_MS));
        EXPECT_TRUE(WaitForLiveThreads(nBefore));
    }
    EXPECT_EQ(nBefore, CmThread::GetLiveThreadCount());

    // A killed thread no longer counts once it has ended: at once where Kill
    // terminates it, when its function returns where Kill abandons it.
    std::shared_ptr<CmGate> pKilledGate = std::make_shared<CmGate>();
    {
        CmGatedThread killed(pKilledGate);
        killed.Run(nullptr);
        ASSERT_TRUE(pKilledGate->entered.Wait(LONG_WAIT_MS));
        killed.Kill();
        EXPECT_FALSE(killed.Join());
    }
    pKilledGate->release.Set();
    EXPECT_TRUE(WaitForLiveThreads(nBefore));
}

// The stack reservation of the calling thread, in bytes.
size_t ReservedStackOfThisThread()
{
#ifdef _WIN32
    MEMORY_BASIC_INFORMATION info = {};
    if (VirtualQuery(&info, &info, sizeof(info)) == 0)
        return 0;
    // The reservation is every region that shares the stack's allocation base.
    char* pBase = static_cast<char*>(info.AllocationBase);
    size_t nReserved = 0;
    for (char* p = pBase; VirtualQuery(p, &info, sizeof(info)) != 0 && info.AllocationBase == pBase;
         p += info.RegionSize)
        nReserved += info.RegionSize;
    return nReserved;
#else
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    size_t nSize = 0;
    pthread_attr_getstacksize(&attributes, &nSize);
    pthread_attr_destroy(&attributes);
    return nSize;
#endif
}

#ifndef _WIN32
int AddTlsSize(dl_phdr_info* pInfo, size_t, void* pTotal)
{
    for (int i = 0; i < pInfo->dlpi_phnum; ++i)
        if (pInfo->dlpi_phdr[i].p_type == PT_TLS)
            *static_cast<size_t*>(pTotal) += pInfo->dlpi_phdr[i].p_memsz;
    return 0;
}
#endif

// What the platform adds to, or the least it makes of, a stack of the size
// we ask for: Wine reserves (and commits) at least 1 MB whatever a program
// asks for; glibc places the static thread-local storage of every loaded
// object (large under the thread sanitizer) in the stack's mapping on top of
// the size asked for.
size_t PlatformStackAllowance(size_t nAskedFor)
{
#ifdef _WIN32
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    if (hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr)
        return std::max<size_t>(nAskedFor, 1024 * 1024);
    return nAskedFor;
#else
    size_t nTls = 0;
    dl_iterate_phdr(&AddTlsSize, &nTls);
    // Alignment of the pieces and a guard page.
    return nAskedFor + nTls + 16 * 4096;
#endif
}

TEST(ThreadTest, ThreadsReserveASmallStack)
{
    class CmStackProbe : public CmThread
    {
    public:
        ~CmStackProbe() override { Join(); }
        std::atomic<size_t> nReserved{0};

    protected:
        bool ThreadFunction(void*) override
        {
            nReserved = ReservedStackOfThisThread();
            return true;
        }
    };
    CmStackProbe probe;
    probe.Run(nullptr);
    ASSERT_TRUE(probe.Join());
    // A thread with the platform's default stack, for comparison.
    size_t nDefault = 0;
    std::thread([&nDefault] { nDefault = ReservedStackOfThisThread(); }).join();

    const size_t nReserved = probe.nReserved.load();
    EXPECT_GT(nReserved, 0u);
    EXPECT_LE(CmThread::STACK_RESERVE_BYTES, 256u * 1024u);
    EXPECT_LE(nReserved, PlatformStackAllowance(CmThread::STACK_RESERVE_BYTES));
    EXPECT_LT(nReserved, nDefault);
    std::printf("stack reserved by a thread of ours: %zu KB (platform default %zu KB)\n", nReserved / 1024,
                nDefault / 1024);
}
