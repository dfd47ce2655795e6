// Live audio over a link that delays every block from the server by a random
// 0 to 30 ms: the render's start absorbs the jitter, so the output (the paced
// NULL render, which stands in for a device on every build) never runs dry
// once playing has settled.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "audio/kit/AudioRenderFactory.h"
#include "audio/kit/NULLAudioRender.h"
#include "tests/component/ComponentTestSupport.h"
#include "tests/support/DelayingProxy.h"
#include "tests/support/ForwardingRender.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

TEST(LiveJitterTest, JitterOfUpTo30MsNeverRunsTheOutputDryAfterTheFirstSecond)
{
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    NmTestSupport::CmDelayingProxy proxy(static_cast<uint16_t>(server.GetPort()), {0, 30});
    ASSERT_TRUE(proxy.Start()) << proxy.GetError();

    CmDryRunWatch watch;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
    component.Init();
    ASSERT_TRUE(component.SetRenderDecorator(&watch));
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", proxy.GetPort(), server.GetGuid().c_str()));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);
    ASSERT_TRUE(component.LiveStart());

    // The first second settles; then ten seconds of live audio.
    ASSERT_TRUE(WaitUntil([&]() { return watch.GetFramesWritten() >= 8000; }));
    const int nSettled = watch.GetDryRuns();
    ASSERT_GE(nSettled, 0);
    ASSERT_TRUE(WaitUntil([&]() { return watch.GetFramesWritten() >= 11 * 8000; }, 4 * WAIT_MS));
    const int nAfter = watch.GetDryRuns();
    EXPECT_EQ(0, nAfter - nSettled) << "dry runs in ten seconds of live audio after the first";
    EXPECT_GT(proxy.GetLongestDelayMs(), 15) << "the link did not delay";

    EXPECT_TRUE(component.LiveStop());
    callbacks.StopDelivery();
    component.Close();
}

}  // namespace
