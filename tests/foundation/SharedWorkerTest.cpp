// The shared worker thread: turns by deadline and on request, one at a time,
// a request during a turn never lost, and removal that waits for a running
// turn (or, within a turn, does not).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "foundation/Event.h"
#include "foundation/SharedWorker.h"

using NmSharedWorker::CmSharedWorker;
using NmSharedWorker::CmWorkerRegistration;
using NmSharedWorker::ImWorkerClient;
using NmSharedWorker::Now;
using NmThread::CmEvent;

namespace
{

const uint32_t LONG_WAIT_MS = 20000;
// How long a wait that must not end is given to show that it does.
const uint32_t SHORT_WAIT_MS = 200;

// Counts its turns; a hook runs inside each and says when the next turn is
// due (-1 by default).
class CmTestClient : public ImWorkerClient
{
public:
    int64_t OnTurn() override
    {
        const int nTurn = nTurns + 1;
        int64_t llNext = -1;
        if (hook)
            llNext = hook(nTurn);
        std::lock_guard<std::mutex> guard(lock);
        ++nTurns;
        turned.notify_all();
        return llNext;
    }

    // Whether the count of turns reaches n within the time.
    bool WaitForTurns(int n, uint32_t nTimeoutMs)
    {
        std::unique_lock<std::mutex> guard(lock);
        return turned.wait_for(guard, std::chrono::milliseconds(nTimeoutMs), [&] { return nTurns >= n; });
    }
    int GetTurns()
    {
        std::lock_guard<std::mutex> guard(lock);
        return nTurns;
    }

    std::function<int64_t(int)> hook;

private:
    std::mutex lock;
    std::condition_variable turned;
    int nTurns = 0;
};

CmSharedWorker& Worker()
{
    static CmSharedWorker* pWorker = new CmSharedWorker();
    return *pWorker;
}

TEST(SharedWorkerTest, TurnsComeByDeadlineAndOnRequest)
{
    CmTestClient client;
    int64_t llSecondDueMs = 0;
    int64_t llSecondAtMs = 0;
    client.hook = [&](int nTurn) -> int64_t {
        if (nTurn == 1)
            return llSecondDueMs = Now() + 50;
        if (nTurn == 2)
            llSecondAtMs = Now();
        return -1;
    };
    CmWorkerRegistration registration(Worker(), &client);
    EXPECT_FALSE(registration.IsRegistered());
    registration.Wake();
    EXPECT_FALSE(client.WaitForTurns(1, SHORT_WAIT_MS)) << "a wake before the registration must do nothing";

    registration.Register(Now());
    ASSERT_TRUE(client.WaitForTurns(2, LONG_WAIT_MS));
    EXPECT_GE(llSecondAtMs, llSecondDueMs) << "the deadline's turn came early";
    // No deadline now: only a request brings the next turn.
    EXPECT_FALSE(client.WaitForTurns(3, SHORT_WAIT_MS));
    registration.Wake();
    ASSERT_TRUE(client.WaitForTurns(3, LONG_WAIT_MS));
    EXPECT_FALSE(client.WaitForTurns(4, SHORT_WAIT_MS));
    registration.Remove();
    EXPECT_FALSE(registration.IsRegistered());
}

TEST(SharedWorkerTest, ARequestDuringATurnBringsAnotherTurnAfterIt)
{
    CmTestClient client;
    CmWorkerRegistration registration(Worker(), &client);
    // The first turn asks for its own next one and, by its answer, for none.
    client.hook = [&](int nTurn) -> int64_t {
        if (nTurn == 1)
            registration.Wake();
        return -1;
    };
    registration.Register(Now());
    ASSERT_TRUE(client.WaitForTurns(2, LONG_WAIT_MS)) << "the request made during the turn was lost";
    EXPECT_FALSE(client.WaitForTurns(3, SHORT_WAIT_MS));
}

TEST(SharedWorkerTest, RemoveWaitsForTheClientsRunningTurnOnly)
{
    CmTestClient slow;
    CmTestClient other;
    CmEvent inTurn(true, false);
    CmEvent release(true, false);
    std::atomic<bool> bTurnOver(false);
    slow.hook = [&](int) -> int64_t {
        inTurn.Set();
        release.Wait(LONG_WAIT_MS);
        bTurnOver = true;
        // Asks for a turn right away, which the removal must cancel.
        return Now();
    };
    CmWorkerRegistration slowRegistration(Worker(), &slow);
    CmWorkerRegistration otherRegistration(Worker(), &other);
    slowRegistration.Register(Now());
    ASSERT_TRUE(inTurn.Wait(LONG_WAIT_MS));

    // The other client's registration and removal do not wait for the turn.
    otherRegistration.Register(-1);
    otherRegistration.Remove();

    std::atomic<bool> bRemoved(false);
    std::thread remover([&] {
        slowRegistration.Remove();
        bRemoved = true;
    });
    EXPECT_FALSE(release.Wait(SHORT_WAIT_MS));
    EXPECT_FALSE(bRemoved.load()) << "the removal did not wait for the running turn";
    release.Set();
    remover.join();
    EXPECT_TRUE(bTurnOver.load());
    EXPECT_FALSE(slow.WaitForTurns(2, SHORT_WAIT_MS)) << "a turn came after the removal";
    EXPECT_EQ(1, slow.GetTurns());
    EXPECT_EQ(0, other.GetTurns());
}

TEST(SharedWorkerTest, RemovalWithinTheOwnTurnDoesNotWaitAndTheThreadComesBack)
{
    CmTestClient client;
    CmWorkerRegistration registration(Worker(), &client);
    std::atomic<bool> bOnWorker(false);
    client.hook = [&](int) -> int64_t {
        bOnWorker = Worker().IsWorkerThread();
        registration.Remove();
        return Now();
    };
    registration.Register(Now());
    ASSERT_TRUE(client.WaitForTurns(1, LONG_WAIT_MS));
    EXPECT_TRUE(bOnWorker.load());
    EXPECT_FALSE(Worker().IsWorkerThread());
    EXPECT_FALSE(client.WaitForTurns(2, SHORT_WAIT_MS)) << "a removed client had another turn";
    EXPECT_EQ(0, Worker().GetClientCount());

    // With no client left the thread ends; the next registration starts one.
    client.hook = nullptr;
    registration.Register(Now());
    ASSERT_TRUE(client.WaitForTurns(2, LONG_WAIT_MS));
}

}  // namespace
