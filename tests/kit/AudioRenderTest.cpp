#include "audio/kit/AudioRenderFactory.h"
#include "audio/kit/NULLAudioRender.h"
#include "tests/support/AudioComparison.h"
#include "tests/support/DeviceCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{

using namespace UMC;
using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;
typedef std::chrono::steady_clock Clock;

std::unique_ptr<AudioRenderParams> MakeParams(int nChannels, int nRate, HWNDModuleContext& context)
{
    std::unique_ptr<AudioRenderParams> pParams(new AudioRenderParams());
    pParams->info.nChannels = nChannels;
    pParams->info.nSampleFrequency = nRate;
    pParams->info.nBitPerSample = 16;
    pParams->info.nBitRate = static_cast<uint32_t>(nRate * nChannels * 16);
    pParams->info.nStreamType = AUDIO_STREAM_TYPE_PCM;
    pParams->pModuleContext = &context;
    return pParams;
}

// Plays interleaved samples, waiting while the render's buffer is full (at
// most ten seconds in all).
::testing::AssertionResult PlayAll(AudioRender& render, const std::vector<int16_t>& samples)
{
    const uint8_t* pBytes = reinterpret_cast<const uint8_t*>(samples.data());
    const size_t nTotal = samples.size() * sizeof(int16_t);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    size_t nDone = 0;
    AudioData piece;
    while (nDone < nTotal)
    {
        const Status status = render.LockInputBuffer(&piece);
        if (status == UMC_ERR_NOT_ENOUGH_BUFFER)
        {
            if (Clock::now() > deadline)
                return ::testing::AssertionFailure() << "the render stayed full after " << nDone << " bytes";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (status != UMC_OK)
            return ::testing::AssertionFailure() << "LockInputBuffer answered " << status;
        const size_t n = std::min(nTotal - nDone, piece.GetBufferSize());
        std::copy(pBytes + nDone, pBytes + nDone + n, piece.GetBufferPointer());
        piece.SetDataSize(n);
        const Status unlocked = render.UnLockInputBuffer(&piece, UMC_OK);
        if (unlocked != UMC_OK)
            return ::testing::AssertionFailure() << "UnLockInputBuffer answered " << unlocked;
        nDone += n;
    }
    return ::testing::AssertionSuccess();
}

// Fills the render until it reports its buffer full; the number of bytes
// taken, or 0 when it never filled within five seconds.
size_t FillUp(AudioRender& render)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    size_t nTaken = 0;
    AudioData piece;
    while (Clock::now() < deadline)
    {
        if (render.LockInputBuffer(&piece) != UMC_OK)
            return nTaken;
        piece.SetDataSize(piece.GetBufferSize());
        if (render.UnLockInputBuffer(&piece, UMC_OK) != UMC_OK)
            return 0;
        nTaken += piece.GetBufferSize();
    }
    return 0;
}

class DeviceRenderTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();
        m_pRender.reset(CreateAudioRender(GetParam()));
        ASSERT_NE(nullptr, m_pRender);
        capture.Restart();
    }

    // Plays the samples in the format and returns what reached the device.
    CmCapturedAudio PlayAndCapture(const std::vector<int16_t>& samples, int nChannels, int nRate, float fVolume = 1.0f)
    {
        CmCapturedAudio captured;
        std::unique_ptr<AudioRenderParams> pParams = MakeParams(nChannels, nRate, m_context);
        EXPECT_EQ(UMC_OK, m_pRender->Init(pParams.get()));
        EXPECT_EQ(UMC_OK, m_pRender->SetVolume(fVolume));
        EXPECT_EQ(UMC_OK, m_pRender->Pause(false));
        EXPECT_TRUE(PlayAll(*m_pRender, samples));
        // Closing drops what is still queued: push the samples through with
        // half a second of silence, more than any buffering on the way.
        EXPECT_TRUE(PlayAll(*m_pRender, std::vector<int16_t>(static_cast<size_t>(nRate / 2 * nChannels), 0)));
        m_pRender->Close();
        EXPECT_TRUE(CmDeviceCapture::Instance().Read(captured)) << "nothing reached the device";
        return captured;
    }

    // Checks that channel 0 of the samples is what reached the device.
    void ExpectPlayed(const CmCapturedAudio& captured, const std::vector<int16_t>& samples, int nChannels, int nRate)
    {
        std::vector<int16_t> expected;
        for (size_t i = 0; i < samples.size(); i += nChannels)
            expected.push_back(samples[i]);
        // A device that kept the rate kept the whole format.
        if (captured.nRate == static_cast<unsigned>(nRate))
        {
            EXPECT_EQ(static_cast<unsigned>(nChannels), captured.nChannels);
        }
        EXPECT_TRUE(NmTestAudio::ReachedDevice(captured, expected, static_cast<unsigned>(nRate)));
    }

    HWNDModuleContext m_context{CmDeviceCapture::GetWindowHandle()};
    std::unique_ptr<AudioRender> m_pRender;
};

TEST_P(DeviceRenderTest, PlaysWhatIsWrittenOnTheDevice)
{
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(8000, 1, 8000);
    ExpectPlayed(PlayAndCapture(samples, 1, 8000), samples, 1, 8000);
}

TEST_P(DeviceRenderTest, InitWithANewFormatReopensTheDevice)
{
    std::unique_ptr<AudioRenderParams> pFirst = MakeParams(1, 8000, m_context);
    ASSERT_EQ(UMC_OK, m_pRender->Init(pFirst.get()));
    ASSERT_TRUE(PlayAll(*m_pRender, NmTestAudio::MakeSweep(1600, 1, 8000)));

    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(8000, 2, 16000);
    ExpectPlayed(PlayAndCapture(samples, 2, 16000), samples, 2, 16000);
}

TEST_P(DeviceRenderTest, VolumeIsMonotonicFromSilentToFullScale)
{
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(4000, 1, 8000);
    const double dWritten = NmTestAudio::PeakOf(NmTestAudio::ToDouble(samples));
    double aPeaks[3];
    const float afVolumes[3] = {1.0f, 0.5f, 0.0f};
    for (int i = 0; i < 3; ++i)
    {
        CmDeviceCapture::Instance().Restart();
        aPeaks[i] = NmTestAudio::PeakOf(PlayAndCapture(samples, 1, 8000, afVolumes[i]).GetChannel(0));
    }
    EXPECT_NEAR(dWritten, aPeaks[0], dWritten * 0.2);
    EXPECT_LT(aPeaks[1], aPeaks[0] * 0.9);
    EXPECT_GT(aPeaks[1], 0.0);
    EXPECT_LT(aPeaks[2], dWritten * 1e-3);
}

TEST_P(DeviceRenderTest, InitWithTheSameFormatKeepsWhatIsQueued)
{
    // The player opens its render again with the format it has after every
    // decoder reset: the audio queued by then still plays, in order, with
    // nothing dropped and no gap.
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(8000, 1, 8000);
    std::unique_ptr<AudioRenderParams> pParams = MakeParams(1, 8000, m_context);
    ASSERT_EQ(UMC_OK, m_pRender->Init(pParams.get()));
    ASSERT_TRUE(PlayAll(*m_pRender, std::vector<int16_t>(samples.begin(), samples.begin() + 4000)));
    ASSERT_EQ(UMC_OK, m_pRender->Init(pParams.get()));
    ExpectPlayed(PlayAndCapture(std::vector<int16_t>(samples.begin() + 4000, samples.end()), 1, 8000), samples, 1,
                 8000);
}

TEST_P(DeviceRenderTest, PlaysOnAfterAReset)
{
    // A reset (every jump of playback) drops what is queued, and the device
    // starts again with what comes next.
    std::unique_ptr<AudioRenderParams> pParams = MakeParams(1, 8000, m_context);
    ASSERT_EQ(UMC_OK, m_pRender->Init(pParams.get()));
    for (int nJump = 0; nJump < 3; ++nJump)
    {
        ASSERT_TRUE(PlayAll(*m_pRender, std::vector<int16_t>(2400, 0)));
        ASSERT_EQ(UMC_OK, m_pRender->Reset());
        ASSERT_EQ(UMC_OK, m_pRender->Pause(false));
    }
    const std::vector<int16_t> samples = NmTestAudio::MakeSweep(8000, 1, 8000);
    ExpectPlayed(PlayAndCapture(samples, 1, 8000), samples, 1, 8000);
}

// The device kinds this platform has.
std::vector<int> DeviceKinds()
{
    std::vector<int> kinds;
    for (int nKind : {int(AUDIO_RENDER_WAVEFORM), int(AUDIO_RENDER_DIRECTSOUND)})
    {
        std::unique_ptr<AudioRender> pRender(CreateAudioRender(nKind));
        if (pRender != nullptr)
            kinds.push_back(nKind);
    }
    return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceRenderTest, ::testing::ValuesIn(DeviceKinds()),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == AUDIO_RENDER_WAVEFORM ? std::string("Waveform")
                                                                        : std::string("DirectSound");
                         });

class NullRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pParams = MakeParams(1, 8000, m_context);
        ASSERT_EQ(UMC_OK, m_render.Init(m_pParams.get()));
    }

    HWNDModuleContext m_context;
    std::unique_ptr<AudioRenderParams> m_pParams;
    NULLAudioRender m_render;
};

TEST_F(NullRenderTest, TakesAudioAtTheRealTimeRate)
{
    // One second of audio through a 200 ms buffer cannot go in much faster
    // than 800 ms.
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(PlayAll(m_render, std::vector<int16_t>(8000, 1)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_EQ(8000u, m_render.GetFramesWritten());
}

TEST_F(NullRenderTest, PauseHoldsTheBufferAndResetEmptiesIt)
{
    ASSERT_EQ(UMC_OK, m_render.Pause(true));
    const size_t nCapacity = FillUp(m_render);
    ASSERT_GT(nCapacity, 0u);

    // Held: nothing drains, however long it is held.
    AudioData piece;
    const Clock::time_point heldUntil = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < heldUntil)
        ASSERT_EQ(UMC_ERR_NOT_ENOUGH_BUFFER, m_render.LockInputBuffer(&piece));

    // Playing again drains it.
    ASSERT_EQ(UMC_OK, m_render.Pause(false));
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (m_render.LockInputBuffer(&piece) != UMC_OK)
        ASSERT_LT(Clock::now(), deadline) << "the buffer never drained";

    // A reset drops all that is queued: the whole buffer is free at once.
    ASSERT_EQ(UMC_OK, m_render.Pause(true));
    FillUp(m_render);
    ASSERT_EQ(UMC_OK, m_render.Reset());
    EXPECT_EQ(nCapacity, FillUp(m_render));
}

TEST_F(NullRenderTest, InitWithTheSameFormatKeepsWhatIsQueued)
{
    ASSERT_EQ(UMC_OK, m_render.Pause(true));
    const size_t nCapacity = FillUp(m_render);
    ASSERT_GT(nCapacity, 0u);
    ASSERT_EQ(UMC_OK, m_render.Init(m_pParams.get()));
    ASSERT_EQ(UMC_OK, m_render.Pause(true));
    // Hardly anything drained in between; a render that dropped its queue
    // would take its whole capacity again.
    EXPECT_LT(FillUp(m_render), nCapacity / 2);
}

TEST_F(NullRenderTest, CountsTheTimesItRanDry)
{
    AudioData piece;
    // Written without a break, a second of audio does not run dry.
    ASSERT_TRUE(PlayAll(m_render, std::vector<int16_t>(8000, 1)));
    EXPECT_EQ(0u, m_render.GetDryRuns());
    // Then nothing more comes: it runs dry once.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (m_render.GetDryRuns() == 0 && Clock::now() < deadline)
    {
        m_render.LockInputBuffer(&piece);
        std::this_thread::yield();
    }
    EXPECT_EQ(1u, m_render.GetDryRuns());
    // A stretch shorter than the start still plays, once it has waited, and
    // runs dry again.
    ASSERT_TRUE(PlayAll(m_render, std::vector<int16_t>(160, 1)));
    while (m_render.GetDryRuns() == 1 && Clock::now() < deadline + std::chrono::seconds(10))
    {
        m_render.LockInputBuffer(&piece);
        std::this_thread::yield();
    }
    EXPECT_EQ(2u, m_render.GetDryRuns());
    // A reset is not running dry.
    ASSERT_TRUE(PlayAll(m_render, std::vector<int16_t>(800, 1)));
    ASSERT_EQ(UMC_OK, m_render.Reset());
    m_render.LockInputBuffer(&piece);
    EXPECT_EQ(2u, m_render.GetDryRuns());
}

TEST_F(NullRenderTest, InitWithANewFormatHandsOutPiecesOfThatFormat)
{
    std::unique_ptr<AudioRenderParams> pStereo = MakeParams(2, 16000, m_context);
    ASSERT_EQ(UMC_OK, m_render.Init(pStereo.get()));
    AudioData piece;
    ASSERT_EQ(UMC_OK, m_render.LockInputBuffer(&piece));
    EXPECT_EQ(2, piece.m_info.nChannels);
    EXPECT_EQ(16000, piece.m_info.nSampleFrequency);
    EXPECT_EQ(0u, piece.GetBufferSize() % 4);
    EXPECT_GT(piece.GetBufferSize(), 0u);
}

TEST(AudioRenderFactoryTest, NullRenderRefusesFormatsItCannotPlay)
{
    // A render refuses a format it cannot play, whatever the kind.
    const struct
    {
        int nChannels;
        int nRate;
        int nBits;
    } aCases[] = {{0, 8000, 16}, {1, 0, 16}, {1, 8000, 24}, {9, 8000, 16}};
    std::unique_ptr<AudioRender> pRender(CreateAudioRender(AUDIO_RENDER_NULL));
    ASSERT_NE(nullptr, pRender);
    for (const auto& c : aCases)
    {
        HWNDModuleContext context;
        std::unique_ptr<AudioRenderParams> pParams = MakeParams(c.nChannels, c.nRate, context);
        pParams->info.nBitPerSample = c.nBits;
        EXPECT_NE(UMC_OK, pRender->Init(pParams.get())) << c.nChannels << " " << c.nRate << " " << c.nBits;
    }
    EXPECT_EQ(UMC_ERR_NULL_PTR, pRender->Init(nullptr));
    AudioData piece;
    EXPECT_NE(UMC_OK, pRender->LockInputBuffer(&piece));
    EXPECT_EQ(nullptr, CreateAudioRender(3));
}

}  // namespace
