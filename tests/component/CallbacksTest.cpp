/*
 * Checks how connection events get from a notify or post call to the handler and into the record
 * of the callbacks object. Constructed with true, the object delivers on a thread of its own; with
 * false, on the posting thread. The threaded tests hold the first event in its handler with a
 * gate, queue more events behind it, then release the gate and compare the recorded codes with the
 * expected order. An event is recorded after its handler has returned, so waiting for the record
 * also waits for the handler.
 */
#include "component/RecordingCallbacks.h"

#include "foundation/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using NmAudioPlayerComponent::CmAudioPlayerComponentCallbacks;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

// An upper bound, not a delay: a wait ends as soon as its event comes, so the full minute passes
// just when something has failed.
const uint32_t LONG_WAIT_MS = 60000;
// Can stand for "nothing recorded" because code 0 is itself refused by PostEvent and so never
// appears in a record.
const int NONE = 0;

// One way to post an event, with the result the post should return and the code that should reach
// the record.
struct PostCase
{
    const char* szName;
    std::function<bool(CmAudioPlayerComponentCallbacks&)> fnPost;
    bool bAccepted;
    int nDispatched;  // the code recorded, NONE for none
};

// The refused codes 0 and 4 lie directly outside the accepted range of 1 to 3, so a bounds check
// that is off by one shows up here.
const PostCase POST_CASES[] = {
    {"attempt succeeded", [](CmAudioPlayerComponentCallbacks& c) { return c.NotifyConnectionAttemptCompleted(true); },
     true, COMPONENT_EVENT_CONNECTION_SUCCEEDED},
    {"attempt failed", [](CmAudioPlayerComponentCallbacks& c) { return c.NotifyConnectionAttemptCompleted(false); },
     true, COMPONENT_EVENT_CONNECTION_FAILED},
    {"connection lost", [](CmAudioPlayerComponentCallbacks& c) { return c.NotifyConnectionLost(); }, true,
     COMPONENT_EVENT_CONNECTION_LOST},
    {"code 2 posted", [](CmAudioPlayerComponentCallbacks& c) { return c.PostEvent(2); }, true,
     COMPONENT_EVENT_CONNECTION_FAILED},
    {"code 0", [](CmAudioPlayerComponentCallbacks& c) { return c.PostEvent(0); }, false, NONE},
    {"code 4", [](CmAudioPlayerComponentCallbacks& c) { return c.PostEvent(4); }, false, NONE},
    {"code -1", [](CmAudioPlayerComponentCallbacks& c) { return c.PostEvent(-1); }, false, NONE},
};

// Blocks the delivery thread in the handler of the first event until
// released, and tells whether the release came (rather than the time-out).
class CmFirstEventGate
{
public:
    CmFirstEventGate()
        : m_evEntered(true, false),
          m_evRelease(true, false)
    {
    }

    // The handler keeps a plain pointer to this gate, so the gate must still exist whenever the
    // handler is called.
    void Install(CmRecordingCallbacks& callbacks)
    {
        callbacks.SetHandler([this](int) {
            // Just the first call blocks. Later events find a count above zero and pass straight
            // through, so one Release is enough for a whole queue.
            if (m_nCalls++ == 0)
            {
                // Set before the wait, so that a test returning from WaitEntered knows the
                // delivery thread is held inside the handler and further posts will queue.
                m_evEntered.Set();
                m_bReleased = m_evRelease.Wait(LONG_WAIT_MS);
            }
        });
    }
    bool WaitEntered() { return m_evEntered.Wait(LONG_WAIT_MS); }
    void Release() { m_evRelease.Set(); }
    // Final once the first handler has ended. Before that it is false, just as it is after a
    // time-out.
    bool WasReleased() const { return m_bReleased; }

private:
    NmThread::CmEvent m_evEntered;
    NmThread::CmEvent m_evRelease;
    // Atomic, like the flag below, because the handler changes them on the delivery thread while
    // the test reads the flag on its own.
    std::atomic<int> m_nCalls{0};
    std::atomic<bool> m_bReleased{false};
};

}  // namespace

TEST(CallbacksTest, EachEventReachesItsOperation)
{
    for (bool bThreaded : {true, false})
    {
        // A new callbacks object for each case keeps the records apart.
        for (const PostCase& c : POST_CASES)
        {
            SCOPED_TRACE(std::string(c.szName) + (bThreaded ? ", threaded" : ", direct"));
            CmRecordingCallbacks callbacks(bThreaded);
            EXPECT_EQ(c.bAccepted, c.fnPost(callbacks));
            // A marker event follows, so that an event that is not delivered
            // is seen to be missing once the marker has arrived.
            ASSERT_TRUE(callbacks.PostEvent(COMPONENT_EVENT_CONNECTION_LOST));
            // For "attempt failed" this becomes the failed code and then the marker; for "code 0"
            // just the marker. A refused event delivered by mistake would stand ahead of the
            // marker and break the comparison.
            std::vector<int> vecExpected;
            if (c.nDispatched != NONE)
                vecExpected.push_back(c.nDispatched);
            vecExpected.push_back(COMPONENT_EVENT_CONNECTION_LOST);
            ASSERT_TRUE(callbacks.WaitForEvents(vecExpected.size(), LONG_WAIT_MS));
            EXPECT_EQ(vecExpected, callbacks.GetCodes());
        }
    }
}

TEST(CallbacksTest, ThreadedEventsKeepTheirOrderOnOneDeliveryThread)
{
    CmRecordingCallbacks callbacks(true);
    std::vector<int> vecPosted;
    // Gives 1, 2, 3, 1, 2, 3 and so on: i = 1 yields 1 + 7 % 3 = 2, i = 2 yields 1 + 14 % 3 = 3.
    // Two failed attempts (code 2) are never neighbours, so none can be folded while waiting and
    // all 30 must arrive.
    for (int i = 0; i < 30; ++i)
        vecPosted.push_back(1 + (i * 7) % 3);
    for (int nCode : vecPosted)
        ASSERT_TRUE(callbacks.PostEvent(nCode));

    ASSERT_TRUE(callbacks.WaitForEvents(vecPosted.size(), LONG_WAIT_MS));
    EXPECT_EQ(vecPosted, callbacks.GetCodes());
    const std::vector<CmRecordingCallbacks::SmDeliveredEvent> vecEvents = callbacks.GetEvents();
    // The first event's thread must differ from the test's, and the loop then holds the other
    // events to that same thread.
    EXPECT_NE(std::this_thread::get_id(), vecEvents.front().idThread);
    for (const auto& event : vecEvents)
        EXPECT_EQ(vecEvents.front().idThread, event.idThread);
}

TEST(CallbacksTest, DirectEventsAreDeliveredOnThePostingThreadBeforePostReturns)
{
    CmRecordingCallbacks callbacks(false);
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    // No wait comes before this check on purpose: with direct delivery the record must be complete
    // when the post returns.
    ASSERT_EQ(1u, callbacks.GetEvents().size());
    EXPECT_EQ(std::this_thread::get_id(), callbacks.GetEvents()[0].idThread);
}

TEST(CallbacksTest, PostingDoesNotWaitForABusyHandler)
{
    CmRecordingCallbacks callbacks(true);
    CmFirstEventGate gate;
    gate.Install(callbacks);

    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    // Without this wait the next posts could run before the first handler starts, and the test
    // would prove nothing about a busy one.
    ASSERT_TRUE(gate.WaitEntered());
    // These posts return while the first handler still runs; were they to
    // wait for it, the release below would come only after its time-out.
    EXPECT_TRUE(callbacks.NotifyConnectionLost());
    EXPECT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false));
    gate.Release();

    ASSERT_TRUE(callbacks.WaitForEvents(3, LONG_WAIT_MS));
    // Three recorded events mean that the first handler has ended, so the flag is final here.
    // False would mean that the gate timed out while the posts were stuck.
    EXPECT_TRUE(gate.WasReleased());
    EXPECT_EQ((std::vector<int>{COMPONENT_EVENT_CONNECTION_SUCCEEDED, COMPONENT_EVENT_CONNECTION_LOST,
                                COMPONENT_EVENT_CONNECTION_FAILED}),
              callbacks.GetCodes());
}

// Failed attempts that wait next to each other become one event, while successes and losses are
// each kept.
TEST(CallbacksTest, WaitingFailedAttemptsFoldAndNoOtherEventIsDropped)
{
    CmRecordingCallbacks callbacks(true);
    CmFirstEventGate gate;
    gate.Install(callbacks);
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(gate.WaitEntered());

    // A handler blocked through a reconnect storm: far more events than any
    // short queue holds. Every post is taken.
    const int ROUNDS = 100;
    std::vector<int> vecExpected{COMPONENT_EVENT_CONNECTION_LOST};
    for (int nRound = 0; nRound < ROUNDS; ++nRound)
    {
        // Five failures in a row leave one waiting event. The success and the loss that follow
        // separate them from the next round's failures, so folding does not reach across rounds.
        for (int nAttempt = 0; nAttempt < 5; ++nAttempt)
            ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false)) << nRound;
        ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true)) << nRound;
        ASSERT_TRUE(callbacks.NotifyConnectionLost()) << nRound;
        vecExpected.insert(vecExpected.end(), {COMPONENT_EVENT_CONNECTION_FAILED, COMPONENT_EVENT_CONNECTION_SUCCEEDED,
                                               COMPONENT_EVENT_CONNECTION_LOST});
    }
    // 700 posts leave 300 waiting events, three for each round. The very first loss is not
    // counted, since it has already left the queue and is in its handler; with it the record
    // reaches 301.
    EXPECT_EQ(static_cast<size_t>(3 * ROUNDS), callbacks.GetPendingCount());
    gate.Release();

    ASSERT_TRUE(callbacks.WaitForEvents(vecExpected.size(), LONG_WAIT_MS));
    EXPECT_EQ(vecExpected, callbacks.GetCodes());
    EXPECT_EQ(0u, callbacks.GetPendingCount());
}

// Exposes whether the event being dispatched is superseded, for handlers.
class CmObservedCallbacks : public CmRecordingCallbacks
{
public:
    using CmRecordingCallbacks::CmRecordingCallbacks;
    bool DispatchingSuperseded() const { return IsDispatchingSuperseded(); }
};

// BeginConnection discards what still waits but does not cancel the event already in its handler,
// which is recorded under the old connection's number.
TEST(CallbacksTest, NewConnectionDropsTheWaitingEventsOfTheOldOne)
{
    CmObservedCallbacks callbacks(true);
    CmFirstEventGate gate;
    gate.Install(callbacks);
    const uint32_t nOld = callbacks.GetConnectionNumber();
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false));

    // The host replaces the connection while the old one's first event is
    // still in its handler and two more wait.
    const uint32_t nNew = callbacks.BeginConnection();
    EXPECT_NE(nOld, nNew);
    EXPECT_EQ(nNew, callbacks.GetConnectionNumber());
    // The loss and the failed attempt posted above are gone; the running event does not count as
    // waiting.
    EXPECT_EQ(0u, callbacks.GetPendingCount());
    // A failed attempt of the new connection is not folded into the old one's.
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false));
    // Replaced while the gate's handler is still blocked. That run carries on and its event is
    // recorded first, as the checks below show.
    callbacks.SetHandler([&](int) {});
    gate.Release();

    ASSERT_TRUE(callbacks.WaitForEvents(2, LONG_WAIT_MS));
    const std::vector<CmRecordingCallbacks::SmDeliveredEvent> vecEvents = callbacks.GetEvents();
    ASSERT_EQ(2u, vecEvents.size());
    EXPECT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, vecEvents[0].nCode);
    // An event carries the number of the connection it was posted under, even when its handler
    // finishes after the replacement.
    EXPECT_EQ(nOld, vecEvents[0].nConnection);
    EXPECT_EQ(COMPONENT_EVENT_CONNECTION_FAILED, vecEvents[1].nCode);
    EXPECT_EQ(nNew, vecEvents[1].nConnection);
}

TEST(CallbacksTest, HandlerSeesWhenItsConnectionWasReplacedMeanwhile)
{
    CmObservedCallbacks callbacks(true);
    NmThread::CmEvent evEntered(true, false);
    NmThread::CmEvent evReplaced(true, false);
    // Starts at -1 so that a handler that timed out before asking can be told from one that got
    // the answer "not superseded" (0).
    std::atomic<int> nSupersededSeen{-1};
    callbacks.SetHandler([&](int) {
        evEntered.Set();
        if (evReplaced.Wait(LONG_WAIT_MS))
            nSupersededSeen = callbacks.DispatchingSuperseded() ? 1 : 0;
    });
    ASSERT_TRUE(callbacks.NotifyConnectionLost());
    ASSERT_TRUE(evEntered.Wait(LONG_WAIT_MS));
    // Must fall between the two events: the handler is already running, and it asks its question
    // only after evReplaced is set.
    callbacks.BeginConnection();
    evReplaced.Set();
    ASSERT_TRUE(callbacks.WaitForEvents(1, LONG_WAIT_MS));
    EXPECT_EQ(1, nSupersededSeen.load());
}

// The success throws and leaves no record. The failure's handler then posts a loss, which has to
// queue behind it: delivered on the spot, the loss would be recorded first, because recording
// follows the handler.
TEST(CallbacksTest, HandlerMayPostAndAFailingHandlerDoesNotStopDelivery)
{
    CmRecordingCallbacks callbacks(true);
    callbacks.SetHandler([&callbacks](int nCode) {
        if (nCode == COMPONENT_EVENT_CONNECTION_FAILED)
            callbacks.NotifyConnectionLost();  // from the delivery thread itself
        if (nCode == COMPONENT_EVENT_CONNECTION_SUCCEEDED)
            throw std::runtime_error("handler failure");
    });
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(false));

    // The throwing handler's event is not recorded; the rest are, in order.
    ASSERT_TRUE(callbacks.WaitForEvents(2, LONG_WAIT_MS));
    EXPECT_EQ((std::vector<int>{COMPONENT_EVENT_CONNECTION_FAILED, COMPONENT_EVENT_CONNECTION_LOST}),
              callbacks.GetCodes());
}

TEST(CallbacksTest, StopDeliveryFinishesTheRunningEventAndDropsTheRest)
{
    CmRecordingCallbacks callbacks(true);
    CmFirstEventGate gate;
    gate.Install(callbacks);
    ASSERT_TRUE(callbacks.NotifyConnectionAttemptCompleted(true));
    ASSERT_TRUE(gate.WaitEntered());
    ASSERT_TRUE(callbacks.NotifyConnectionLost());

    // The handler is released once the stop has been requested; StopDelivery
    // returns only after that handler has ended, so its event is recorded by
    // then and the queued one is not.
    std::thread releaser([&] {
        // The deadline lets this thread end, and the join below return, even if no stop request is
        // ever seen.
        const auto tDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_WAIT_MS);
        while (!callbacks.IsStopRequested() && std::chrono::steady_clock::now() < tDeadline)
            std::this_thread::yield();
        gate.Release();
    });
    // Blocks this thread until the gated handler ends, which is why the release has to come from
    // another one.
    callbacks.StopDelivery();
    // Read before the join, so that it shows what was recorded at the moment StopDelivery
    // returned. The later comparison proves that nothing was added afterwards.
    const std::vector<int> vecAtStop = callbacks.GetCodes();
    releaser.join();

    EXPECT_TRUE(gate.WasReleased());
    EXPECT_EQ(std::vector<int>{COMPONENT_EVENT_CONNECTION_SUCCEEDED}, vecAtStop);
    EXPECT_EQ(vecAtStop, callbacks.GetCodes());
    // Once delivery has stopped, a post is refused rather than queued.
    EXPECT_FALSE(callbacks.NotifyConnectionLost());
}

TEST(CallbacksTest, PrintsOneLinePerEvent)
{
    std::ostringstream out;
    {
        // Direct delivery writes each line before its call returns, so the text needs no waiting.
        // The stream is declared outside the block because the callbacks object holds a pointer to
        // it.
        CmRecordingCallbacks callbacks(false, &out);
        callbacks.NotifyConnectionAttemptCompleted(true);
        callbacks.NotifyConnectionAttemptCompleted(false);
        callbacks.NotifyConnectionLost();
    }
    EXPECT_EQ("OnConnectionAttemptCompleted: connection successful\n"
              "OnConnectionAttemptCompleted: connection failed\n"
              "OnConnectionLost\n",
              out.str());
}
