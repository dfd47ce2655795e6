// The start of live audio on a device that takes its time to open (Wine's
// drivers take hundreds of milliseconds): the packets that queue up meanwhile
// are behind, and they are dropped before the first sample is written, not
// played first and skipped over afterwards.

#include "audio/GenericAudioPlayer.h"
#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "tests/support/AudioComparison.h"
#include "tests/audio/PlayerFrames.h"
#include "tests/support/ForwardingRender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using NmGenericAudio::CmAudioFrameDataWrapper;
using NmGenericAudio::CmGenericAudioPlayer;
typedef std::chrono::steady_clock Clock;

const size_t PACKET_SAMPLES = 320;  // 40 ms at 8 kHz
const auto PACKET_TIME = std::chrono::milliseconds(40);
const auto OPEN_TIME = std::chrono::milliseconds(400);

// Renders whose first opening takes OPEN_TIME, keeping every sample written.
class CmSlowDevice : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int) override { return new CmRender(*this, pRender); }

    std::vector<int16_t> GetSamples() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    class CmRender : public NmTestSupport::CmForwardingRender
    {
    public:
        CmRender(CmSlowDevice& device, UMC::AudioRender* pInner)
            : CmForwardingRender(pInner),
              m_device(device)
        {
        }
        UMC::Status Init(UMC::AudioRenderParams* p) override
        {
            if (!m_bOpened)
                std::this_thread::sleep_for(OPEN_TIME);  // the device opening
            m_bOpened = true;
            return CmForwardingRender::Init(p);
        }
        UMC::Status UnLockInputBuffer(UMC::AudioData* p, UMC::Status s) override
        {
            if (p != nullptr)
            {
                std::lock_guard<std::mutex> lock(m_device.m_mutex);
                const int16_t* pSamples = reinterpret_cast<const int16_t*>(p->GetDataPointer());
                m_device.m_samples.insert(m_device.m_samples.end(), pSamples, pSamples + p->GetDataSize() / 2);
            }
            return CmForwardingRender::UnLockInputBuffer(p, s);
        }

    private:
        CmSlowDevice& m_device;
        bool m_bOpened = false;
    };

    mutable std::mutex m_mutex;
    std::vector<int16_t> m_samples;
};

TEST(LiveStartTest, PacketsThatQueuedWhileTheDeviceOpenedAreDroppedBeforeTheFirstSample)
{
    const size_t nPackets = 40;  // 1.6 s
    const std::vector<int16_t> source = NmTestAudio::MakeSweep(nPackets * PACKET_SAMPLES, 1, 8000);
    CmSlowDevice device;
    CmGenericAudioPlayer player;
    ASSERT_TRUE(player.SetRenderDecorator(&device));
    ASSERT_TRUE(player.SetMode(false, nullptr));
    ASSERT_TRUE(player.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(player.Start());

    // The stream arrives at its rate from the start, while the device opens.
    const Clock::time_point start = Clock::now();
    for (size_t i = 0; i < nPackets; ++i)
    {
        std::this_thread::sleep_until(start + PACKET_TIME * i);
        const std::vector<int16_t> part(source.begin() + i * PACKET_SAMPLES, source.begin() + (i + 1) * PACKET_SAMPLES);
        ASSERT_TRUE(player.PushFrame(
            CmAudioFrameDataWrapper(NmTestAudio::MakePcmPacket(part, static_cast<unsigned short>(i)),
                                    CmDateTime::NULL_TIME, CmDateTime::NULL_TIME, CmDateTime::NULL_TIME)));
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (device.GetSamples().size() < 10 * PACKET_SAMPLES && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(player.Stop());

    // From its first sound on, the device got the stream without a skip or
    // a gap, and that first sound was recent when the device had opened: not
    // the oldest packets, which were behind by the time it took to open.
    NmTestAudio::CmStretchMatch match;
    const std::vector<int16_t> written = device.GetSamples();
    ASSERT_TRUE(NmTestAudio::IsGapFreeStretchOf(written, source, 8000, &match));
    EXPECT_GE(match.nReferenceFirst, 5 * PACKET_SAMPLES) << "the first packets played were queued while opening";
    EXPECT_GE(match.nReferenceEnd - match.nReferenceFirst, 10 * PACKET_SAMPLES);
}

}  // namespace
