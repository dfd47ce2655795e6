#include "audio/GenericAudioPlayer.h"
#include "audio/kit/AudioRenderFactory.h"
#include "tests/support/AudioComparison.h"
#include "tests/support/DeviceCapture.h"
#include "tests/audio/PlayerFrames.h"
#include "tests/audio/PlayerRenderProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

namespace
{

using NmGenericAudio::CmAudioFrameDataWrapper;
using NmGenericAudio::CmGenericAudioPlayer;
using NmGenericByteData::CmGenericByteData;
using NmTestAudio::CmDeviceCapture;
using NmTestAudio::CmProbeClock;
using NmTestAudio::CmRenderCall;
using NmTestAudio::CmRenderProbe;
typedef std::chrono::steady_clock Clock;
typedef std::vector<CmSharedPtr<CmGenericByteData>> Packets;

const size_t PACKET_SAMPLES = 320;  // 40 ms at 8 kHz
const auto PACKET_TIME = std::chrono::milliseconds(40);

int WindowParameter()
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(CmDeviceCapture::GetWindowHandle()));
}

bool HasDirectSound()
{
    std::unique_ptr<UMC::AudioRender> pRender(UMC::CreateAudioRender(UMC::AUDIO_RENDER_DIRECTSOUND));
    return pRender != nullptr;
}

// Live packets of 40 ms cut from the samples; pDecoded (for A-law) receives
// what a decoder makes of them.
Packets MakeLivePackets(const std::vector<int16_t>& samples, bool bALaw, std::vector<int16_t>* pDecoded = nullptr)
{
    Packets packets;
    for (size_t i = 0; i + PACKET_SAMPLES <= samples.size(); i += PACKET_SAMPLES)
    {
        const std::vector<int16_t> part(samples.begin() + i, samples.begin() + i + PACKET_SAMPLES);
        const unsigned short nSequence = static_cast<unsigned short>(packets.size());
        packets.push_back(bALaw ? NmTestAudio::MakeALawPacket(part, nSequence, pDecoded)
                                : NmTestAudio::MakePcmPacket(part, nSequence));
    }
    return packets;
}

// Pushes packets [nFirst, nEnd) at their real rate, four ahead (so that a
// late push of the test does not starve the player): the first four at
// once, then one every 40 ms. Returns the time of the first push.
Clock::time_point PushAtRealRate(CmGenericAudioPlayer& player, const Packets& packets, size_t nFirst, size_t nEnd)
{
    const size_t nAhead = 4;
    const Clock::time_point start = Clock::now();
    for (size_t i = nFirst; i < nEnd; ++i)
    {
        if (i >= nFirst + nAhead)
            std::this_thread::sleep_until(start + PACKET_TIME * (i - nFirst - nAhead + 1));
        EXPECT_TRUE(player.PushFrame(
            CmAudioFrameDataWrapper(packets[i], CmDateTime::NULL_TIME, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME)));
    }
    return start;
}

// Linear PCM at 16 kHz.
CmSharedPtr<CmGenericByteData> MakeWidePcmPacket(const std::vector<int16_t>& samples, unsigned short nSequence)
{
    NmGenericByteData::CmAudioPacketFormat format;
    format.nCodecId = NmGenericByteData::AUDIO_CODEC_PCM;
    format.nCodecSubtype = 0;
    format.nChannels = 1;
    format.nBitsPerSample = 16;
    format.nSampleRate = 16000;
    std::vector<uint8_t> coded;
    for (int16_t v : samples)
    {
        coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
        coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
    const std::vector<unsigned char> bytes = NmGenericByteData::CmAudioPacketWriter::MakeAudioStreamPacket(
        format, nSequence, static_cast<uint32_t>(samples.size()), coded.data(), coded.size());
    const CmGenericByteData view(bytes.data(), static_cast<unsigned>(bytes.size()));
    return CmSharedPtr<CmGenericByteData>(new CmGenericByteData(view));
}

// Linear PCM, 40 ms at 8 kHz in nChannels channels (each sample in every
// channel): 255 channels is a format no render opens.
CmSharedPtr<CmGenericByteData> MakeManyChannelPacket(unsigned short nChannels, unsigned short nSequence)
{
    NmGenericByteData::CmAudioPacketFormat format;
    format.nCodecId = NmGenericByteData::AUDIO_CODEC_PCM;
    format.nCodecSubtype = 0;
    format.nChannels = nChannels;
    format.nBitsPerSample = 16;
    format.nSampleRate = 8000;
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(PACKET_SAMPLES, 1, 8000);
    std::vector<uint8_t> coded;
    for (int16_t v : samples)
        for (unsigned short c = 0; c < nChannels; ++c)
        {
            coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
            coded.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    const std::vector<unsigned char> bytes = NmGenericByteData::CmAudioPacketWriter::MakeAudioStreamPacket(
        format, nSequence, static_cast<uint32_t>(samples.size()), coded.data(), coded.size());
    const CmGenericByteData view(bytes.data(), static_cast<unsigned>(bytes.size()));
    return CmSharedPtr<CmGenericByteData>(new CmGenericByteData(view));
}

size_t SoundWritten(const std::vector<CmRenderCall>& calls)
{
    return CmRenderProbe::JoinWrites(calls, false).size();
}

// Milliseconds of silence written after the last write of sound.
double SilenceAfterSound(const std::vector<CmRenderCall>& calls)
{
    double dMs = 0.0;
    for (const CmRenderCall& call : calls)
    {
        if (call.eType != CmRenderCall::WRITE)
            continue;
        dMs = call.IsSilent() ? dMs + call.GetMilliseconds() : 0.0;
    }
    return dMs;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
        ASSERT_TRUE(m_player.SetRenderDecorator(&m_probe));
        ASSERT_TRUE(m_player.SetMode(false, nullptr));
    }

    void StartWith(int nType, int nParameter)
    {
        ASSERT_TRUE(m_player.SetPreferredAudioRender(nType, nParameter));
        ASSERT_TRUE(m_player.Start());
        // Started: the render is open, and un-paused by the first wake.
        ASSERT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) {
            return !CmRenderProbe::Only(calls, CmRenderCall::PAUSE).empty() &&
                   !CmRenderProbe::Only(calls, CmRenderCall::PAUSE).back().bPause;
        }));
    }

    CmRenderProbe m_probe;
    CmGenericAudioPlayer m_player;
};

TEST_F(PlayerTest, LivePlaysWithoutGapsAndAnswersAStallWithShortSilence)
{
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(13 * PACKET_SAMPLES, 1, 8000);
    const Packets packets = MakeLivePackets(samples, false);
    StartWith(0, 0);

    PushAtRealRate(m_player, packets, 0, 10);
    ASSERT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) {
        return SoundWritten(calls) == 10 * PACKET_SAMPLES && SilenceAfterSound(calls) >= 100.0;
    }));
    const Clock::time_point resumed = PushAtRealRate(m_player, packets, 10, 13);
    ASSERT_TRUE(m_probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) == 13 * PACKET_SAMPLES; }));
    ASSERT_TRUE(m_player.Stop());

    const std::vector<CmRenderCall> writes = CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::WRITE);
    EXPECT_EQ(samples, CmRenderProbe::JoinWrites(writes, false));
    // One write per packet: the tenth and the eleventh packet's writes.
    std::vector<size_t> sound;
    for (size_t i = 0; i < writes.size(); ++i)
    {
        if (!writes[i].IsSilent())
            sound.push_back(i);
    }
    ASSERT_EQ(13u, sound.size());
    const size_t nTenth = sound[9];
    const size_t nEleventh = sound[10];

    // Packets that arrive at their rate play back to back.
    EXPECT_EQ(9u, nTenth - sound[0]) << "silence between packets that came in time";
    // The stall: three waits (of at least 5 ms each) time out before the
    // first silence, which then comes in pieces of 5 to 50 ms.
    ASSERT_GT(nEleventh, nTenth + 1);
    EXPECT_GE(Ms(writes[nTenth + 1].time - writes[nTenth].time), 15.0);
    for (size_t i = nTenth + 1; i < nEleventh; ++i)
    {
        EXPECT_TRUE(writes[i].IsSilent());
        EXPECT_GE(writes[i].GetMilliseconds(), 5.0) << "silence " << i - nTenth;
        EXPECT_LE(writes[i].GetMilliseconds(), 50.0) << "silence " << i - nTenth;
    }
    // The first packet after the stall is played at once: no further piece of
    // silence is begun after it arrived (one may have been under way).
    size_t nSilenceAfterArrival = 0;
    for (size_t i = nTenth + 1; i < nEleventh; ++i)
        nSilenceAfterArrival += writes[i].time > resumed ? 1 : 0;
    EXPECT_LE(nSilenceAfterArrival, 1u);
}

// A render that is full for a while (a device that falls behind) delays what
// is written, but loses, repeats and reorders nothing; the same across a
// change of format, for which the render opens again.
TEST_F(PlayerTest, LiveLosesNothingWhileTheRenderIsFullOrReopens)
{
    // Six packets at 8 kHz, then six of the same 40 ms at 16 kHz.
    const std::vector<int16_t> narrow = NmTestAudio::MakeSweep(6 * PACKET_SAMPLES, 1, 8000);
    const std::vector<int16_t> wide = NmTestAudio::MakeSweep(12 * PACKET_SAMPLES, 1, 16000);
    Packets packets = MakeLivePackets(narrow, false);
    for (size_t i = 0; i < 6; ++i)
        packets.push_back(MakeWidePcmPacket(
            std::vector<int16_t>(wide.begin() + i * 2 * PACKET_SAMPLES, wide.begin() + (i + 1) * 2 * PACKET_SAMPLES),
            static_cast<unsigned short>(6 + i)));
    std::vector<int16_t> expected(narrow);
    expected.insert(expected.end(), wide.begin(), wide.end());
    StartWith(0, 0);

    PushAtRealRate(m_player, packets, 0, 3);
    ASSERT_TRUE(m_probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) == 3 * PACKET_SAMPLES; }));
    m_probe.RefusePieces(4);
    PushAtRealRate(m_player, packets, 3, 12);
    const size_t nAll = expected.size();
    ASSERT_TRUE(
        m_probe.WaitUntil([nAll](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) == nAll; }));
    ASSERT_TRUE(m_player.Stop());

    EXPECT_EQ(0, m_probe.GetRefusalsLeft());
    const std::vector<CmRenderCall> calls = m_probe.GetCalls();
    EXPECT_EQ(expected, CmRenderProbe::JoinWrites(CmRenderProbe::Only(calls, CmRenderCall::WRITE), false));
    const std::vector<CmRenderCall> inits = CmRenderProbe::Only(calls, CmRenderCall::INIT);
    ASSERT_FALSE(inits.empty());
    EXPECT_EQ(16000, inits.back().info.nSampleFrequency) << "the render did not open again for the new format";
}

// One packet in a format the render cannot open (255 channels) costs that
// packet only: the render keeps its format and the packets after it play,
// on the same run of the loop.
TEST_F(PlayerTest, LivePacketTheRenderCannotOpenIsDroppedAndTheNextPlays)
{
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(6 * PACKET_SAMPLES, 1, 8000);
    Packets good = MakeLivePackets(samples, false);
    Packets packets(good.begin(), good.begin() + 3);
    packets.push_back(MakeManyChannelPacket(255, 3));
    packets.insert(packets.end(), good.begin() + 3, good.end());
    StartWith(0, 0);

    PushAtRealRate(m_player, packets, 0, packets.size());
    const size_t nAll = samples.size();
    EXPECT_TRUE(
        m_probe.WaitUntil([nAll](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) >= nAll; }));
    EXPECT_TRUE(m_player.IsPlaying());
    EXPECT_EQ(1u, m_player.GetDroppedPacketCount());
    ASSERT_TRUE(m_player.Stop());

    const std::vector<CmRenderCall> calls = m_probe.GetCalls();
    EXPECT_EQ(samples, CmRenderProbe::JoinWrites(CmRenderProbe::Only(calls, CmRenderCall::WRITE), false));
    for (const CmRenderCall& write : CmRenderProbe::Only(calls, CmRenderCall::WRITE))
        EXPECT_EQ(1, write.info.nChannels);
    // Nor does the packet after it reopen the render, which would cut off
    // what the render still held: once sound is written, no Init follows.
    const auto firstWrite = std::find_if(calls.begin(), calls.end(),
                                         [](const CmRenderCall& call) { return call.eType == CmRenderCall::WRITE; });
    EXPECT_EQ(0, std::count_if(firstWrite, calls.end(),
                               [](const CmRenderCall& call) { return call.eType == CmRenderCall::INIT; }));
}

// Live packets stamped with recording times: a repeat of the packet before
// (same time, same length) is dropped; a time that goes back still plays.
TEST_F(PlayerTest, LiveRepeatIsDroppedAndTimesThatGoBackStillPlay)
{
    struct
    {
        int64_t llTimeMs;
        size_t nPacket;
        bool bPlays;
    } const CASES[] = {
        {1000, 0, true}, {1040, 1, true},  {1040, 1, false},  // the same packet again
        {1080, 2, true}, {1080, 2, false},                    // again
        {500, 3, true},                                       // the server's clock set back
        {540, 4, true},  {540, 5, true},                      // same time, another length
    };
    std::vector<int16_t> samples = NmTestAudio::MakeSweep(6 * PACKET_SAMPLES, 1, 8000);
    Packets packets = MakeLivePackets(samples, false);
    packets[5] =
        NmTestAudio::MakePcmPacket(std::vector<int16_t>(samples.begin() + 5 * PACKET_SAMPLES,
                                                        samples.begin() + 5 * PACKET_SAMPLES + PACKET_SAMPLES / 2),
                                   5);
    std::vector<int16_t> expected;
    for (const auto& c : CASES)
        if (c.bPlays)
        {
            const auto from = samples.begin() + static_cast<long>(c.nPacket * PACKET_SAMPLES);
            expected.insert(expected.end(), from, c.nPacket == 5 ? from + PACKET_SAMPLES / 2 : from + PACKET_SAMPLES);
        }
    StartWith(0, 0);

    // At the real rate, four ahead, as PushAtRealRate does.
    const Clock::time_point start = Clock::now();
    size_t nPushed = 0;
    for (const auto& c : CASES)
    {
        if (nPushed >= 4)
            std::this_thread::sleep_until(start + PACKET_TIME * (nPushed - 3));
        ++nPushed;
        const CmDateTime at = NmTestAudio::RecordingTime(c.llTimeMs);
        EXPECT_EQ(c.bPlays, m_player.PushFrame(CmAudioFrameDataWrapper(packets[c.nPacket], CmDateTime::NULL_TIME, at,
                                                                       CmDateTime::NULL_TIME)))
            << c.llTimeMs;
    }
    const size_t nAll = expected.size();
    EXPECT_TRUE(
        m_probe.WaitUntil([nAll](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) >= nAll; }));
    ASSERT_TRUE(m_player.Stop());
    const std::vector<int16_t> written =
        CmRenderProbe::JoinWrites(CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::WRITE), false);
    EXPECT_EQ(expected, written);
    EXPECT_EQ(2u, m_player.GetDroppedPacketCount());
}

// The first packet waits in the render for more before it starts playing, so
// a second packet that comes some tens of milliseconds late still follows on
// from it: the stall silence waits until the render has played what it holds.
TEST_F(PlayerTest, LiveLatePacketAfterTheFirstFollowsOnWithoutSilence)
{
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(2 * PACKET_SAMPLES, 1, 8000);
    const Packets packets = MakeLivePackets(samples, false);
    StartWith(0, 0);

    PushAtRealRate(m_player, packets, 0, 1);
    ASSERT_TRUE(m_probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) == PACKET_SAMPLES; }));
    const std::vector<CmRenderCall> first = CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::WRITE);
    // 40 ms late: past the stall schedule that follows a 40 ms packet, well
    // before the render (started after waiting for more) has played it.
    const auto due = first.back().time + PACKET_TIME + std::chrono::milliseconds(40);
    std::this_thread::sleep_until(due);
    const auto pushed = CmProbeClock::now();
    PushAtRealRate(m_player, packets, 1, 2);
    ASSERT_TRUE(m_probe.WaitUntil(
        [](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) == 2 * PACKET_SAMPLES; }));
    ASSERT_TRUE(m_player.Stop());

    const std::vector<CmRenderCall> writes = CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::WRITE);
    EXPECT_EQ(samples, CmRenderProbe::JoinWrites(writes, false));
    // The render holds the first packet until at least 100 ms after it was
    // written (60 ms of waiting, then 40 ms of sound); a push later than
    // that (a loaded machine) would be a real stall.
    if (Ms(pushed - first.back().time) >= 95.0)
        GTEST_SKIP() << "the second packet was pushed " << Ms(pushed - first.back().time) << " ms after the first";
    // The silence of the render's start comes before the first packet.
    double dSilence = 0.0;
    bool bSound = false;
    for (const CmRenderCall& call : writes)
    {
        bSound = bSound || !call.IsSilent();
        dSilence += bSound && call.IsSilent() ? call.GetMilliseconds() : 0.0;
    }
    EXPECT_EQ(0.0, dSilence) << "silence spliced in between the first two packets";
}

TEST_F(PlayerTest, VolumeMutingAndRenderChangesTakeEffectWhilePlaying)
{
    const Packets packets = MakeLivePackets(NmTestAudio::MakeSweep(75 * PACKET_SAMPLES, 1, 8000), false);
    StartWith(0, 0);
    std::thread feeder([&] { PushAtRealRate(m_player, packets, 0, packets.size()); });
    // Playing: the render has been opened again for the stream's format.
    ASSERT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) { return SoundWritten(calls) > 0; }));
    const Clock::time_point playing = Clock::now();
    const int nFirst = CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::INIT).back().nRender;
    // The volumes the render got since (of render nRender).
    auto volumes = [playing](const std::vector<CmRenderCall>& calls, int nRender) {
        std::vector<float> out;
        for (const CmRenderCall& call : CmRenderProbe::Only(calls, CmRenderCall::VOLUME))
        {
            if (call.nRender == nRender && call.time > playing)
                out.push_back(call.fVolume);
        }
        return out;
    };
    auto volumesReach = [&](size_t nCount) {
        return m_probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) { return volumes(calls, nFirst).size() >= nCount; });
    };

    EXPECT_TRUE(m_player.SetVolume(0.5));
    EXPECT_TRUE(m_player.SetVolume(0.5));
    EXPECT_FALSE(m_player.SetVolume(1.5));
    EXPECT_FALSE(m_player.SetVolume(-0.1));
    EXPECT_TRUE(volumesReach(1));
    m_player.SetMuting(true);
    EXPECT_TRUE(volumesReach(2));
    m_player.SetMuting(false);
    EXPECT_TRUE(volumesReach(3));
    // While muted the render gets 0.0 and the volume stays for unmuting; the
    // second request for the same volume changed nothing.
    EXPECT_EQ((std::vector<float>{0.5f, 0.0f, 0.5f}), volumes(m_probe.GetCalls(), nFirst));

    // A render change takes effect at the next start, as the owner does it.
    ASSERT_TRUE(m_player.SetPreferredAudioRender(1, 0));
    ASSERT_TRUE(m_player.Start());
    EXPECT_TRUE(m_probe.WaitUntil([](const std::vector<CmRenderCall>& calls) {
        for (const CmRenderCall& call : CmRenderProbe::Only(calls, CmRenderCall::WRITE))
        {
            if (call.nKind == UMC::AUDIO_RENDER_WAVEFORM && !call.IsSilent())
                return true;
        }
        return false;
    }));
    feeder.join();
    ASSERT_TRUE(m_player.Stop());
    const std::vector<CmRenderCall> inits = CmRenderProbe::Only(m_probe.GetCalls(), CmRenderCall::INIT);
    const int nSecond = inits.back().nRender;
    EXPECT_EQ(UMC::AUDIO_RENDER_WAVEFORM, inits.back().nKind);
    ASSERT_FALSE(volumes(m_probe.GetCalls(), nSecond).empty());
    EXPECT_EQ(0.5f, volumes(m_probe.GetCalls(), nSecond).front());
}

// Render type and parameter, for live audio that must reach the device.
class PlayerDeviceTest : public PlayerTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(PlayerDeviceTest, WhatTheDecoderProducesReachesTheDevice)
{
    const bool bDirectSound = GetParam() == UMC::AUDIO_RENDER_DIRECTSOUND;
    std::vector<int16_t> decoded;
    const Packets packets = MakeLivePackets(NmTestAudio::MakeSweep(25 * PACKET_SAMPLES, 1, 8000), true, &decoded);
    CmDeviceCapture::Instance().Restart();
    StartWith(GetParam(), bDirectSound ? WindowParameter() : 0);
    EXPECT_EQ(bDirectSound && HasDirectSound() ? 2 : 1, m_probe.GetOpenKind());

    PushAtRealRate(m_player, packets, 0, packets.size());
    // The silence after the stream pushes its end out of the device's buffers
    // before the render is closed.
    ASSERT_TRUE(m_probe.WaitUntil([&](const std::vector<CmRenderCall>& calls) {
        return SoundWritten(calls) == decoded.size() && SilenceAfterSound(calls) >= 600.0;
    }));
    ASSERT_TRUE(m_player.Stop());

    EXPECT_EQ(decoded, CmRenderProbe::JoinWrites(m_probe.GetCalls(), false));
    NmTestAudio::CmCapturedAudio captured;
    ASSERT_TRUE(CmDeviceCapture::Instance().Read(captured));
    // The stream came at its real rate, so a device that plays faster than
    // that runs dry between packets: compare within packets, 20 ms of the
    // third, the thirteenth and the twenty-third.
    EXPECT_TRUE(NmTestAudio::ReachedDevice(
        captured, decoded, 8000,
        {{2 * PACKET_SAMPLES + 80, 160}, {12 * PACKET_SAMPLES + 80, 160}, {22 * PACKET_SAMPLES + 80, 160}}));
}

INSTANTIATE_TEST_SUITE_P(Types, PlayerDeviceTest,
                         ::testing::Values(int(UMC::AUDIO_RENDER_WAVEFORM), int(UMC::AUDIO_RENDER_DIRECTSOUND)),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == UMC::AUDIO_RENDER_WAVEFORM ? std::string("Waveform")
                                                                             : std::string("DirectSound");
                         });

TEST(PlayerRenderTest, IsAudioRenderAvailableReportsTheKindThatOpens)
{
    ASSERT_TRUE(CmDeviceCapture::Instance().IsAvailable()) << CmDeviceCapture::Instance().GetProblem();
    const int nDirectSound = HasDirectSound() ? 2 : 1;
    const struct
    {
        int nType;
        int nParameter;
        int nKind;
    } aCases[] = {
        {0, 0, 0},
        {0, WindowParameter(), 0},
        {1, 0, 1},
        {1, WindowParameter(), 1},
        {2, 0, 1},  // DirectSound needs a window
        {2, WindowParameter(), nDirectSound},
        {5, 0, 0},  // unknown types get the NULL render
    };
    for (const auto& c : aCases)
    {
        int nKind = -1;
        EXPECT_TRUE(CmGenericAudioPlayer::IsAudioRenderAvailable(c.nType, c.nParameter, nKind)) << c.nType;
        EXPECT_EQ(c.nKind, nKind) << "type " << c.nType << ", parameter " << c.nParameter;
    }
    if (!CmDeviceCapture::CanDisableDevice())
        return;
    // Without a device every type ends with the NULL render.
    CmDeviceCapture::CmNoDevice noDevice;
    for (int nType : {1, 2})
    {
        int nKind = -1;
        EXPECT_TRUE(CmGenericAudioPlayer::IsAudioRenderAvailable(nType, WindowParameter(), nKind));
        EXPECT_EQ(0, nKind) << "type " << nType << " without a device";
    }
}

TEST_F(PlayerTest, ARenderThatCannotOpenGivesWayToTheNext)
{
    const struct
    {
        int nType;
        std::vector<int> failing;
        int nKind;
    } aCases[] = {
        {2, {2}, 1},
        {1, {1}, 0},
        {2, {2, 1}, 0},
        {2, {}, HasDirectSound() ? 2 : 1},
    };
    for (const auto& c : aCases)
    {
        m_probe.FailToOpen(c.failing);
        StartWith(c.nType, WindowParameter());
        EXPECT_EQ(c.nKind, m_probe.GetOpenKind()) << "type " << c.nType << ", " << c.failing.size() << " failing";
        ASSERT_TRUE(m_player.Stop());
    }
}

TEST_F(PlayerTest, WithoutAnyRenderTheFirstStopFailsAndTheSecondSucceeds)
{
    m_probe.FailToOpen({0, 1, 2});
    ASSERT_TRUE(m_player.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(m_player.Start());
    EXPECT_TRUE(m_player.IsPlaying());
    EXPECT_FALSE(m_player.Stop());
    EXPECT_TRUE(m_player.IsPlaying());
    EXPECT_TRUE(m_player.Stop());
    EXPECT_FALSE(m_player.IsPlaying());
}

TEST_F(PlayerTest, RefusesWhatItCannotDo)
{
    EXPECT_FALSE(m_player.SetPreferredAudioRender(3, 0));
    EXPECT_FALSE(m_player.SetPreferredAudioRender(-1, 0));
    EXPECT_TRUE(m_player.SetPreferredAudioRender(0, 0));
    EXPECT_FALSE(m_player.ReSync(NmTestAudio::RecordingTime(0)));  // live mode
    EXPECT_FALSE(m_player.PushFrame(CmAudioFrameDataWrapper()));
    // Bytes that hold no decodable audio packet are refused.
    const unsigned char aPayload[4] = {1, 2, 3, 4};
    const std::vector<unsigned char> bytes =
        NmGenericByteData::CmAudioPacketWriter::MakeGenericPacket(40, aPayload, sizeof aPayload);
    CmSharedPtr<CmGenericByteData> notAudio(new CmGenericByteData(bytes.data(), static_cast<unsigned>(bytes.size())));
    EXPECT_FALSE(m_player.PushFrame(
        CmAudioFrameDataWrapper(notAudio, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME)));
    // Playback needs its buffer, and without one there is nothing to start.
    EXPECT_FALSE(m_player.SetMode(true, nullptr));
    EXPECT_FALSE(m_player.Start());
    EXPECT_FALSE(m_player.IsPlaying());
}

}  // namespace
