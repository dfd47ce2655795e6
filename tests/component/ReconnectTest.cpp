// The supervising thread against a server that closes the connection or lets
// a live stream go silent: connection-lost events, reconnects with live audio
// restarted, or the end of the connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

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
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), [&](const NmTestServer::CmRequestRecord& r) {
        return r.sMethod == sMethod && r.nConnection == nConnection;
    }));
}

// A component connected to a fresh server and playing its live audio.
class CmLiveSession
{
public:
    explicit CmLiveSession(int nRenderType, const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection())
        : server(NmTestServer::CmAudioSourceOptions(), faults), nRenderType(nRenderType)
    {
    }

    // Connects and starts live audio; the auto-reconnect setting first.
    ::testing::AssertionResult Start(bool bAutoReconnect)
    {
        if (!server.Start())
            return ::testing::AssertionFailure() << server.GetError();
        component.Init();
        component.SetAutoReconnectStatus(bAutoReconnect);
        component.SetRenderDecorator(&recorder);
        if (!component.SetPreferredAudioRender(nRenderType, 0) || !ConnectTo(component, server))
            return ::testing::AssertionFailure() << "connect refused";
        if (!callbacks.WaitForEvents(1, WAIT_MS) || callbacks.GetCodes()[0] != SUCCEEDED)
            return ::testing::AssertionFailure() << "not connected";
        if (!component.LiveStart() || !server.Server().WaitForRequests("live", 1, WAIT_MS))
            return ::testing::AssertionFailure() << "no live audio";
        return ::testing::AssertionSuccess();
    }

    CmRenderRecorder recorder;
    CmLoopbackServer server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
    const int nRenderType;
};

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
// silence.
TEST(ReconnectTest, SilentLiveStreamReconnectsOrCloses)
{
    NmTestServer::CmFaultInjection faults;
    // Ten frames, then nothing: no frames and no live packages.
    faults.nStallAfterFrames = 10;
    CmLiveSession reconnecting(0, faults);
    CmLiveSession closing(0, faults);
    ASSERT_TRUE(reconnecting.Start(true));
    ASSERT_TRUE(closing.Start(false));

    // The silent stream counts as dead: a new attempt, and after its
    // positive answer live audio is asked for again; no lost event.
    EXPECT_TRUE(HasExactlyEvents(reconnecting.callbacks, {SUCCEEDED, SUCCEEDED}));
    EXPECT_TRUE(WaitUntil([&]() { return CountOn(reconnecting.server, "live", 2) == 1; }));

    // Without auto-reconnect the connection ends, without an event.
    EXPECT_TRUE(closing.server.Server().WaitForOpenConnections(0, WAIT_MS));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, closing.component.GetConnectionState());
    EXPECT_TRUE(HasExactlyEvents(closing.callbacks, {SUCCEEDED}));
    EXPECT_EQ(1, closing.server.Server().GetAcceptedConnections());
}

}  // namespace
