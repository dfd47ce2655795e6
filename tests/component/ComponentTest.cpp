// The component's operations without a server: the open state, argument
// checks, mode rules and the settings that Reset keeps and Close restores.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "imageserver/ImageServerConnection.h"
#include "tests/support/DeviceCapture.h"

using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::PLAYER_MODE_LIVE;
using NmAudioPlayerComponent::PLAYER_MODE_NONE;
using NmAudioPlayerComponent::PLAYER_MODE_PLAYBACK;

namespace
{

// 2023-11-14T22:13:20Z
const int64_t SOME_TIME_MS = 1700000000000LL;

// Holds the elements that are enough for acceptance: guid, hostname, port and connectparam, of
// which the last may be empty.
const char* const XML = "<audiodevice><guid>g</guid><hostname>127.0.0.1</hostname><port>1</port>"
                        "<connectparam/></audiodevice>";

// A named call on the component; the name is printed when the call is not refused.
struct CmClosedCase
{
    const char* pszName;
    std::function<bool(CmAudioPlayerComponent&)> operation;
};

// Every operation that needs an open component, as a bool (the ones without
// a result report whether they changed something visible).
const std::vector<CmClosedCase>& ClosedCases()
{
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    static const std::vector<CmClosedCase> cases = {
        {"SetPreferredAudioRender", [](CmAudioPlayerComponent& c) { return c.SetPreferredAudioRender(0, 0); }},
        {"IsCurrentAudioRenderValid", [](CmAudioPlayerComponent& c) { return c.IsCurrentAudioRenderValid(); }},
        {"Connect", [](CmAudioPlayerComponent& c) { return c.Connect("u", "p", "127.0.0.1", 1, "g"); }},
        {"ConnectUsingConfigurationXml",
         [](CmAudioPlayerComponent& c) { return c.ConnectUsingConfigurationXml("u", "p", XML); }},
        {"SetConfigurationXml", [](CmAudioPlayerComponent& c) { return c.SetConfigurationXml(XML); }},
        {"Disconnect", [](CmAudioPlayerComponent& c) { return c.Disconnect(); }},
        {"PlaybackStart", [](CmAudioPlayerComponent& c) { return c.PlaybackStart(SOME_TIME_MS, true, 1.0); }},
        {"PlaybackStop", [](CmAudioPlayerComponent& c) { return c.PlaybackStop(); }},
        {"PlaybackReSync", [](CmAudioPlayerComponent& c) { return c.PlaybackReSync(SOME_TIME_MS); }},
        {"LiveStart", [](CmAudioPlayerComponent& c) { return c.LiveStart(); }},
        {"LiveStop", [](CmAudioPlayerComponent& c) { return c.LiveStop(); }},
        {"SetVolume", [](CmAudioPlayerComponent& c) { return c.SetVolume(0.5); }},
        {"SetAutoReconnectStatus",
         [](CmAudioPlayerComponent& c) {
             // The setter returns nothing, so the setting is read back: false means that the
             // closed component ignored the request.
             c.SetAutoReconnectStatus(true);
             return c.IsAutoReconnectOn();
         }},
    };
    return cases;
}

// The component must be closed when this is called. Mode and state are checked after all the
// calls, so a refused operation that still had a side effect is caught too.
void ExpectEveryOperationRefused(CmAudioPlayerComponent& component)
{
    for (const CmClosedCase& c : ClosedCases())
        EXPECT_FALSE(c.operation(component)) << c.pszName;
    EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
}

// Gives each test an open component that needs neither a server nor a sound device.
class ComponentTest : public ::testing::Test
{
protected:
    // A failed assertion here keeps the test body from running, so the tests can rely on render
    // type 0 with parameter 0.
    void SetUp() override
    {
        component.Init();
        // No device is needed here: the render that plays nothing.
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    }

    // Declared before the component, which holds a pointer to it: members are destroyed in reverse
    // order, so the callbacks outlive the component. Delivery is direct, so no event can still be
    // on its way when a test reads the codes.
    CmRecordingCallbacks callbacks{false};
    CmAudioPlayerComponent component{&callbacks};
};

// Does without the fixture, whose SetUp would already have opened the component.
TEST(ComponentClosedTest, EveryOperationFailsBeforeInitAndAfterClose)
{
    CmRecordingCallbacks callbacks(false);
    CmAudioPlayerComponent component(&callbacks);
    EXPECT_FALSE(component.IsOpen());
    ExpectEveryOperationRefused(component);

    component.Init();
    EXPECT_TRUE(component.IsOpen());
    component.Close();
    EXPECT_FALSE(component.IsOpen());
    ExpectEveryOperationRefused(component);

    // Reset works on a closed component, and Init opens it again.
    component.Reset();
    component.Init();
    EXPECT_TRUE(component.IsOpen());
    // Succeeds with nothing to disconnect, since the component is open; the same call was refused
    // while it was closed. It reports no event either.
    EXPECT_TRUE(component.Disconnect());
    EXPECT_TRUE(callbacks.GetCodes().empty());
}

TEST_F(ComponentTest, PlaybackStartRefusesAnythingButForwardAtNormalSpeed)
{
    // Each row has one wrong argument and two good ones, so a refusal can be traced to it: first
    // the start time, then the direction, then the speed.
    struct
    {
        int64_t llStart;
        bool bForward;
        double dSpeed;
    } const cases[] = {
        {0, true, 1.0},
        {-1, true, 1.0},
        {SOME_TIME_MS, false, 1.0},
        {SOME_TIME_MS, true, 0.5},
        {SOME_TIME_MS, true, 2.0},
        {SOME_TIME_MS, true, -1.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(component.PlaybackStart(c.llStart, c.bForward, c.dSpeed))
            << c.llStart << " " << c.bForward << " " << c.dSpeed;
        EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
    }
    // Without a connection the player still plays back (silence, while the
    // buffer's requests find no connection).
    EXPECT_TRUE(component.PlaybackStart(SOME_TIME_MS, true, 1.0));
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
    // The refusals leave a running playback alone too.
    EXPECT_FALSE(component.PlaybackStart(SOME_TIME_MS, true, 2.0));
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
}

TEST_F(ComponentTest, ReSyncOnlyDuringPlaybackAndOnlyToATime)
{
    // Refused because nothing is playing yet, although the time itself is valid.
    EXPECT_FALSE(component.PlaybackReSync(SOME_TIME_MS));
    ASSERT_TRUE(component.PlaybackStart(SOME_TIME_MS, true, 1.0));
    EXPECT_FALSE(component.PlaybackReSync(0));
    EXPECT_FALSE(component.PlaybackReSync(-5));
    // One minute after the start time. The next call goes a minute further with PlaybackStart,
    // which is accepted during a running playback and keeps the mode.
    EXPECT_TRUE(component.PlaybackReSync(SOME_TIME_MS + 60000));
    EXPECT_TRUE(component.PlaybackStart(SOME_TIME_MS + 120000, true, 1.0));
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
}

// Stopping a mode that is not running counts as success and changes nothing.
TEST_F(ComponentTest, StopsOutsideTheirModeSucceed)
{
    EXPECT_TRUE(component.LiveStop());
    EXPECT_TRUE(component.PlaybackStop());
    ASSERT_TRUE(component.PlaybackStart(SOME_TIME_MS, true, 1.0));
    // Must leave the playback running, although it returns true.
    EXPECT_TRUE(component.LiveStop());
    EXPECT_EQ(PLAYER_MODE_PLAYBACK, component.GetPlayerMode());
    EXPECT_TRUE(component.PlaybackStop());
    EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
}

// The failed call still has an effect: the mode ends as none, not as the playback that ran before.
TEST_F(ComponentTest, LiveStartWithoutConnectionFailsAndEndsPlayback)
{
    ASSERT_TRUE(component.PlaybackStart(SOME_TIME_MS, true, 1.0));
    // Playback stops first; the live request then finds no connection.
    EXPECT_FALSE(component.LiveStart());
    EXPECT_EQ(PLAYER_MODE_NONE, component.GetPlayerMode());
}

TEST_F(ComponentTest, VolumeOutsideZeroToOneIsRefused)
{
    const struct
    {
        double dVolume;
        // Both ends of the range belong to it: 0.0 and 1.0 are accepted, -0.1 and 1.5 are not.
        bool bAccepted;
    } cases[] = {{1.5, false}, {-0.1, false}, {0.0, true}, {0.5, true}, {1.0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.bAccepted, component.SetVolume(c.dVolume)) << c.dVolume;
}

TEST_F(ComponentTest, RenderPreferenceSurvivesResetAndCloseRestoresDefaults)
{
    // A refused type must not leave its parameter behind: type and parameter both stay at the 0
    // set by SetUp, not 77.
    EXPECT_FALSE(component.SetPreferredAudioRender(3, 77));
    EXPECT_EQ(0, component.GetRenderType());
    EXPECT_EQ(0, component.GetRenderParam());
    // 1234 differs from the default of 0, so the check after Reset can tell a kept value from a
    // restored one.
    ASSERT_TRUE(component.SetPreferredAudioRender(0, 1234));
    component.SetAutoReconnectStatus(true);

    component.Reset();
    EXPECT_EQ(0, component.GetRenderType());
    EXPECT_EQ(1234, component.GetRenderParam());
    EXPECT_TRUE(component.IsAutoReconnectOn());
    EXPECT_TRUE(component.IsOpen());

    component.Close();
    // The default type is 1, not the 0 chosen by the test, so this shows that Close dropped the
    // preference.
    EXPECT_EQ(1, component.GetRenderType());
    EXPECT_EQ(0, component.GetRenderParam());
    // Opening again does not bring back the automatic reconnect that was on before Close.
    component.Init();
    EXPECT_FALSE(component.IsAutoReconnectOn());
}

TEST_F(ComponentTest, CurrentRenderIsValidOnlyWhenItIsADevice)
{
    // The render that plays nothing is not a valid output.
    EXPECT_FALSE(component.IsCurrentAudioRenderValid());
    const NmTestAudio::CmDeviceCapture& capture = NmTestAudio::CmDeviceCapture::Instance();
    // Without a capture device the rest is skipped; the check of the silent render above has been
    // made by then.
    if (!capture.IsAvailable())
        GTEST_SKIP() << capture.GetProblem();
    ASSERT_TRUE(component.SetPreferredAudioRender(1, 0));
    EXPECT_TRUE(component.IsCurrentAudioRenderValid());
#ifndef _WIN32
    // Without a device the waveform render falls back to the one that plays
    // nothing.
    NmTestAudio::CmDeviceCapture::CmNoDevice noDevice;
    EXPECT_FALSE(component.IsCurrentAudioRenderValid());
#endif
}

TEST_F(ComponentTest, ConfigurationXmlNeedsItsElements)
{
    // This text lacks the host name, the port and the connect parameters; the next is no XML at
    // all, and the third has the root element alone.
    EXPECT_FALSE(component.ConnectUsingConfigurationXml("u", "p", "<audiodevice><guid>g</guid></audiodevice>"));
    EXPECT_FALSE(component.ConnectUsingConfigurationXml("u", "p", "not xml"));
    EXPECT_FALSE(component.SetConfigurationXml("<audiodevice/>"));
    EXPECT_TRUE(component.SetConfigurationXml(XML));
    // Accepting a configuration does not connect: the state stays disconnected and no event is
    // reported, nor did the refused calls report one.
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
    EXPECT_TRUE(callbacks.GetCodes().empty());
}

}  // namespace
