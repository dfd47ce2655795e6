// quorvel-play: its arguments, its times, and whole runs against the test
// image server on 127.0.0.1 with the audio written to a WAV file.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"
#include "tools/play/Play.h"

using namespace NmComponentTest;
using NmPlay::CmPlayOptions;

namespace
{

const std::vector<std::string> SOURCE = {"--host", "127.0.0.1", "--port", "4000", "--source", "g", "--user", "u"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(PlayToolTest, RefusesUnusableArguments)
{
    const struct
    {
        const char* pszName;
        std::vector<std::string> args;
    } cases[] = {
        {"a password on the command line", With(SOURCE, {"--password", "x"})},
        {"no source", {"--user", "u", "--live"}},
        {"no user", {"--host", "h", "--port", "1", "--source", "g"}},
        {"source twice over", With(SOURCE, {"--config", "missing.xml"})},
        {"unreadable configuration", {"--config", "no-such-file.xml", "--user", "u"}},
        {"live and playback", With(SOURCE, {"--live", "--from", "1700000000000"})},
        {"a time that is none", With(SOURCE, {"--from", "yesterday"})},
        {"port 0", {"--host", "h", "--port", "0", "--source", "g", "--user", "u"}},
        {"unknown output", With(SOURCE, {"--render", "speaker"})},
        {"volume above 1", With(SOURCE, {"--volume", "1.5"})},
        {"duration of nothing", With(SOURCE, {"--duration", "0"})},
        {"missing value", With(SOURCE, {"--wav"})},
        {"unknown option", With(SOURCE, {"--loud"})},
    };
    for (const auto& c : cases)
    {
        CmPlayOptions options;
        std::string sError;
        EXPECT_FALSE(NmPlay::ParsePlayOptions(c.args, options, sError)) << c.pszName;
        EXPECT_FALSE(sError.empty()) << c.pszName;
        std::ostringstream out, err;
        EXPECT_EQ(NmPlay::PLAY_EXIT_BAD_ARGUMENTS, NmPlay::PlayMain(c.args, out, err, nullptr)) << c.pszName;
    }
}

TEST(PlayToolTest, ReadsTheOptions)
{
    CmPlayOptions options;
    std::string sError;
    ASSERT_TRUE(NmPlay::ParsePlayOptions(
        With(SOURCE, {"--from", "2023-11-14T22:13:20.250Z", "--duration", "2.5", "--render", "dsound", "--volume",
                      "0.25", "--mute", "--auto-reconnect", "--wav", "out.wav"}),
        options, sError))
        << sError;
    EXPECT_EQ("127.0.0.1", options.sHost);
    EXPECT_EQ(4000, options.nPort);
    EXPECT_FALSE(options.bLive);
    EXPECT_EQ(1700000000250LL, options.llFromMs);
    EXPECT_EQ(2.5, options.dDurationS);
    EXPECT_EQ(2, options.nRenderType);
    EXPECT_EQ(0.25, options.dVolume);
    EXPECT_TRUE(options.bMute);
    EXPECT_TRUE(options.bAutoReconnect);
    EXPECT_EQ("out.wav", options.sWavFile);
    EXPECT_TRUE(options.sPassword.empty());
}

TEST(PlayToolTest, TimesInIsoFormOrMilliseconds)
{
    const struct
    {
        const char* pszText;
        bool bValid;
        int64_t llMs;
    } cases[] = {
        {"1700000000000", true, 1700000000000LL},
        {"2023-11-14T22:13:20Z", true, 1700000000000LL},
        {"2023-11-14 22:13:20.5", true, 1700000000500LL},
        {"2024-02-29T00:00:00.001Z", true, 1709164800001LL},
        {"1970-01-01T00:00:00Z", true, 0},
        {"2023-02-29T00:00:00Z", false, 0},
        {"2023-11-14T24:00:00Z", false, 0},
        {"2023-11-14T22:13", false, 0},
        {"2023-11-14T22:13:20+01:00", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases)
    {
        int64_t llMs = -1;
        EXPECT_EQ(c.bValid, NmPlay::ParseTime(c.pszText, llMs)) << c.pszText;
        if (c.bValid)
        {
            EXPECT_EQ(c.llMs, llMs) << c.pszText;
            int64_t llBack = -1;
            EXPECT_TRUE(NmPlay::ParseTime(NmPlay::FormatTime(llMs), llBack)) << NmPlay::FormatTime(llMs);
            EXPECT_EQ(llMs, llBack);
        }
    }
    EXPECT_EQ("2023-11-14T22:13:20.250Z", NmPlay::FormatTime(1700000000250LL));
}

class PlayToolRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NmTestServer::CmAudioSourceOptions options;
        options.holes = {{3000, 600}};
        llRecordingStart = options.llRecordingStartMs;
        server.reset(new CmLoopbackServer(options));
        ASSERT_TRUE(server->Start()) << server->GetError();
        sPasswordFile = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".password");
        ASSERT_TRUE(WriteTextFile(sPasswordFile, std::string(PASSWORD) + "\n"));
        sWavFile = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".wav");
        std::remove(sWavFile.c_str());
    }

    void TearDown() override
    {
        std::remove(sPasswordFile.c_str());
        std::remove(sWavFile.c_str());
    }

    std::vector<std::string> Source() const
    {
        return {"--host",          "127.0.0.1",       "--port",   std::to_string(server->GetPort()),
                "--source",        server->GetGuid(), "--user",   USER,
                "--password-file", sPasswordFile,     "--render", "null"};
    }

    int Run(const std::vector<std::string>& args)
    {
        std::ostringstream err;
        const int nExit = NmPlay::PlayMain(args, out, err, nullptr);
        EXPECT_TRUE(err.str().empty()) << err.str();
        return nExit;
    }

    bool Printed(const std::string& sText) const { return out.str().find(sText) != std::string::npos; }

    int64_t llRecordingStart = 0;
    std::unique_ptr<CmLoopbackServer> server;
    std::string sPasswordFile;
    std::string sWavFile;
    std::ostringstream out;
};

TEST_F(PlayToolRunTest, PlaysLiveAudioForTheDurationIntoTheWavFile)
{
    const int64_t llStartMs = WallClockMs();
    EXPECT_EQ(NmPlay::PLAY_EXIT_DONE, Run(With(Source(), {"--live", "--duration", "2", "--wav", sWavFile})));
    EXPECT_TRUE(Printed("event: connection attempt completed: succeeded\n")) << out.str();
    EXPECT_TRUE(Printed("format: 8000 Hz, 1 channel, 16 bit\n")) << out.str();
    EXPECT_TRUE(Printed("status: connected, live, ")) << out.str();
    EXPECT_TRUE(Printed("wav: wrote " + sWavFile + "\n")) << out.str();
    EXPECT_EQ(std::string::npos, out.str().find(PASSWORD));

    NmTestAudio::CmCapturedAudio audio;
    ASSERT_TRUE(ReadWavFile(sWavFile, audio));
    EXPECT_EQ(8000u, audio.nRate);
    // Most of the two seconds; the signal's own pauses are silence.
    EXPECT_GE(audio.GetFrameCount(), 12000u);
    std::vector<int16_t> reference;
    ASSERT_TRUE(server->Source().GetLiveReferencePcm(llStartMs - 5000, WallClockMs() + 5000, reference));
    EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(audio.GetChannel16(), reference, audio.nRate));
}

TEST_F(PlayToolRunTest, PlaysTheRecordingFromTheTimeGivenWithItsHole)
{
    const int64_t llFrom = llRecordingStart + 2000;
    EXPECT_EQ(NmPlay::PLAY_EXIT_DONE,
              Run(With(Source(), {"--from", NmPlay::FormatTime(llFrom), "--duration", "4", "--wav", sWavFile})));
    EXPECT_TRUE(Printed("playback from " + NmPlay::FormatTime(llFrom) + "\n")) << out.str();
    EXPECT_TRUE(Printed("status: connected, playback at ")) << out.str();

    NmTestAudio::CmCapturedAudio audio;
    ASSERT_TRUE(ReadWavFile(sWavFile, audio));
    const std::vector<int16_t> played = audio.GetChannel16();
    std::vector<int16_t> before, after;
    ASSERT_TRUE(server->Source().GetReferencePcm(llRecordingStart + 2500, llRecordingStart + 3000, before));
    ASSERT_TRUE(server->Source().GetReferencePcm(llRecordingStart + 3600, llRecordingStart + 4000, after));
    const long nBefore = NmTestAudio::FindSamples(played, before);
    const long nAfter = NmTestAudio::FindSamples(played, after);
    ASSERT_GE(nBefore, 0);
    ASSERT_GE(nAfter, 0);
    // The hole of 600 ms is silence of that length.
    EXPECT_EQ(600 * 8, nAfter - (nBefore + static_cast<long>(before.size())));
    // And nothing else is silent that the recording is not.
    std::vector<int16_t> reference;
    ASSERT_TRUE(server->Source().GetReferencePcm(llFrom - 1000, llFrom + 6000, reference));
    EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(played, reference, audio.nRate));
}

TEST_F(PlayToolRunTest, RefusedLoginEndsWithExitCodeOne)
{
    ASSERT_TRUE(WriteTextFile(sPasswordFile, "not-the-password\n"));
    EXPECT_EQ(NmPlay::PLAY_EXIT_CONNECTION_FAILED, Run(With(Source(), {"--auto-reconnect", "--duration", "60"})));
    EXPECT_TRUE(Printed("event: connection attempt completed: failed\n")) << out.str();
    EXPECT_EQ(std::string::npos, out.str().find("not-the-password"));
}

TEST_F(PlayToolRunTest, UnreachableServerEndsWithExitCodeOne)
{
    std::vector<std::string> args = Source();
    args[3] = std::to_string(UnusedPort());
    EXPECT_EQ(NmPlay::PLAY_EXIT_CONNECTION_FAILED, Run(With(args, {"--duration", "60"})));
    EXPECT_TRUE(Printed("event: connection attempt completed: failed\n")) << out.str();
}

}  // namespace
