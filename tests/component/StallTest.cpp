// A server that stops answering while the connection stays open: in
// playback, a request left unanswered while nothing else comes is a stall
// (reconnect, or the connection lost); a login left unanswered fails the
// attempt; and once the server answers again, sound is back at once. The
// server's side passes through a proxy that adds no delay and notes when
// bytes pass and connections come and go.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "tests/component/ComponentTestSupport.h"
#include "tests/support/DelayingProxy.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;

namespace
{

const int SUCCEEDED = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
const int FAILED = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED;
const int LOST = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;

// The bounds the component keeps, and how much later than a bound a test
// accepts it noticed (it looks once a second).
const int64_t UNANSWERED_STALL_MS = 5000;
const int64_t CONNECT_ANSWER_MS = 10000;
const int64_t NOTICED_WITHIN_MS = 1500;

typedef std::chrono::steady_clock Clock;

int64_t MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// A component on the NULL render, connected to a fresh server through the
// proxy.
class CmSession
{
public:
    ::testing::AssertionResult Connect(bool bAutoReconnect, bool bExpectConnected = true)
    {
        // A test may have started the server already.
        if (server.GetPort() == 0 && !server.Start())
            return ::testing::AssertionFailure() << server.GetError();
        proxy.reset(new NmTestSupport::CmDelayingProxy(static_cast<uint16_t>(server.GetPort()), {0, 0}));
        if (!proxy->Start())
            return ::testing::AssertionFailure() << proxy->GetError();
        component.Init();
        component.SetAutoReconnectStatus(bAutoReconnect);
        component.SetRenderDecorator(&recorder);
        if (!component.SetPreferredAudioRender(0, 0))
            return ::testing::AssertionFailure() << "no render";
        // The attempt starts within Connect.
        connectCalled = Clock::now();
        if (!component.Connect(USER, PASSWORD, "127.0.0.1", proxy->GetPort(), server.GetGuid().c_str()))
            return ::testing::AssertionFailure() << "connect refused";
        if (!bExpectConnected)
            return ::testing::AssertionSuccess();
        if (!callbacks.WaitForEvents(1, WAIT_MS) || callbacks.GetCodes()[0] != SUCCEEDED)
            return ::testing::AssertionFailure() << "not connected";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult StartPlayback()
    {
        if (!component.PlaybackStart(NmTestServer::CmAudioSourceOptions().llRecordingStartMs + 1000, true, 1.0))
            return ::testing::AssertionFailure() << "playback refused";
        if (!WaitForRecordedSound(recorder, 4000))
            return ::testing::AssertionFailure() << "no sound";
        return ::testing::AssertionSuccess();
    }

    ~CmSession()
    {
        callbacks.StopDelivery();
        component.Close();
    }

    CmRenderRecorder recorder;
    CmLoopbackServer server;
    std::unique_ptr<NmTestSupport::CmDelayingProxy> proxy;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
    Clock::time_point connectCalled;
};

// The server stops answering during playback: the goto in flight stays
// unanswered. Both variants run side by side.
TEST(StallTest, PlaybackStallReconnectsOrReportsTheConnectionLost)
{
    CmSession reconnecting;
    CmSession closing;
    ASSERT_TRUE(reconnecting.Connect(true));
    ASSERT_TRUE(closing.Connect(false));
    ASSERT_TRUE(reconnecting.StartPlayback());
    ASSERT_TRUE(closing.StartPlayback());
    reconnecting.server.Server().SetStalled(true);
    closing.server.Server().SetStalled(true);

    // A new connection, which the server, answering again, serves: playback
    // goes on there, and the host sees the new attempt succeed.
    ASSERT_TRUE(reconnecting.proxy->WaitForConnection(2, WAIT_MS));
    reconnecting.server.Server().SetStalled(false);
    reconnecting.recorder.Clear();
    EXPECT_TRUE(HasExactlyEvents(reconnecting.callbacks, {SUCCEEDED, SUCCEEDED}));
    EXPECT_TRUE(WaitForRecordedSound(reconnecting.recorder, 4000));
    NmTestSupport::CmDelayingProxy::CmLinkTimes first;
    NmTestSupport::CmDelayingProxy::CmLinkTimes second;
    ASSERT_TRUE(reconnecting.proxy->GetLinkTimes(1, first));
    ASSERT_TRUE(reconnecting.proxy->GetLinkTimes(2, second));
    const int64_t llReconnectMs = MsBetween(first.lastToClient, second.accepted);
    EXPECT_GE(llReconnectMs, UNANSWERED_STALL_MS);
    EXPECT_LE(llReconnectMs, UNANSWERED_STALL_MS + NOTICED_WITHIN_MS);

    // Without auto-reconnect: the connection lost, and closed.
    ASSERT_TRUE(closing.proxy->WaitForClientClose(1, WAIT_MS));
    EXPECT_TRUE(HasExactlyEvents(closing.callbacks, {SUCCEEDED, LOST}));
    EXPECT_TRUE(WaitUntil([&]() { return closing.component.GetConnectionState() == CONNECTION_STATE_DISCONNECTED; }));
    EXPECT_EQ(1, closing.server.Server().GetAcceptedConnections());
    NmTestSupport::CmDelayingProxy::CmLinkTimes only;
    ASSERT_TRUE(closing.proxy->GetLinkTimes(1, only));
    const int64_t llCloseMs = MsBetween(only.lastToClient, only.clientClosed);
    EXPECT_GE(llCloseMs, UNANSWERED_STALL_MS);
    EXPECT_LE(llCloseMs, UNANSWERED_STALL_MS + NOTICED_WITHIN_MS);
    std::printf("stalled for %lld ms before the reconnect, %lld ms before the close\n",
                static_cast<long long>(llReconnectMs), static_cast<long long>(llCloseMs));
}

// The TCP connection opens, the login is never answered.
TEST(StallTest, UnansweredLoginFailsTheAttemptAndTheScheduleGoesOn)
{
    CmSession retrying;
    CmSession givingUp;
    ASSERT_TRUE(retrying.server.Start());
    ASSERT_TRUE(givingUp.server.Start());
    retrying.server.Server().SetStalled(true);
    givingUp.server.Server().SetStalled(true);
    ASSERT_TRUE(retrying.Connect(true, false));
    ASSERT_TRUE(givingUp.Connect(false, false));

    ASSERT_TRUE(retrying.callbacks.WaitForEvents(1, WAIT_MS));
    const int64_t llFailedMs = MsBetween(retrying.connectCalled, Clock::now());
    EXPECT_EQ(FAILED, retrying.callbacks.GetCodes()[0]);
    EXPECT_GE(llFailedMs, CONNECT_ANSWER_MS);
    EXPECT_LE(llFailedMs, CONNECT_ANSWER_MS + NOTICED_WITHIN_MS);
    // The next attempt follows, and its login, answered, connects.
    EXPECT_TRUE(retrying.server.Server().WaitForRequests("connect", 2, WAIT_MS));
    retrying.server.Server().SetStalled(false);
    EXPECT_TRUE(HasExactlyEvents(retrying.callbacks, {FAILED, SUCCEEDED}));
    EXPECT_EQ(CONNECTION_STATE_CONNECTED, retrying.component.GetConnectionState());

    // Without auto-reconnect the attempt fails and nothing follows.
    EXPECT_TRUE(HasExactlyEvents(givingUp.callbacks, {FAILED}));
    EXPECT_TRUE(givingUp.server.Server().WaitForOpenConnections(0, WAIT_MS));
    EXPECT_EQ(1, givingUp.server.Server().GetAcceptedConnections());
    std::printf("login unanswered: the attempt failed after %lld ms\n", static_cast<long long>(llFailedMs));
}

// A live stream goes silent and the server stops answering: the reconnect's
// login stays unanswered past the supervising thread's longest wait (15 s),
// then the server answers again. Sound comes back at once, not a round
// later.
TEST(StallTest, LiveSoundIsBackAtOnceWhenTheServerAnswersAgain)
{
    CmAudioPlayerComponent::SetLiveSilenceLimitForTesting(2000);
    CmSession session;
    ASSERT_TRUE(session.Connect(true));
    ASSERT_TRUE(session.component.LiveStart());
    ASSERT_TRUE(WaitForRecordedSound(session.recorder, 2000));
    session.server.Server().SetStalled(true);

    ASSERT_TRUE(session.proxy->WaitForConnection(2, WAIT_MS));
    NmTestSupport::CmDelayingProxy::CmLinkTimes second;
    ASSERT_TRUE(session.proxy->GetLinkTimes(2, second));
    // The scenario, not a wait for a result: the server is back just after
    // the longest wait of the supervising thread.
    std::this_thread::sleep_until(second.accepted + std::chrono::milliseconds(15500));
    session.recorder.Clear();
    const Clock::time_point answering = Clock::now();
    session.server.Server().SetStalled(false);
    ASSERT_TRUE(WaitForRecordedSound(session.recorder, 800));
    const int64_t llBackMs = MsBetween(answering, Clock::now());
    EXPECT_LE(llBackMs, 1000);
    // The first reconnect's login failed after its bound; the next one was
    // waiting when the server came back.
    EXPECT_TRUE(HasExactlyEvents(session.callbacks, {SUCCEEDED, FAILED, SUCCEEDED}));
    std::printf("sound back %lld ms after the server answered again\n", static_cast<long long>(llBackMs));
    CmAudioPlayerComponent::SetLiveSilenceLimitForTesting(0);
}

}  // namespace
