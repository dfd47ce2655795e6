/*
 * Checks the event class, first on one thread by polling and then with threads that block on it. A
 * wait returns true when it finds the event set and false on a time-out; an auto-reset event is
 * cleared by the wait that succeeds, a manual-reset one stays set until Reset. WaitAny does the
 * same for two events and returns 0 or 1 for the one it took, or -1 on a time-out. In the threaded
 * tests a join or a second event orders the steps before the counters are read.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Error.h"
#include "foundation/Event.h"

using NmThread::CmEvent;

namespace
{

// Limit for waits that should succeed: they return as soon as the event is set, so the full length
// is spent only when a test fails.
const uint32_t LONG_WAIT_MS = 30000;
// For waits that must time out; correct code never returns early.
const uint32_t SHORT_WAIT_MS = 100;

}  // namespace

TEST(EventTest, ResetModeDecidesWhetherAWaitConsumesTheEvent)
{
    struct Case
    {
        bool bManualReset;
        bool bInitiallySet;
        bool bFirstWait;
        bool bSecondWait;
    };
    // In the second row the first wait takes the set and the next finds nothing; in the last row
    // the event stays set, so both waits succeed.
    const Case cases[] = {
        {false, false, false, false},
        {false, true, true, false},
        {true, false, false, false},
        {true, true, true, true},
    };
    for (const Case& c : cases)
    {
        CmEvent event(c.bManualReset, c.bInitiallySet);
        EXPECT_EQ(event.Wait(0), c.bFirstWait) << c.bManualReset << c.bInitiallySet;
        EXPECT_EQ(event.Wait(0), c.bSecondWait) << c.bManualReset << c.bInitiallySet;
    }
}

TEST(EventTest, SetAndResetChangeTheState)
{
    CmEvent manual(true, false);
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(SHORT_WAIT_MS));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(SHORT_WAIT_MS));

    CmEvent automatic(false, false);
    automatic.Set();
    automatic.Set();  // setting a set event does not count twice
    EXPECT_TRUE(automatic.Wait(SHORT_WAIT_MS));
    EXPECT_FALSE(automatic.Wait(0));
    // With no wait in between, Reset withdraws the set and nothing is left to take.
    automatic.Set();
    automatic.Reset();
    EXPECT_FALSE(automatic.Wait(SHORT_WAIT_MS));
}

TEST(EventTest, SetWakesAWaitingThread)
{
    for (bool bManualReset : {false, true})
    {
        CmEvent event(bManualReset, false);
        // Tells that the thread has started, not that it already blocks in its wait. The test
        // holds either way, since a Set that comes first stays until it is taken.
        CmEvent waiting(true, false);
        std::atomic<bool> bWoken{false};
        std::thread waiter([&] {
            waiting.Set();
            bWoken = event.Wait(CmEvent::INFINITE_WAIT);
        });
        ASSERT_TRUE(waiting.Wait(LONG_WAIT_MS));
        event.Set();
        waiter.join();
        EXPECT_TRUE(bWoken);
        // The waiter used up the auto-reset event but left the manual-reset one set, so the
        // expected value equals the mode.
        EXPECT_EQ(event.Wait(0), bManualReset);
    }
}

TEST(EventTest, ManualResetReleasesEveryWaiterAndAutoResetOneAtATime)
{
    const int nWaiters = 3;
    for (bool bManualReset : {true, false})
    {
        CmEvent event(bManualReset, false);
        CmEvent released(false, false);
        std::atomic<int> nReleased{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < nWaiters; ++i)
            waiters.emplace_back([&] {
                if (event.Wait(LONG_WAIT_MS))
                {
                    // Counted before the signal, so whoever sees the signal reads a count that
                    // includes this waiter.
                    ++nReleased;
                    released.Set();
                }
            });
        if (bManualReset)
        {
            // One Set is enough even for a thread that begins to wait later, because nothing
            // resets the event.
            event.Set();
            for (std::thread& t : waiters)
                t.join();
            EXPECT_EQ(nReleased, nWaiters);
            continue;
        }
        // Each round waits for its release before the next Set, as two Sets in a row could merge
        // into one and leave a waiter behind. The count must run 1, 2, 3 along with the Sets.
        for (int nSets = 1; nSets <= nWaiters; ++nSets)
        {
            event.Set();
            ASSERT_TRUE(released.Wait(LONG_WAIT_MS));
            // One Set lets exactly one waiter through.
            EXPECT_FALSE(released.Wait(SHORT_WAIT_MS));
            EXPECT_EQ(nReleased, nSets);
        }
        for (std::thread& t : waiters)
            t.join();
    }
}

TEST(EventTest, WaitAnyReportsTheSetEventAndConsumesOnlyThatOne)
{
    struct Case
    {
        bool bManualReset;
        bool bSetA;
        bool bSetB;
        int nResult;
        bool bAAfter;
        bool bBAfter;
    };
    // With both events set the first argument wins: in auto-reset mode the result is 0, a is
    // cleared and b is still set afterwards. In manual-reset mode both stay set.
    const Case cases[] = {
        {false, false, false, -1, false, false}, {false, true, false, 0, false, false},
        {false, false, true, 1, false, false},   {false, true, true, 0, false, true},
        {true, true, false, 0, true, false},     {true, false, true, 1, false, true},
        {true, true, true, 0, true, true},
    };
    for (const Case& c : cases)
    {
        CmEvent a(c.bManualReset, c.bSetA);
        CmEvent b(c.bManualReset, c.bSetB);
        EXPECT_EQ(CmEvent::WaitAny(a, b, SHORT_WAIT_MS), c.nResult) << c.bManualReset << c.bSetA << c.bSetB;
        EXPECT_EQ(a.Wait(0), c.bAAfter) << c.bManualReset << c.bSetA << c.bSetB;
        EXPECT_EQ(b.Wait(0), c.bBAfter) << c.bManualReset << c.bSetA << c.bSetB;
    }
}

TEST(EventTest, WaitAnyWakesWhenEitherIsSetFromAnotherThread)
{
    for (int nWhich : {0, 1})
    {
        CmEvent a(false, false);
        CmEvent b(false, false);
        CmEvent waiting(true, false);
        // Starts at a value that is neither an index nor the time-out's -1, so a result that was
        // not stored stands out.
        std::atomic<int> nResult{-2};
        std::thread waiter([&] {
            waiting.Set();
            nResult = CmEvent::WaitAny(a, b, CmEvent::INFINITE_WAIT);
        });
        ASSERT_TRUE(waiting.Wait(LONG_WAIT_MS));
        (nWhich == 0 ? a : b).Set();
        waiter.join();
        EXPECT_EQ(nResult, nWhich);
        // The reported event was consumed and the other was not set, so both polls must fail.
        EXPECT_FALSE(a.Wait(0));
        EXPECT_FALSE(b.Wait(0));
    }
}

// Ping-pong through WaitAny on one side and Wait on the other: a lost Set
// stalls the exchange and fails the long wait.
TEST(EventTest, NoSetIsLostUnderRapidExchange)
{
    const int nRounds = 2000;
    CmEvent ping(false, false);
    CmEvent stop(false, false);
    CmEvent pong(false, false);
    std::atomic<int> nPings{0};
    std::thread responder([&] {
        for (;;)
        {
            // A result of 1 means ping; stop (0) and a time-out (-1) both end the thread.
            const int nWhich = CmEvent::WaitAny(stop, ping, LONG_WAIT_MS);
            if (nWhich != 1)
                return;
            ++nPings;
            pong.Set();
        }
    });
    int nPongs = 0;
    for (int n = 0; n < nRounds; ++n)
    {
        // The next ping goes out only after the last pong was taken, so no two Sets can merge and
        // both counts must reach nRounds exactly.
        ping.Set();
        if (!pong.Wait(LONG_WAIT_MS))
            break;
        ++nPongs;
    }
    // Also reached after a failed round, so that the responder ends and the join returns.
    stop.Set();
    responder.join();
    EXPECT_EQ(nPongs, nRounds);
    EXPECT_EQ(nPings, nRounds);
}

TEST(EventTest, WaitAnyAndWaitCompeteForOneAutoResetSet)
{
    CmEvent shared(false, false);
    CmEvent other(false, false);
    CmEvent done(false, false);
    std::atomic<int> nTaken{0};
    std::thread plain([&] {
        if (shared.Wait(LONG_WAIT_MS))
            ++nTaken;
        done.Set();
    });
    std::thread any([&] {
        // The shared event is the second argument, so taking it gives 1; the first is not set in
        // this test.
        if (CmEvent::WaitAny(other, shared, LONG_WAIT_MS) == 1)
            ++nTaken;
        done.Set();
    });
    shared.Set();
    ASSERT_TRUE(done.Wait(LONG_WAIT_MS));
    // A taker counts before it sets done, and one auto-reset Set lets only one of the two through,
    // whichever comes first.
    EXPECT_EQ(nTaken, 1);
    // The other waiter is still waiting; a second Set releases it.
    shared.Set();
    ASSERT_TRUE(done.Wait(LONG_WAIT_MS));
    plain.join();
    any.join();
    EXPECT_EQ(nTaken, 2);
}

#ifdef _WIN32
// A wait the system cannot carry out (here: on a handle that is gone) raises
// instead of passing for a time-out that a supervising loop would retry.
TEST(EventTest, FailedWaitRaisesInsteadOfTimingOut)
{
    // A finite and an infinite wait must both raise the error.
    for (uint32_t nTimeoutMs : {SHORT_WAIT_MS, CmEvent::INFINITE_WAIT})
    {
        // Never destroyed: its handle value may belong to another object by the
        // end of the test, and the destructor would close that one.
        CmEvent* pEvent = new CmEvent(false, false);
        // Closes the handle underneath the event, so that the wait itself fails at once.
        ASSERT_TRUE(CloseHandle(static_cast<HANDLE>(pEvent->GetNativeHandle())));
        try
        {
            pEvent->Wait(nTimeoutMs);
            ADD_FAILURE() << nTimeoutMs << ": no error";
        }
        catch (const NmError::CmSystemError& error)
        {
            EXPECT_EQ(ERROR_INVALID_HANDLE, error.GetCode()) << nTimeoutMs;
            // The origin keeps its platform folder, which shows that the error was raised in the
            // Windows event code.
            EXPECT_NE(std::string::npos, error.GetOrigin().find("win32/Event-OSD.cpp(")) << error.GetOrigin();
        }
    }
}
#endif
