// The delaying proxy of the test support: what the server sends reaches the
// client late by the configured delay, and the link works as the direct one.

#include <gtest/gtest.h>

#include <chrono>

#include "tests/component/ComponentTestSupport.h"
#include "tests/support/DelayingProxy.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

TEST(DelayingProxyTest, TheServersAnswersArriveLateByTheConfiguredDelay)
{
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    const struct
    {
        NmTestSupport::CmLinkDelay delay;
    } cases[] = {{{15, 20}}, {{40, 40}}};
    size_t nRound = 0;
    for (const auto& c : cases)
    {
        ++nRound;
        NmTestSupport::CmDelayingProxy proxy(static_cast<uint16_t>(server.GetPort()), c.delay);
        ASSERT_TRUE(proxy.Start()) << proxy.GetError();
        CmRecordingCallbacks callbacks(false);
        CmAudioPlayerComponent component(&callbacks);
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", proxy.GetPort(), server.GetGuid().c_str()));
        ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]) << c.delay.nMinMs;
        // The login's answer is held back at least the shortest delay.
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(), c.delay.nMinMs);
        EXPECT_EQ(1, proxy.GetConnectionCount());
        EXPECT_GE(proxy.GetLongestDelayMs(), c.delay.nMinMs);

        // A request and its answer go through as well.
        ASSERT_TRUE(component.LiveStart());
        EXPECT_TRUE(server.Server().WaitForRequests("live", nRound, WAIT_MS));
        ASSERT_TRUE(component.LiveStop());
        EXPECT_TRUE(server.Server().WaitForRequests("stop", nRound, WAIT_MS));
        component.Close();
        proxy.Stop();
    }
}

}  // namespace
