// One connection of the process receives frames as long as a frame may be
// (16 MiB) while twenty others play live: the thread that reads every
// connection must not be held by one of them, so none of the twenty runs
// dry, and the connection with the huge frames plays on, on the same
// connection, with those frames heard as silence in their place.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <unordered_map>
#include <vector>

#include "audio/kit/G711.h"
#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

const int STREAMS = 20;
// A second of the test source's audio, in samples, and one of its frames.
const uint64_t SECOND = 8000;
const int64_t FRAME = 320;
// Samples that place heard audio in the signal.
const size_t ANCHOR = 64;

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// As mu-law codes, in which the decoded audio and the signal compare
// exactly; both of the codes for zero read as one.
std::vector<uint8_t> MuLaw(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> codes(samples.size());
    UMC::G711CompressMuLaw(samples.data(), codes.data(), samples.size());
    for (uint8_t& c : codes)
        c = c == 0x7F ? 0xFF : c;
    return codes;
}

bool IsLoud(const uint8_t* pCodes)
{
    size_t nLoud = 0;
    for (size_t i = 0; i < ANCHOR; ++i)
        nLoud += (pCodes[i] & 0x7F) < 0x60 ? 1 : 0;
    return nLoud * 2 >= ANCHOR;
}

uint64_t Hash(const uint8_t* pCodes)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < ANCHOR; ++i)
        h = (h ^ pCodes[i]) * 1099511628211ull;
    return h;
}

bool IsSilent(uint8_t nCode)
{
    return nCode == 0xFF;
}

// A stretch of the source's signal that the heard audio follows sample by
// sample, from its first sounding sample to its last: the silence at its
// ends belongs to no stretch, since the player's own silence and a pause of
// the signal look alike.
struct SmStretch
{
    int64_t llFrom;  // in the signal, from llFromMs
    int64_t llTo;
    int64_t llHeardFrom;  // in what was heard
    int64_t llHeardTo;
    // The signal's sounding samples between the stretch before and this one,
    // which were not heard.
    int64_t llSoundMissed;
};

// The stretches of the source's signal from llFromMs on that the heard audio
// follows, in the order heard. A stretch is placed by a loud piece of it and
// reaches back as far as the one before.
std::vector<SmStretch> PlaceInSignal(const std::vector<int16_t>& samples,
                                     const NmTestServer::CmAudioMediaSource& source, int64_t llFromMs, int64_t llToMs)
{
    std::vector<int16_t> signal(static_cast<size_t>((llToMs - llFromMs) * 8));
    for (size_t n = 0; n < signal.size(); ++n)
        signal[n] = source.GetSignalSample(llFromMs * 8 + static_cast<int64_t>(n), 0);
    const std::vector<uint8_t> reference = MuLaw(signal);
    const std::vector<uint8_t> heard = MuLaw(samples);
    std::unordered_map<uint64_t, int64_t> where;
    for (size_t n = 0; n + ANCHOR <= reference.size(); ++n)
    {
        if (!IsLoud(&reference[n]))
            continue;
        auto inserted = where.emplace(Hash(&reference[n]), static_cast<int64_t>(n));
        if (!inserted.second)
            inserted.first->second = -1;
    }
    std::vector<SmStretch> stretches;
    size_t i = 0;
    size_t nFloor = 0;
    while (i + ANCHOR <= heard.size())
    {
        auto found = IsLoud(&heard[i]) ? where.find(Hash(&heard[i])) : where.end();
        if (found == where.end() || found->second < 0)
        {
            ++i;
            continue;
        }
        int64_t n = found->second;
        while (i > nFloor && n > 0 && heard[i - 1] == reference[static_cast<size_t>(n - 1)])
            --i, --n;
        size_t nLength = 0;
        while (i + nLength < heard.size() && static_cast<size_t>(n) + nLength < reference.size() &&
               heard[i + nLength] == reference[static_cast<size_t>(n) + nLength])
            ++nLength;
        size_t nFirst = 0;
        while (IsSilent(heard[i + nFirst]))
            ++nFirst;
        size_t nLast = nLength;
        while (IsSilent(heard[i + nLast - 1]))
            --nLast;
        SmStretch stretch{n + static_cast<int64_t>(nFirst), n + static_cast<int64_t>(nLast),
                          static_cast<int64_t>(i + nFirst), static_cast<int64_t>(i + nLast), 0};
        if (!stretches.empty())
        {
            for (int64_t m = stretches.back().llTo; m < stretch.llFrom; ++m)
                stretch.llSoundMissed += IsSilent(reference[static_cast<size_t>(m)]) ? 0 : 1;
        }
        stretches.push_back(stretch);
        i += nLength;
        nFloor = i;
    }
    return stretches;
}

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
    const int64_t llFromMs = WallClockMs() - 2000;
    CmStream huge(faults);
    ASSERT_TRUE(huge.Start(&recorder));
    // Sound past the third huge frame: what follows them is heard (the
    // silence the player writes while nothing comes is not sound).
    ASSERT_TRUE(WaitUntil([&]() { return CountSound(recorder.GetSamples()) >= 4 * SECOND; }, 4 * WAIT_MS));

    for (size_t i = 0; i < streams.size(); ++i)
        EXPECT_EQ(settled[i], streams[i]->watch.GetDryRuns()) << "dry runs of stream " << i;
    // The huge frames were dropped, not played, and the connection carried on.
    EXPECT_EQ(1, huge.server.Server().GetAcceptedConnections());
    const std::vector<int16_t> samples = recorder.GetSamples();
    EXPECT_LT(samples.size(), 60 * SECOND);

    // Every frame was heard once, in order and in its place, the huge ones
    // as silence: what was heard follows the signal, and where it does not
    // the signal's sound of a frame at most is missing (that of a huge
    // frame), and at least as much was heard there as the signal has.
    const std::vector<SmStretch> stretches =
        PlaceInSignal(samples, huge.server.Source(), llFromMs, WallClockMs() + 1000);
    ASSERT_FALSE(stretches.empty());
    int nFramesLost = 0;
    int64_t llHeard = stretches[0].llTo - stretches[0].llFrom;
    for (size_t k = 1; k < stretches.size(); ++k)
    {
        const SmStretch& before = stretches[k - 1];
        const SmStretch& stretch = stretches[k];
        const int64_t llGap = stretch.llFrom - before.llTo;
        EXPECT_GE(llGap, -2 * static_cast<int64_t>(ANCHOR)) << "heard again or out of order at stretch " << k;
        EXPECT_LE(stretch.llSoundMissed, FRAME + static_cast<int64_t>(ANCHOR))
            << "more than a frame of sound lost at stretch " << k;
        EXPECT_LE(llGap - (stretch.llHeardFrom - before.llHeardTo), static_cast<int64_t>(ANCHOR))
            << "passed over without its silence at stretch " << k;
        nFramesLost += stretch.llSoundMissed > static_cast<int64_t>(ANCHOR) ? 1 : 0;
        llHeard += stretch.llTo - std::max(stretch.llFrom, before.llTo);
    }
    // No more than frames 25, 50, 75 and so on of the span heard.
    const int64_t llFrames = (stretches.back().llTo - stretches.front().llFrom) / FRAME;
    EXPECT_LE(nFramesLost, llFrames / 25 + 1);
    EXPECT_GE(llHeard, static_cast<int64_t>(4 * SECOND - 3 * FRAME));
}

}  // namespace
