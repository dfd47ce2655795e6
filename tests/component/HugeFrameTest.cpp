// One connection of the process receives frames as long as a frame may be
// (16 MiB) while twenty others play live: the thread that reads every
// connection must not be held by one of them, so none of the twenty runs
// dry, and the connection with the huge frames plays on, on the same
// connection, with nothing lost but those frames.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

const int STREAMS = 20;
// A second of the test source's audio, in samples.
const uint64_t SECOND = 8000;

struct CmStream
{
    explicit CmStream(const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection())
        : server(NmTestServer::CmAudioSourceOptions(), faults),
          callbacks(true),
          component(&callbacks)
    {
    }
    ~CmStream()
    {
        component.LiveStop();
        callbacks.StopDelivery();
        component.Close();
    }

    bool Start(NmGenericAudio::ImAudioRenderDecorator* pDecorator = nullptr)
    {
        if (!server.Start())
            return false;
        component.Init();
        return component.SetRenderDecorator(pDecorator != nullptr ? pDecorator : &watch) &&
               component.SetPreferredAudioRender(0, 0) && ConnectTo(component, server) &&
               callbacks.WaitForEvents(1, WAIT_MS) && callbacks.GetCodes()[0] == COMPONENT_EVENT_CONNECTION_SUCCEEDED &&
               component.LiveStart();
    }

    CmLoopbackServer server;
    CmDryRunWatch watch;
    CmRecordingCallbacks callbacks;
    CmAudioPlayerComponent component;
};

TEST(HugeFrameTest, TwentyStreamsPlayOnWhileOneConnectionReceivesSixteenMebibyteFrames)
{
    std::vector<std::unique_ptr<CmStream>> streams;
    for (int i = 0; i < STREAMS; ++i)
    {
        streams.emplace_back(new CmStream());
        ASSERT_TRUE(streams.back()->Start()) << "stream " << i << ": " << streams.back()->server.GetError();
    }
    // Each settles for a second before its dry runs count.
    std::vector<int> settled;
    for (const auto& stream : streams)
    {
        ASSERT_TRUE(WaitUntil([&]() { return stream->watch.GetFramesWritten() >= SECOND; }));
        settled.push_back(stream->watch.GetDryRuns());
        ASSERT_GE(settled.back(), 0);
    }

    // Frames 25, 50 and 75 of this connection are 16 MiB long: the live
    // audio of a day and a half, more than a packet is ever decoded to.
    NmTestServer::CmFaultInjection faults;
    faults.nHugePayloadEvery = 25;
    CmRenderRecorder recorder;
    CmStream huge(faults);
    ASSERT_TRUE(huge.Start(&recorder));
    // Sound past the third huge frame: what follows them is heard (the
    // silence the player writes while nothing comes is not sound).
    ASSERT_TRUE(WaitUntil([&]() { return CountSound(recorder.GetSamples()) >= 4 * SECOND; }, 4 * WAIT_MS));

    for (size_t i = 0; i < streams.size(); ++i)
        EXPECT_EQ(settled[i], streams[i]->watch.GetDryRuns()) << "dry runs of stream " << i;
    // The huge frames were dropped, not played, and the connection carried on.
    EXPECT_EQ(1, huge.server.Server().GetAcceptedConnections());
    EXPECT_LT(recorder.GetSamples().size(), 60 * SECOND);
}

}  // namespace
