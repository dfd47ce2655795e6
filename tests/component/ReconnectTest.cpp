// The supervising thread against a server that closes the connection or lets
// a live stream go silent: connection-lost events, reconnects with live audio
// restarted, or the end of the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"
#include "tests/support/DelayingProxy.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmTestAudio::CmDeviceCapture;

namespace
{

const int SUCCEEDED = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
const int LOST = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;

size_t CountOn(const CmLoopbackServer& server, const std::string& sMethod, int nConnection)
{
    const std::vector<NmTestServer::CmRequestRecord> requests =
        const_cast<CmLoopbackServer&>(server).Server().GetRequests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(), [&](const NmTestServer::CmRequestRecord& r) {
            return r.sMethod == sMethod && r.nConnection == nConnection;
        }));
}

// A component connected to a fresh server and playing its live audio.
class CmLiveSession
{
public:
    // bWatched: through a proxy that adds no delay and notes when bytes
    // pass and connections come and go.
    explicit CmLiveSession(int nRenderType,
                           const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection(),
                           bool bWatched = false)
        : server(NmTestServer::CmAudioSourceOptions(), faults),
          nRenderType(nRenderType),
          bWatched(bWatched)
    {
    }

    // Connects and starts live audio; the auto-reconnect setting first.
    ::testing::AssertionResult Start(bool bAutoReconnect)
    {
        if (!server.Start())
            return ::testing::AssertionFailure() << server.GetError();
        int nPort = server.GetPort();
        if (bWatched)
        {
            proxy.reset(new NmTestSupport::CmDelayingProxy(static_cast<uint16_t>(nPort), {0, 0}));
            if (!proxy->Start())
                return ::testing::AssertionFailure() << proxy->GetError();
            nPort = proxy->GetPort();
        }
        component.Init();
        component.SetAutoReconnectStatus(bAutoReconnect);
        component.SetRenderDecorator(&recorder);
        if (!component.SetPreferredAudioRender(nRenderType, 0) ||
            !component.Connect(USER, PASSWORD, "127.0.0.1", nPort, server.GetGuid().c_str()))
            return ::testing::AssertionFailure() << "connect refused";
        if (!callbacks.WaitForEvents(1, WAIT_MS) || callbacks.GetCodes()[0] != SUCCEEDED)
            return ::testing::AssertionFailure() << "not connected";
        if (!component.LiveStart() || !server.Server().WaitForRequests("live", 1, WAIT_MS))
            return ::testing::AssertionFailure() << "no live audio";
        return ::testing::AssertionSuccess();
    }

    CmRenderRecorder recorder;
    CmLoopbackServer server;
    std::unique_ptr<NmTestSupport::CmDelayingProxy> proxy;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
    const int nRenderType;
    const bool bWatched;
};

int64_t MsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

TEST(ReconnectTest, LostConnectionIsRestoredWithLiveAudio)
{
    const CmDeviceCapture& capture = CmDeviceCapture::Instance();
    ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
    CmLiveSession session(1);
    // The player is stopped before the lost event is posted: whatever is
    // recorded after the event comes from the player restarted after the
    // reconnect.
    session.callbacks.SetHandler([&](int nCode) {
        if (nCode == LOST)
            session.recorder.Clear();
    });
    ASSERT_TRUE(session.Start(true));
    ASSERT_TRUE(WaitForRecordedSound(session.recorder, 2000));

    const int64_t llClosedMs = WallClockMs();
    session.server.Server().CloseConnections();
    // Lost, then a new attempt that completes, and live audio asked for on
    // the new connection.
    EXPECT_TRUE(HasExactlyEvents(session.callbacks, {SUCCEEDED, LOST, SUCCEEDED}));
    ASSERT_TRUE(WaitUntil([&]() { return CountOn(session.server, "live", 2) == 1; }));
    EXPECT_EQ(1u, CountOn(session.server, "connect", 2));

    ASSERT_TRUE(WaitForRecordedSound(session.recorder, 8000));
    EXPECT_TRUE(session.component.LiveStop());
    // The live signal sent since the close, played without a break.
    std::vector<int16_t> reference;
    ASSERT_TRUE(session.server.Source().GetLiveReferencePcm(llClosedMs - 200, WallClockMs() + 5000, reference));
    EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(session.recorder.GetSamples(), reference, session.recorder.GetRate()));
    session.callbacks.StopDelivery();
    session.component.Close();
}

TEST(ReconnectTest, LostConnectionWithoutAutoReconnectEndsTheConnection)
{
    CmLiveSession session(0);
    ASSERT_TRUE(session.Start(false));
    session.server.Server().CloseConnections();
    EXPECT_TRUE(HasExactlyEvents(session.callbacks, {SUCCEEDED, LOST}));
    EXPECT_TRUE(WaitUntil([&]() { return session.component.GetConnectionState() == CONNECTION_STATE_DISCONNECTED; }));
    EXPECT_TRUE(session.server.Server().WaitForOpenConnections(0, WAIT_MS));
    EXPECT_EQ(1, session.server.Server().GetAcceptedConnections());
}

// Both variants run side by side, as each one waits out the 15 seconds of
// silence. The time counts from the last bytes that reached the client to
// the new connection or the close, as the proxy in front of the server saw
// them.
TEST(ReconnectTest, SilentLiveStreamReconnectsOrClosesFifteenSecondsLater)
{
    NmTestServer::CmFaultInjection faults;
    // Ten frames, then nothing: no frames and no live packages.
    faults.nStallAfterFrames = 10;
    CmLiveSession reconnecting(0, faults, true);
    CmLiveSession closing(0, faults, true);
    ASSERT_TRUE(reconnecting.Start(true));
    ASSERT_TRUE(closing.Start(false));

    // The silent stream counts as dead: a new attempt, and after its
    // positive answer live audio is asked for again; no lost event.
    ASSERT_TRUE(reconnecting.proxy->WaitForConnection(2, WAIT_MS));
    EXPECT_TRUE(HasExactlyEvents(reconnecting.callbacks, {SUCCEEDED, SUCCEEDED}));
    EXPECT_TRUE(WaitUntil([&]() { return CountOn(reconnecting.server, "live", 2) == 1; }));
    NmTestSupport::CmDelayingProxy::CmLinkTimes first;
    NmTestSupport::CmDelayingProxy::CmLinkTimes second;
    ASSERT_TRUE(reconnecting.proxy->GetLinkTimes(1, first));
    ASSERT_TRUE(reconnecting.proxy->GetLinkTimes(2, second));
    const int64_t llReconnectMs = MsBetween(first.lastToClient, second.accepted);
    EXPECT_GE(llReconnectMs, 15000);
    EXPECT_LE(llReconnectMs, 17000);

    // Without auto-reconnect the connection ends, without an event.
    ASSERT_TRUE(closing.proxy->WaitForClientClose(1, WAIT_MS));
    EXPECT_TRUE(closing.server.Server().WaitForOpenConnections(0, WAIT_MS));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, closing.component.GetConnectionState());
    EXPECT_TRUE(HasExactlyEvents(closing.callbacks, {SUCCEEDED}));
    EXPECT_EQ(1, closing.server.Server().GetAcceptedConnections());
    NmTestSupport::CmDelayingProxy::CmLinkTimes only;
    ASSERT_TRUE(closing.proxy->GetLinkTimes(1, only));
    const int64_t llCloseMs = MsBetween(only.lastToClient, only.clientClosed);
    EXPECT_GE(llCloseMs, 15000);
    EXPECT_LE(llCloseMs, 17000);
    std::printf("silent for %lld ms before the reconnect, %lld ms before the close\n",
                static_cast<long long>(llReconnectMs), static_cast<long long>(llCloseMs));
}

}  // namespace
