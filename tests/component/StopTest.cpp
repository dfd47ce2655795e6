// Stopping while the render is full: the player waits for room in the render
// when the stop arrives, and the stop, cutting that wait short, is the end
// that was asked for and reports success.

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <string>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "tests/component/ComponentTestSupport.h"
#include "tests/support/ForwardingRender.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;
using NmAudioPlayerComponent::PLAYER_MODE_LIVE;
using NmAudioPlayerComponent::PLAYER_MODE_NONE;
using NmAudioPlayerComponent::PLAYER_MODE_PLAYBACK;

namespace
{

// Wraps every render the player opens in one that takes the first
// LIMIT_BYTES and then no more, as a device that has stopped draining: the
// player waits for room until it is stopped.
class CmFillingDecorator : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    static const size_t LIMIT_BYTES = 8000;  // half a second at 8 kHz, 16 bits

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int /*nKind*/) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nRenders;
        return new CmFillingRender(*this, pRender, m_nRenders);
    }

    // Waits until render number nRender (from 1) has been refused room
    // twice: the player is waiting for room in it.
    bool WaitUntilWaitingForRoom(int nRender)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] {
            return nRender <= static_cast<int>(m_refusals.size()) && m_refusals[nRender - 1] >= 2;
        });
    }

private:
    class CmFillingRender : public NmTestSupport::CmForwardingRender
    {
    public:
        CmFillingRender(CmFillingDecorator& owner, UMC::AudioRender* pInner, int nNumber)
            : CmForwardingRender(pInner),
              m_owner(owner),
              m_nNumber(nNumber)
        {
        }

        UMC::Status LockInputBuffer(UMC::AudioData* pData) override
        {
            if (m_nTaken >= LIMIT_BYTES)
            {
                m_owner.NoteRefusal(m_nNumber);
                return UMC::UMC_ERR_NOT_ENOUGH_BUFFER;
            }
            return CmForwardingRender::LockInputBuffer(pData);
        }
        UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status nStatus) override
        {
            if (pData != nullptr)
                m_nTaken += pData->GetDataSize();
            return CmForwardingRender::UnLockInputBuffer(pData, nStatus);
        }

    private:
        CmFillingDecorator& m_owner;
        const int m_nNumber;
        size_t m_nTaken = 0;
    };

    void NoteRefusal(int nRender)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<int>(m_refusals.size()) < nRender)
            m_refusals.resize(static_cast<size_t>(nRender), 0);
        ++m_refusals[static_cast<size_t>(nRender - 1)];
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_nRenders = 0;
    std::vector<int> m_refusals;  // per render
};

struct CmStopCase
{
    const char* pszName;
    bool bLive;  // live audio, else playback
    std::function<bool(CmAudioPlayerComponent&)> stop;
    int nModeAfter;
    bool bPlaysOn;  // the player goes on with a new render afterwards
};

const CmStopCase STOP_CASES[] = {
    {"PlaybackStop", false, [](CmAudioPlayerComponent& c) { return c.PlaybackStop(); }, PLAYER_MODE_NONE, false},
    {"LiveStop", true, [](CmAudioPlayerComponent& c) { return c.LiveStop(); }, PLAYER_MODE_NONE, false},
    {"render change in playback", false, [](CmAudioPlayerComponent& c) { return c.SetPreferredAudioRender(0, 1); },
     PLAYER_MODE_PLAYBACK, true},
    {"render change live", true, [](CmAudioPlayerComponent& c) { return c.SetPreferredAudioRender(0, 1); },
     PLAYER_MODE_LIVE, true},
    {"Disconnect in playback", false, [](CmAudioPlayerComponent& c) { return c.Disconnect(); }, PLAYER_MODE_NONE,
     false},
};

void PrintTo(const CmStopCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

class StopTest : public ::testing::TestWithParam<CmStopCase>
{
};

TEST_P(StopTest, AStopWhileTheRenderIsFullSucceeds)
{
    const CmStopCase& c = GetParam();
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    CmFillingDecorator decorator;
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    component.Init();
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(component.SetRenderDecorator(&decorator));
    ASSERT_TRUE(ConnectTo(component, server));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);

    if (c.bLive)
        ASSERT_TRUE(component.LiveStart());
    else
        ASSERT_TRUE(component.PlaybackStart(server.Source().GetRecordedIntervals()[0].llStartMs + 1000, true, 1.0));
    ASSERT_TRUE(decorator.WaitUntilWaitingForRoom(1));

    EXPECT_TRUE(c.stop(component)) << c.pszName;
    EXPECT_EQ(c.nModeAfter, component.GetPlayerMode()) << c.pszName;
    EXPECT_EQ(c.bPlaysOn, component.IsPlayerRunning()) << c.pszName;
    if (c.bPlaysOn)
    {
        // The player runs again, with a render of its own that fills too.
        EXPECT_TRUE(decorator.WaitUntilWaitingForRoom(2)) << c.pszName;
    }
    // And it stops cleanly once more.
    EXPECT_TRUE(c.bLive ? component.LiveStop() : component.PlaybackStop()) << c.pszName;
    component.SetRenderDecorator(nullptr);
    component.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, StopTest, ::testing::ValuesIn(STOP_CASES),
                         [](const ::testing::TestParamInfo<CmStopCase>& info) {
                             std::string sName;
                             for (const char* p = info.param.pszName; *p != '\0'; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     sName += *p;
                             return sName;
                         });

// The teardown of live audio queues a "stop" for the server; it leaves
// before the connection closes, also when the write queue is held by a
// request still waiting for its answer (here a "goto" the stalled server
// never answers, with the "live" request queued behind it).
struct CmTeardownCase
{
    const char* pszName;
    std::function<void(CmAudioPlayerComponent&)> teardown;
};

void PrintTo(const CmTeardownCase& c, std::ostream* pOut)
{
    *pOut << c.pszName;
}

const CmTeardownCase TEARDOWN_CASES[] = {
    {"Disconnect", [](CmAudioPlayerComponent& c) { EXPECT_TRUE(c.Disconnect()); }},
    {"Reset", [](CmAudioPlayerComponent& c) { c.Reset(); }},
    {"Close", [](CmAudioPlayerComponent& c) { c.Close(); }},
};

class LastRequestTest : public ::testing::TestWithParam<CmTeardownCase>
{
};

TEST_P(LastRequestTest, TheStopQueuedByTheTeardownReachesTheServer)
{
    CmLoopbackServer server;
    ASSERT_TRUE(server.Start()) << server.GetError();
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    component.Init();
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    ASSERT_TRUE(ConnectTo(component, server));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    ASSERT_EQ(COMPONENT_EVENT_CONNECTION_SUCCEEDED, callbacks.GetCodes()[0]);

    server.Server().SetStalled(true);
    ASSERT_TRUE(component.PlaybackStart(server.Source().GetRecordedIntervals()[0].llStartMs + 1000, true, 1.0));
    ASSERT_TRUE(server.Server().WaitForRequests("goto", 1, WAIT_MS));
    ASSERT_TRUE(component.LiveStart());
    EXPECT_EQ(0u, server.CountRequests("live"));  // held behind the goto

    GetParam().teardown(component);
    EXPECT_TRUE(server.Server().WaitForRequests("live", 1, WAIT_MS));
    EXPECT_TRUE(server.Server().WaitForRequests("stop", 1, WAIT_MS));
    const std::vector<NmTestServer::CmRequestRecord> requests = server.Server().GetRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("stop", requests.back().sMethod);
    component.Close();
}

INSTANTIATE_TEST_SUITE_P(Cases, LastRequestTest, ::testing::ValuesIn(TEARDOWN_CASES),
                         [](const ::testing::TestParamInfo<CmTeardownCase>& info) { return info.param.pszName; });

}  // namespace
