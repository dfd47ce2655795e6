// Ending live audio from the host, and host event handlers that call back into
// the component: nothing deadlocks, and every event arrives exactly once.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::PLAYER_MODE_LIVE;
using NmAudioPlayerComponent::PLAYER_MODE_NONE;

namespace
{

const int SUCCEEDED = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
const int LOST = NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;

class HostHandlerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Start()) << server.GetError();
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    }

    void TearDown() override { callbacks.StopDelivery(); }

    // What the handlers did; members, as a handler may outlive a test body
    // that ends early.
    std::atomic<int> nLiveStarts{0};
    std::atomic<bool> bDisconnected{false};
    CmLoopbackServer server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

TEST_F(HostHandlerTest, EndingLiveAudioClosesTheConnectionQuietly)
{
    const struct
    {
        const char* pszName;
        std::function<void(CmAudioPlayerComponent&)> end;
        bool bStaysOpen;
    } cases[] = {
        {"Disconnect", [](CmAudioPlayerComponent& c) { EXPECT_TRUE(c.Disconnect()); }, true},
        {"Reset", [](CmAudioPlayerComponent& c) { c.Reset(); }, true},
        {"Close", [](CmAudioPlayerComponent& c) { c.Close(); }, false},
    };
    int nConnections = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        callbacks.Clear();
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
        component.SetAutoReconnectStatus(true);
        ASSERT_TRUE(ConnectTo(component, server));
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        ASSERT_TRUE(component.LiveStart());
        ++nConnections;
        ASSERT_TRUE(server.Server().WaitForRequests("live", static_cast<size_t>(nConnections), WAIT_MS));

        // The connection closes, the host hears nothing of it, and
        // auto-reconnect does not bring it back. (The stop request queued
        // just before the teardown may or may not leave before the socket
        // closes; closing ends the stream either way.)
        c.end(component);
        EXPECT_TRUE(server.Server().WaitForOpenConnections(0, WAIT_MS));
        EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
        EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
        EXPECT_EQ(c.bStaysOpen, component.IsOpen());
        EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED}));
        EXPECT_FALSE(server.Server().WaitForRequests("connect", static_cast<size_t>(nConnections) + 1, 1500));
    }
}

TEST_F(HostHandlerTest, HandlerStartsLiveAudioWhenConnected)
{
    callbacks.SetHandler([&](int nCode) {
        if (nCode == SUCCEEDED && component.LiveStart())
            ++nLiveStarts;
    });
    component.SetAutoReconnectStatus(true);
    ASSERT_TRUE(ConnectTo(component, server));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    EXPECT_EQ(1, nLiveStarts.load());
    EXPECT_EQ(PLAYER_MODE_LIVE, component.GetPlayerMode());
    ASSERT_TRUE(server.Server().WaitForRequests("live", 1, WAIT_MS));

    // After a reconnect the handler starts again; the component already
    // restarts live audio by itself, so the handler's call sends nothing.
    server.Server().CloseConnections();
    EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED, LOST, SUCCEEDED}));
    EXPECT_EQ(2, nLiveStarts.load());
    ASSERT_TRUE(server.Server().WaitForRequests("live", 2, WAIT_MS));
    EXPECT_FALSE(server.Server().WaitForRequests("live", 3, 1500));
    EXPECT_TRUE(component.Disconnect());
    callbacks.StopDelivery();
}

TEST_F(HostHandlerTest, HandlerDisconnectsWhenTheConnectionIsLost)
{
    callbacks.SetHandler([&](int nCode) {
        if (nCode == LOST)
            bDisconnected = component.Disconnect();
    });
    ASSERT_TRUE(ConnectTo(component, server));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    ASSERT_TRUE(component.LiveStart());
    ASSERT_TRUE(server.Server().WaitForRequests("live", 1, WAIT_MS));

    server.Server().CloseConnections();
    EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED, LOST}));
    EXPECT_TRUE(bDisconnected.load());
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
    EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
    // The component works on: a new connection and live audio.
    callbacks.SetHandler(nullptr);
    callbacks.Clear();
    ASSERT_TRUE(ConnectTo(component, server));
    EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED}));
    EXPECT_TRUE(component.LiveStart());
}

}  // namespace
