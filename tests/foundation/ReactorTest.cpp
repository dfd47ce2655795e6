// The process's reactor against loopback connections of the test's own and
// against deadline-only registrations.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Event.h"
#include "foundation/Reactor.h"
#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "tools/testserver/Listener.h"

using NmError::CmSystemError;
using NmReactor::CmReactorRegistration;
using NmReactor::ImReactorClient;
using NmReactor::Now;
using NmSocket::CmStreamSocketClient;
using NmSocket::CmStreamSocketConnection;
using NmTestServer::CmTcpListener;
using NmTestServer::INVALID_SERVER_SOCKET;
using NmTestServer::ServerSocket;
using NmThread::CmEvent;
using NmThread::CmThread;
namespace NmServerSocket = NmTestServer::NmServerSocket;

namespace
{

const uint32_t LONG_WAIT_MS = 20000;
// How long a wait that must not end is given to show that it does.
const uint32_t SHORT_WAIT_MS = 200;

const NmSocket::SocketDescriptor NO_SOCKET = NmSocket::INVALID_SOCKET_DESCRIPTOR;

// Counts its callbacks and signals each. With a connection it reads what has
// come (without blocking, so that a call it should not have had shows as a
// call that found nothing); a hook runs inside each call.
class CmTestClient : public ImReactorClient
{
public:
    explicit CmTestClient(CmStreamSocketConnection* pConnection = nullptr)
        : m_pConnection(pConnection)
    {
    }

    void OnReadable() override
    {
        if (m_pConnection != nullptr && m_bDrain)
        {
            char buffer[256];
            const int n = m_pConnection->Read(buffer, sizeof(buffer), NmCommon::ImStreamTypes::STREAM_MODE_NONBLOCKING);
            std::lock_guard<std::mutex> guard(m_lock);
            m_sReceived.append(buffer, static_cast<size_t>(n));
        }
        if (m_fnOnReadable)
            m_fnOnReadable();
        m_bOnReactorThread = CmReactorRegistration::IsReactorThread();
        ++m_nReadable;
        m_readable.Set();
    }

    void OnDeadline() override
    {
        m_llDeadlineCalledAt = Now();
        if (m_fnOnDeadline)
            m_fnOnDeadline();
        ++m_nDeadline;
        m_deadline.Set();
    }

    std::string Received()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sReceived;
    }

    CmStreamSocketConnection* m_pConnection;
    bool m_bDrain = true;
    std::function<void()> m_fnOnReadable;
    std::function<void()> m_fnOnDeadline;
    std::atomic<int> m_nReadable{0};
    std::atomic<int> m_nDeadline{0};
    std::atomic<bool> m_bOnReactorThread{false};
    std::atomic<int64_t> m_llDeadlineCalledAt{-1};
    CmEvent m_readable{false, false};
    CmEvent m_deadline{false, false};

private:
    std::mutex m_lock;
    std::string m_sReceived;
};

// Holds the reactor in a deadline of its own from Hold() until Release() (or
// its end), so that the reactor sees what a test sets up meanwhile as one,
// however slow the test's thread.
class CmReactorGate
{
public:
    CmReactorGate()
        : m_entered(true, false),
          m_release(true, false)
    {
        m_client.m_fnOnDeadline = [this] {
            m_entered.Set();
            m_release.Wait(LONG_WAIT_MS);
        };
    }

    ~CmReactorGate() { Release(); }

    // True once the reactor is held.
    bool Hold()
    {
        m_pRegistration.reset(new CmReactorRegistration(NO_SOCKET, &m_client));
        m_pRegistration->SetDeadline(Now());
        return m_entered.Wait(LONG_WAIT_MS);
    }

    void Release() { m_release.Set(); }

private:
    CmTestClient m_client;
    CmEvent m_entered;
    CmEvent m_release;
    std::unique_ptr<CmReactorRegistration> m_pRegistration;
};

// Waits until the count of our live threads is back at nCount.
bool LiveThreadsReturnTo(long nCount)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
    while (CmThread::GetLiveThreadCount() != nCount)
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class ReactorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_nThreadsBefore = CmThread::GetLiveThreadCount();
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0, 128)) << m_listener.GetError();
        m_client.Open();
    }

    void TearDown() override
    {
        for (ServerSocket nSocket : m_accepted)
            NmServerSocket::CloseSocket(nSocket);
        // Every registration of the test is gone: so is the reactor thread.
        EXPECT_TRUE(LiveThreadsReturnTo(m_nThreadsBefore));
    }

    // A loopback connection: the client side to watch, the server side to send
    // from.
    CmStreamSocketConnection* ConnectPair(ServerSocket& nServerSide)
    {
        CmStreamSocketConnection* pConnection = m_client.Connect(m_listener.GetPort(), "127.0.0.1");
        nServerSide = m_listener.Accept(LONG_WAIT_MS);
        EXPECT_NE(nServerSide, INVALID_SERVER_SOCKET);
        m_accepted.push_back(nServerSide);
        return pConnection;
    }

    static void Send(ServerSocket nServerSide, char c) { ASSERT_EQ(NmServerSocket::Send(nServerSide, &c, 1), 1); }

    // Sends 'x' from each server side while a gate holds the reactor, until
    // every client's socket has it to read: the next wait finds them all
    // ready, in one batch.
    template <typename TClient>
    static void MakeReadyTogether(const std::vector<ServerSocket>& servers,
                                  const std::vector<std::unique_ptr<TClient>>& clients)
    {
        CmReactorGate gate;
        ASSERT_TRUE(gate.Hold());
        for (ServerSocket nServer : servers)
            Send(nServer, 'x');
        for (size_t i = 0; i < clients.size(); ++i)
        {
            bool bRead = true, bWrite = false, bError = false;
            clients[i]->m_pConnection->WaitForActivity(bRead, bWrite, bError, CmTimeSpan(0, 0, 0, 0, LONG_WAIT_MS));
            ASSERT_TRUE(bRead) << "socket " << i;
        }
    }

    // A socket registered now gets what is sent to it.
    void ExpectANewSocketServed()
    {
        ServerSocket nServer;
        CmTestClient client(ConnectPair(nServer));
        CmReactorRegistration registration(client.m_pConnection->GetDescriptor(), &client);
        Send(nServer, 'n');
        ASSERT_TRUE(client.m_readable.Wait(LONG_WAIT_MS));
        EXPECT_EQ(client.Received(), "n");
    }

    // Lets the reactor run two more batches: everything it was doing when this
    // was called, and any call still due by then, has been done.
    static void PassTwoBatches()
    {
        CmTestClient marker;
        CmReactorRegistration registration(NO_SOCKET, &marker);
        for (int i = 0; i < 2; ++i)
        {
            registration.SetDeadline(Now());
            ASSERT_TRUE(marker.m_deadline.Wait(LONG_WAIT_MS));
        }
    }

    long m_nThreadsBefore = 0;
    CmTcpListener m_listener;
    CmStreamSocketClient m_client;
    std::vector<ServerSocket> m_accepted;
};

TEST_F(ReactorTest, AReadableSocketCallsItsOwnClientOnTheReactorThread)
{
    ServerSocket nServerA, nServerB;
    CmTestClient a(ConnectPair(nServerA));
    CmTestClient b(ConnectPair(nServerB));
    CmReactorRegistration registrationA(a.m_pConnection->GetDescriptor(), &a);
    CmReactorRegistration registrationB(b.m_pConnection->GetDescriptor(), &b);
    EXPECT_FALSE(CmReactorRegistration::IsReactorThread());

    // B first: it came while the reactor may have been asleep already.
    Send(nServerB, 'b');
    ASSERT_TRUE(b.m_readable.Wait(LONG_WAIT_MS));
    Send(nServerA, 'a');
    ASSERT_TRUE(a.m_readable.Wait(LONG_WAIT_MS));
    PassTwoBatches();

    EXPECT_EQ(a.Received(), "a");
    EXPECT_EQ(b.Received(), "b");
    EXPECT_EQ(a.m_nReadable.load(), 1);
    EXPECT_EQ(b.m_nReadable.load(), 1);
    EXPECT_TRUE(a.m_bOnReactorThread.load());
}

TEST_F(ReactorTest, ADeadlineComesOnceAtOrAfterItsTime)
{
    // The deadline relative to the time it is set, in milliseconds.
    for (int64_t llOffsetMs : {-1000, 0, 30, 120})
    {
        SCOPED_TRACE(llOffsetMs);
        CmTestClient client;
        CmReactorRegistration registration(NO_SOCKET, &client);
        const int64_t llAtMs = Now() + llOffsetMs;
        registration.SetDeadline(llAtMs);
        ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS));
        EXPECT_GE(client.m_llDeadlineCalledAt.load(), llAtMs);
        PassTwoBatches();
        EXPECT_EQ(client.m_nDeadline.load(), 1);
    }
}

TEST_F(ReactorTest, ACallbackSharesTheTimeItsBatchsWaitEndedAndOthersReadTheClock)
{
    CmTestClient client;
    std::atomic<int64_t> llBatchNow{-1};
    std::atomic<int64_t> llNowInCall{-1};
    client.m_fnOnDeadline = [&] {
        llBatchNow = NmReactor::BatchNow();
        llNowInCall = Now();
    };
    CmReactorRegistration registration(NO_SOCKET, &client);
    // Each batch its own time: not before the deadline that ended its wait.
    for (int64_t llOffsetMs : {0, 30, 60})
    {
        SCOPED_TRACE(llOffsetMs);
        const int64_t llAtMs = Now() + llOffsetMs;
        registration.SetDeadline(llAtMs);
        ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS));
        EXPECT_GE(llBatchNow.load(), llAtMs);
        EXPECT_LE(llBatchNow.load(), llNowInCall.load());
    }
    const int64_t llBefore = Now();
    const int64_t llHere = NmReactor::BatchNow();
    EXPECT_LE(llBefore, llHere);
    EXPECT_LE(llHere, Now());
}

TEST_F(ReactorTest, ADeadlineMovedLaterOrClearedDoesNotComeAtItsOldTime)
{
    CmTestClient moved, cleared, later;
    CmReactorRegistration registrationMoved(NO_SOCKET, &moved);
    CmReactorRegistration registrationCleared(NO_SOCKET, &cleared);
    CmReactorRegistration registrationLater(NO_SOCKET, &later);
    const int64_t llStartMs = Now();
    registrationMoved.SetDeadline(llStartMs + 30);
    registrationCleared.SetDeadline(llStartMs + 30);
    registrationMoved.SetDeadline(llStartMs + 250);
    registrationCleared.SetDeadline(-1);
    registrationLater.SetDeadline(llStartMs + 300);

    ASSERT_TRUE(moved.m_deadline.Wait(LONG_WAIT_MS));
    EXPECT_GE(moved.m_llDeadlineCalledAt.load(), llStartMs + 250);
    ASSERT_TRUE(later.m_deadline.Wait(LONG_WAIT_MS));
    EXPECT_EQ(cleared.m_nDeadline.load(), 0);
    EXPECT_EQ(moved.m_nDeadline.load(), 1);
}

// A deadline moved later waits in the reactor's queue at its earlier time
// and is looked at again then; one moved earlier moves at once. Each case is a
// list of times the deadline is set to, one after the other, relative to the
// start; the last one counts. A removed one never comes.
TEST_F(ReactorTest, AMovedDeadlineComesOnceAtItsLastTimeAndARemovedOneNever)
{
    struct SmCase
    {
        std::vector<int64_t> moves;
        bool bRemove;
    };
    const int64_t FAR_MS = 10 * 60 * 1000;
    const SmCase cases[] = {
        {{30, 60, 90, 120}, false},  // later and later, as with every packet
        {{FAR_MS, 50}, false},       // earlier, from far away
        {{30, 200, 100}, false},     // later, then earlier again but not as early
        {{100, 300, 40}, false},     // later, then earlier than the first
        {{30, 150}, true},           // removed while queued at its earlier time
    };
    std::vector<std::unique_ptr<CmTestClient>> clients;
    std::vector<std::unique_ptr<CmReactorRegistration>> registrations;
    // The gate holds the reactor while the deadlines are set and moved, so
    // that it sees each case's moves as one.
    CmReactorGate gate;
    ASSERT_TRUE(gate.Hold());
    const int64_t llStartMs = Now();
    for (const SmCase& c : cases)
    {
        clients.emplace_back(new CmTestClient);
        registrations.emplace_back(new CmReactorRegistration(NO_SOCKET, clients.back().get()));
        for (int64_t llMoveMs : c.moves)
            registrations.back()->SetDeadline(llStartMs + llMoveMs);
        if (c.bRemove)
            registrations.back()->Remove();
    }
    // Comes after every time of the cases but the far one.
    CmTestClient after;
    CmReactorRegistration registrationAfter(NO_SOCKET, &after);
    registrationAfter.SetDeadline(llStartMs + 350);
    gate.Release();
    ASSERT_TRUE(after.m_deadline.Wait(LONG_WAIT_MS));
    PassTwoBatches();
    for (size_t i = 0; i < clients.size(); ++i)
    {
        SCOPED_TRACE(i);
        if (cases[i].bRemove)
        {
            EXPECT_EQ(clients[i]->m_nDeadline.load(), 0);
            continue;
        }
        EXPECT_EQ(clients[i]->m_nDeadline.load(), 1);
        EXPECT_GE(clients[i]->m_llDeadlineCalledAt.load(), llStartMs + cases[i].moves.back());
    }
}

// A socket client that moves its deadline later with every packet, as a live
// player does: while packets come the deadline never comes before the last
// time set, and once they stop it comes.
TEST_F(ReactorTest, ADeadlineMovedLaterWithEveryPacketNeverComesBeforeItsLastTime)
{
    const int64_t STALL_MS = 60;
    ServerSocket nServer;
    CmTestClient client(ConnectPair(nServer));
    std::atomic<CmReactorRegistration*> pRegistration{nullptr};
    // Both callbacks run on the reactor thread, one at a time.
    int64_t llLastSetMs = -1;
    std::atomic<bool> bEarly{false};
    client.m_fnOnReadable = [&] {
        llLastSetMs = Now() + STALL_MS;
        pRegistration.load()->SetDeadline(llLastSetMs);
    };
    client.m_fnOnDeadline = [&] {
        if (Now() < llLastSetMs)
            bEarly = true;
    };
    CmReactorRegistration registration(client.m_pConnection->GetDescriptor(), &client);
    pRegistration = &registration;
    const int PACKETS = 40;
    for (int i = 0; i < PACKETS; ++i)
    {
        Send(nServer, static_cast<char>('a' + i % 26));
        std::this_thread::sleep_for(std::chrono::milliseconds(STALL_MS / 6));
    }
    ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS));
    EXPECT_FALSE(bEarly.load());
    EXPECT_EQ(client.Received().size(), static_cast<size_t>(PACKETS));
}

// More sockets ready at once than the first wait has room for: the batch takes
// them all, each once, before the deadlines of that batch.
TEST_F(ReactorTest, AWaitThatFillsItsRoomTakesEveryReadySocketInOneBatch)
{
    const int COUNT = 300;
    std::vector<std::unique_ptr<CmTestClient>> clients;
    std::vector<std::unique_ptr<CmReactorRegistration>> registrations;
    std::vector<ServerSocket> servers(COUNT);
    // Counted on the reactor thread alone.
    int nRead = 0;
    int nReadWhenMarked = -1;
    CmTestClient marker;
    CmReactorRegistration registrationMarker(NO_SOCKET, &marker);
    marker.m_fnOnDeadline = [&] { nReadWhenMarked = nRead; };
    for (int i = 0; i < COUNT; ++i)
    {
        clients.emplace_back(new CmTestClient(ConnectPair(servers[i])));
        // The first socket of the batch sets the marker's deadline, which has
        // passed then: it comes after the batch's sockets.
        clients.back()->m_fnOnReadable = [&] {
            if (nRead++ == 0)
                registrationMarker.SetDeadline(Now() - 1);
        };
        registrations.emplace_back(
            new CmReactorRegistration(clients.back()->m_pConnection->GetDescriptor(), clients.back().get()));
    }
    ASSERT_NO_FATAL_FAILURE(MakeReadyTogether(servers, clients));
    ASSERT_TRUE(marker.m_deadline.Wait(LONG_WAIT_MS));
    PassTwoBatches();
    EXPECT_EQ(nReadWhenMarked, COUNT);
    for (int i = 0; i < COUNT; ++i)
    {
        EXPECT_EQ(clients[i]->m_nReadable.load(), 1) << "socket " << i;
        EXPECT_EQ(clients[i]->Received(), "x") << "socket " << i;
    }
    registrations.clear();
}

// Many deadlines at once, set, moved earlier and later, and cleared in a
// scrambled order: each comes once, never before its last time, in the order
// of their times, and none that was cleared comes.
TEST_F(ReactorTest, ManyDeadlinesEachComeOnceAtOrAfterTheirLastTime)
{
    const int nClients = 60;
    std::vector<std::unique_ptr<CmTestClient>> clients;
    std::vector<std::unique_ptr<CmReactorRegistration>> registrations;
    std::vector<int64_t> atMs(nClients, -1);
    std::vector<int> order(nClients, -1);  // each client's place among the calls
    std::atomic<int> nCalls{0};
    const int64_t llStartMs = Now();
    for (int i = 0; i < nClients; ++i)
    {
        clients.emplace_back(new CmTestClient);
        clients.back()->m_fnOnDeadline = [&order, &nCalls, i] { order[i] = nCalls++; };
        registrations.emplace_back(new CmReactorRegistration(NO_SOCKET, clients.back().get()));
    }
    for (int i = 0; i < nClients; ++i)
    {
        const int j = (i * 37) % nClients;  // a scrambled order
        registrations[j]->SetDeadline(llStartMs + 100 + (j * 53) % 200);
    }
    for (int i = 0; i < nClients; ++i)
    {
        const int j = (i * 17) % nClients;
        if (j % 5 == 0)
        {
            atMs[j] = -1;
            registrations[j]->SetDeadline(-1);
        }
        else
        {
            // Earlier for some, later for others.
            atMs[j] = llStartMs + (j % 2 == 0 ? 60 + j : 250 + 3 * j);
            registrations[j]->SetDeadline(atMs[j]);
        }
    }
    for (int i = 0; i < nClients; ++i)
    {
        if (atMs[i] < 0)
            continue;
        SCOPED_TRACE(i);
        ASSERT_TRUE(clients[i]->m_deadline.Wait(LONG_WAIT_MS));
        EXPECT_GE(clients[i]->m_llDeadlineCalledAt.load(), atMs[i]);
    }
    PassTwoBatches();
    for (int i = 0; i < nClients; ++i)
        EXPECT_EQ(clients[i]->m_nDeadline.load(), atMs[i] < 0 ? 0 : 1) << i;
    // The times are all different; however late the reactor, it calls the
    // earlier one first.
    for (int i = 0; i < nClients; ++i)
    {
        for (int j = 0; j < nClients; ++j)
        {
            if (atMs[i] >= 0 && atMs[j] >= 0 && atMs[i] < atMs[j])
            {
                EXPECT_LT(order[i], order[j]) << i << " before " << j;
            }
        }
    }
    registrations.clear();
}

TEST_F(ReactorTest, ADeadlineSetFromAnotherThreadEndsALongSleep)
{
    // What the reactor sleeps for before: nothing at all, or a far deadline.
    for (bool bFarDeadline : {false, true})
    {
        SCOPED_TRACE(bFarDeadline);
        ServerSocket nServer;
        CmTestClient far(ConnectPair(nServer));
        CmReactorRegistration registrationFar(far.m_pConnection->GetDescriptor(), &far);
        const int64_t llFarMs = Now() + 10 * 60 * 1000;
        if (bFarDeadline)
            registrationFar.SetDeadline(llFarMs);
        CmTestClient near;
        CmReactorRegistration registrationNear(NO_SOCKET, &near);
        // Several rounds, so that most find the reactor asleep already.
        for (int i = 0; i < 5; ++i)
        {
            registrationNear.SetDeadline(Now() + 10);
            ASSERT_TRUE(near.m_deadline.Wait(LONG_WAIT_MS)) << "round " << i;
        }
        EXPECT_EQ(far.m_nDeadline.load(), 0);
        EXPECT_LT(Now(), llFarMs);
    }
}

TEST_F(ReactorTest, RemoveFromAnotherThreadWaitsForItsRunningCallbackOnly)
{
    ServerSocket nServerHeld, nServerOther;
    CmTestClient held(ConnectPair(nServerHeld));
    CmTestClient other(ConnectPair(nServerOther));
    CmEvent entered(true, false);
    CmEvent release(true, false);
    std::atomic<bool> bCallbackEnded{false};
    held.m_bDrain = false;  // left readable: a removed client must still not be called
    held.m_fnOnReadable = [&] {
        entered.Set();
        release.Wait(LONG_WAIT_MS);
        bCallbackEnded = true;
    };
    CmReactorRegistration registrationHeld(held.m_pConnection->GetDescriptor(), &held);
    CmReactorRegistration registrationOther(other.m_pConnection->GetDescriptor(), &other);
    Send(nServerHeld, 'h');
    ASSERT_TRUE(entered.Wait(LONG_WAIT_MS));

    // Another client's registration goes while the held callback runs.
    CmEvent otherRemoved(true, false);
    std::thread otherRemover([&] {
        registrationOther.Remove();
        otherRemoved.Set();
    });
    EXPECT_TRUE(otherRemoved.Wait(LONG_WAIT_MS));

    CmEvent heldRemoved(true, false);
    std::atomic<bool> bEndedWhenRemoveReturned{false};
    std::thread heldRemover([&] {
        registrationHeld.Remove();
        bEndedWhenRemoveReturned = bCallbackEnded.load();
        heldRemoved.Set();
    });
    EXPECT_FALSE(heldRemoved.Wait(SHORT_WAIT_MS));
    release.Set();
    EXPECT_TRUE(heldRemoved.Wait(LONG_WAIT_MS));
    heldRemover.join();
    otherRemover.join();
    EXPECT_TRUE(bEndedWhenRemoveReturned.load());

    PassTwoBatches();
    EXPECT_EQ(held.m_nReadable.load(), 1);
}

// A callback that keeps setting its own deadline while another thread removes
// its registration: a call that began before the removal and takes the lock
// after it must not queue the removed entry again, where it would come due
// after the entry is freed, in a slot that a later registration uses.
TEST_F(ReactorTest, ACallbackSettingItsDeadlineWhileItIsRemovedLeavesNothingQueued)
{
    for (int nRound = 0; nRound < 50; ++nRound)
    {
        SCOPED_TRACE(nRound);
        CmTestClient removed;
        CmReactorRegistration registrationRemoved(NO_SOCKET, &removed);
        CmEvent entered(true, false);
        removed.m_fnOnDeadline = [&] {
            entered.Set();
            // Earlier and later by turns: both the locked and the lock-free
            // way of setting it.
            for (int k = 0; k < 20000; ++k)
                registrationRemoved.SetDeadline(Now() + 20 + (k % 2 == 0 ? -(k % 10) : k % 10));
        };
        registrationRemoved.SetDeadline(Now());
        ASSERT_TRUE(entered.Wait(LONG_WAIT_MS));
        registrationRemoved.Remove();

        // Takes the slot of the removed entry once the reactor has freed it.
        PassTwoBatches();
        CmTestClient later;
        CmReactorRegistration registrationLater(NO_SOCKET, &later);
        registrationLater.SetDeadline(Now() + 5);
        ASSERT_TRUE(later.m_deadline.Wait(LONG_WAIT_MS));
        // Past the times the removed client set.
        CmTestClient after;
        CmReactorRegistration registrationAfter(NO_SOCKET, &after);
        registrationAfter.SetDeadline(Now() + 40);
        ASSERT_TRUE(after.m_deadline.Wait(LONG_WAIT_MS));
        PassTwoBatches();
        EXPECT_EQ(removed.m_nDeadline.load(), 1);
        EXPECT_EQ(later.m_nDeadline.load(), 1);
    }
}

TEST_F(ReactorTest, RemoveWithinItsOwnCallbackEndsTheCallsAtOnce)
{
    for (bool bByDeadline : {false, true})
    {
        SCOPED_TRACE(bByDeadline);
        ServerSocket nServer;
        CmTestClient client(ConnectPair(nServer));
        client.m_bDrain = false;
        std::unique_ptr<CmReactorRegistration> pOwned;
        // Atomic: the callback reads it on the reactor thread, ordered after
        // the store only through the socket, which no lock shows.
        std::atomic<CmReactorRegistration*> pRegistration{nullptr};
        // Remove does not wait for the callback it is called from.
        std::function<void()> fnRemove = [&] {
            pRegistration.load()->SetDeadline(Now());
            pRegistration.load()->Remove();
        };
        (bByDeadline ? client.m_fnOnDeadline : client.m_fnOnReadable) = fnRemove;
        pOwned.reset(new CmReactorRegistration(client.m_pConnection->GetDescriptor(), &client));
        pRegistration = pOwned.get();
        // Still readable, and a deadline passed, when it removes itself.
        if (bByDeadline)
        {
            pOwned->SetDeadline(Now());
            ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS));
            Send(nServer, 'x');
        }
        else
        {
            Send(nServer, 'x');
            ASSERT_TRUE(client.m_readable.Wait(LONG_WAIT_MS));
        }
        PassTwoBatches();
        EXPECT_EQ(client.m_nReadable.load() + client.m_nDeadline.load(), 1);
    }
}

TEST_F(ReactorTest, RemoveWithinAnotherClientsCallbackEndsItsCalls)
{
    // Two pairs of clients, 0 and 1 by their sockets, 2 and 3 by their
    // deadlines. Each pair becomes ready in one batch, and whichever of a pair
    // is called first removes the other, which then must not be called.
    ServerSocket nServers[2];
    std::unique_ptr<CmTestClient> clients[4] = {
        std::unique_ptr<CmTestClient>(new CmTestClient(ConnectPair(nServers[0]))),
        std::unique_ptr<CmTestClient>(new CmTestClient(ConnectPair(nServers[1]))),
        std::unique_ptr<CmTestClient>(new CmTestClient()), std::unique_ptr<CmTestClient>(new CmTestClient())};
    std::unique_ptr<CmReactorRegistration> registrations[4];
    std::atomic<bool> bOneRemoved[2] = {{false}, {false}};
    for (int i = 0; i < 4; ++i)
    {
        std::function<void()> fnRemoveTheOther = [&, i] {
            if (!bOneRemoved[i / 2].exchange(true))
                registrations[i ^ 1]->Remove();
        };
        (i < 2 ? clients[i]->m_fnOnReadable : clients[i]->m_fnOnDeadline) = fnRemoveTheOther;
    }
    for (int i = 0; i < 4; ++i)
    {
        const NmSocket::SocketDescriptor nSocket = i < 2 ? clients[i]->m_pConnection->GetDescriptor() : NO_SOCKET;
        registrations[i].reset(new CmReactorRegistration(nSocket, clients[i].get()));
    }
    // The gate holds the reactor while both pairs become ready.
    ServerSocket nServerGate;
    CmTestClient gate(ConnectPair(nServerGate));
    CmEvent entered(true, false);
    CmEvent release(true, false);
    gate.m_fnOnReadable = [&] {
        entered.Set();
        release.Wait(LONG_WAIT_MS);
    };
    CmReactorRegistration registrationGate(gate.m_pConnection->GetDescriptor(), &gate);
    Send(nServerGate, 'g');
    ASSERT_TRUE(entered.Wait(LONG_WAIT_MS));
    Send(nServers[0], 'a');
    Send(nServers[1], 'b');
    const int64_t llDueMs = Now();
    registrations[2]->SetDeadline(llDueMs);
    registrations[3]->SetDeadline(llDueMs);
    release.Set();
    PassTwoBatches();
    EXPECT_TRUE(bOneRemoved[0].load());
    EXPECT_TRUE(bOneRemoved[1].load());
    EXPECT_EQ(clients[0]->m_nReadable.load() + clients[1]->m_nReadable.load(), 1);
    EXPECT_EQ(clients[2]->m_nDeadline.load() + clients[3]->m_nDeadline.load(), 1);
}

// Records the prefetch stages it is asked for, on the reactor thread alone,
// and has nStages of them.
class CmPrefetchClient : public CmTestClient
{
public:
    CmPrefetchClient(CmStreamSocketConnection* pConnection, int nStages)
        : CmTestClient(pConnection),
          m_nStages(nStages)
    {
    }

    bool Prefetch(int nStage) override
    {
        m_stages.push_back(nStage);
        if (m_nReadable.load() > 0)
            m_bAfterCallback = true;
        if (m_bRemoved)
            m_bAfterRemoval = true;
        return nStage + 1 < m_nStages;
    }

    const int m_nStages;
    std::vector<int> m_stages;
    bool m_bAfterCallback = false;
    bool m_bAfterRemoval = false;
    bool m_bRemoved = false;  // set on the reactor thread once its registration is removed
};

class ReactorPrefetchTest : public ReactorTest
{
protected:
    // nCount clients whose sockets become readable in one batch; client i has
    // 1 + i % 3 stages, and fnOnReadable(i), if any, runs in its callbacks.
    void MakeReadyInOneBatch(int nCount, const std::function<void(int)>& fnOnReadable = nullptr)
    {
        std::vector<ServerSocket> servers(static_cast<size_t>(nCount));
        for (int i = 0; i < nCount; ++i)
        {
            m_clients.emplace_back(new CmPrefetchClient(ConnectPair(servers[static_cast<size_t>(i)]), 1 + i % 3));
            if (fnOnReadable)
                m_clients.back()->m_fnOnReadable = [fnOnReadable, i] { fnOnReadable(i); };
            m_registrations.emplace_back(
                new CmReactorRegistration(m_clients.back()->m_pConnection->GetDescriptor(), m_clients.back().get()));
        }
        ASSERT_NO_FATAL_FAILURE(MakeReadyTogether(servers, m_clients));
        PassTwoBatches();
    }

    void TearDown() override
    {
        m_registrations.clear();
        ReactorTest::TearDown();
    }

    std::vector<std::unique_ptr<CmPrefetchClient>> m_clients;
    std::vector<std::unique_ptr<CmReactorRegistration>> m_registrations;
};

// Each client of a batch is asked for its stages in order, each once, all
// before its callback, and for none after the last it has.
TEST_F(ReactorPrefetchTest, EveryClientOfABatchPrefetchesItsStagesInOrderBeforeItsCallback)
{
    const int COUNT = 20;  // more than a client's stages run ahead of its callback
    ASSERT_NO_FATAL_FAILURE(MakeReadyInOneBatch(COUNT));
    for (int i = 0; i < COUNT; ++i)
    {
        CmPrefetchClient& client = *m_clients[static_cast<size_t>(i)];
        std::vector<int> expected;
        for (int nStage = 0; nStage < client.m_nStages; ++nStage)
            expected.push_back(nStage);
        EXPECT_EQ(client.m_stages, expected) << "client " << i;
        EXPECT_FALSE(client.m_bAfterCallback) << "client " << i;
        EXPECT_EQ(client.m_nReadable.load(), 1) << "client " << i;
        EXPECT_EQ(client.Received(), "x") << "client " << i;
    }
}

// The first callback of the batch removes every other client: none of them is
// asked for a stage after its removal, nor called.
TEST_F(ReactorPrefetchTest, AClientRemovedDuringItsBatchIsNotAskedForAnotherStage)
{
    const int COUNT = 20;
    int nFirst = -1;  // on the reactor thread alone
    ASSERT_NO_FATAL_FAILURE(MakeReadyInOneBatch(COUNT, [&](int i) {
        if (nFirst >= 0)
            return;
        nFirst = i;
        for (size_t j = 0; j < m_registrations.size(); ++j)
        {
            if (static_cast<int>(j) == i)
                continue;
            m_registrations[j]->Remove();
            m_clients[j]->m_bRemoved = true;
        }
    }));
    ASSERT_GE(nFirst, 0);
    int nCalled = 0;
    for (int i = 0; i < COUNT; ++i)
    {
        CmPrefetchClient& client = *m_clients[static_cast<size_t>(i)];
        EXPECT_FALSE(client.m_bAfterRemoval) << "client " << i;
        nCalled += client.m_nReadable.load();
    }
    EXPECT_EQ(nCalled, 1);
}

TEST_F(ReactorTest, TheThreadEndsWithTheLastRegistrationAndANewOneStartsIt)
{
    // Who removes the last registration: its owner, or its own callback.
    for (bool bWithinCallback : {false, true})
    {
        SCOPED_TRACE(bWithinCallback);
        {
            CmTestClient client;
            std::unique_ptr<CmReactorRegistration> pRegistration(new CmReactorRegistration(NO_SOCKET, &client));
            EXPECT_EQ(CmThread::GetLiveThreadCount(), m_nThreadsBefore + 1);
            if (bWithinCallback)
            {
                client.m_fnOnDeadline = [&] { pRegistration->Remove(); };
                pRegistration->SetDeadline(Now());
                ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS));
            }
            else
            {
                pRegistration->Remove();
            }
            EXPECT_TRUE(LiveThreadsReturnTo(m_nThreadsBefore));
        }
        ExpectANewSocketServed();
    }
}

TEST_F(ReactorTest, RegistrationsRacingTheThreadsEndAreServed)
{
    // Each registration comes while the thread of the one before may be ending.
    for (int i = 0; i < 50; ++i)
    {
        CmTestClient client;
        CmReactorRegistration registration(NO_SOCKET, &client);
        registration.SetDeadline(Now());
        ASSERT_TRUE(client.m_deadline.Wait(LONG_WAIT_MS)) << "registration " << i;
    }
}

TEST_F(ReactorTest, ASocketThatCannotBeWatchedIsRefusedAndLeavesNoThread)
{
    CmTestClient client;
    const NmSocket::SocketDescriptor nNotASocket = 1000000;
    EXPECT_THROW(CmReactorRegistration(nNotASocket, &client), CmSystemError);
    EXPECT_TRUE(LiveThreadsReturnTo(m_nThreadsBefore));
}

// Sockets that keep becoming readable, as live streams do, make the reactor
// take them in gathered batches: deadlines, removals and new registrations
// must still be served in between, and nothing received lost.
TEST_F(ReactorTest, UnderSteadyTrafficDeadlinesRemovalsAndNewSocketsAreServed)
{
    const int BUSY = 2;
    ServerSocket busyServers[BUSY];
    std::vector<std::unique_ptr<CmTestClient>> busy;
    std::vector<std::unique_ptr<CmReactorRegistration>> busyRegistrations;
    for (int i = 0; i < BUSY; ++i)
    {
        busy.emplace_back(new CmTestClient(ConnectPair(busyServers[i])));
        busyRegistrations.emplace_back(
            new CmReactorRegistration(busy[i]->m_pConnection->GetDescriptor(), busy[i].get()));
    }
    std::atomic<bool> bStopSending{false};
    std::string sSent;
    std::thread sender([&] {
        for (int i = 0; !bStopSending; ++i)
        {
            const char c = static_cast<char>('a' + i % 26);
            for (ServerSocket nServer : busyServers)
            {
                if (NmServerSocket::Send(nServer, &c, 1) != 1)
                    return;
            }
            sSent += c;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    CmTestClient timed;
    CmReactorRegistration registrationTimed(NO_SOCKET, &timed);
    for (int i = 0; i < 5; ++i)
    {
        const int64_t llAtMs = Now() + 15;
        registrationTimed.SetDeadline(llAtMs);
        ASSERT_TRUE(timed.m_deadline.Wait(LONG_WAIT_MS)) << "round " << i;
        EXPECT_GE(timed.m_llDeadlineCalledAt.load(), llAtMs);
    }
    ExpectANewSocketServed();

    busyRegistrations.clear();
    bStopSending = true;
    sender.join();
    for (int i = 0; i < BUSY; ++i)
    {
        SCOPED_TRACE(i);
        // In order and whole, up to where the registration went.
        const std::string sReceived = busy[i]->Received();
        EXPECT_FALSE(sReceived.empty());
        EXPECT_EQ(sSent.compare(0, sReceived.size(), sReceived), 0);
    }
}

TEST_F(ReactorTest, ADeadlineThatComesDueDuringABatchWaitsForTheSocketsReadyByThen)
{
    // A's callback is a long batch: meanwhile B's data comes, and then B's
    // deadline is due. B's data is read before B's deadline is called.
    ServerSocket nServerA, nServerB;
    CmTestClient a(ConnectPair(nServerA));
    CmTestClient b(ConnectPair(nServerB));
    CmReactorRegistration registrationA(a.m_pConnection->GetDescriptor(), &a);
    CmReactorRegistration registrationB(b.m_pConnection->GetDescriptor(), &b);
    std::atomic<int> nReadableAtDeadline{-1};
    b.m_fnOnDeadline = [&] { nReadableAtDeadline = b.m_nReadable.load(); };
    a.m_fnOnReadable = [&] {
        const int64_t llDue = Now() + 1;
        registrationB.SetDeadline(llDue);
        Send(nServerB, 'b');
        while (Now() <= llDue)
        {
        }
    };
    Send(nServerA, 'a');
    ASSERT_TRUE(b.m_deadline.Wait(LONG_WAIT_MS));
    EXPECT_EQ(nReadableAtDeadline.load(), 1);
    EXPECT_EQ(b.Received(), "b");
}

TEST_F(ReactorTest, AHundredSocketsEachGetTheirCallback)
{
    const int COUNT = 100;
    std::vector<std::unique_ptr<CmTestClient>> clients;
    std::vector<std::unique_ptr<CmReactorRegistration>> registrations;
    std::vector<ServerSocket> servers(COUNT);
    std::atomic<int> nServed{0};
    CmEvent allServed(true, false);
    for (int i = 0; i < COUNT; ++i)
    {
        clients.emplace_back(new CmTestClient(ConnectPair(servers[i])));
        CmTestClient* pClient = clients.back().get();
        pClient->m_fnOnReadable = [pClient, &nServed, &allServed] {
            if (pClient->Received().size() == 1 && pClient->m_nReadable.load() == 0 && ++nServed == COUNT)
                allServed.Set();
        };
        registrations.emplace_back(new CmReactorRegistration(pClient->m_pConnection->GetDescriptor(), pClient));
    }
    for (int i = 0; i < COUNT; ++i)
        Send(servers[i], static_cast<char>('0' + i % 64));
    ASSERT_TRUE(allServed.Wait(LONG_WAIT_MS)) << nServed.load() << " of " << COUNT;
    for (int i = 0; i < COUNT; ++i)
    {
        EXPECT_EQ(clients[i]->Received(), std::string(1, static_cast<char>('0' + i % 64))) << "socket " << i;
    }
    registrations.clear();
}

}  // namespace
