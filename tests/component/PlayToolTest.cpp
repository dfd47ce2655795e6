// quorvel-play: its arguments, its times, whole runs against the test image
// server on 127.0.0.1 with the audio written to a WAV file, and the reason
// and exit code of every way a run fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"
#include "tools/play/Platform.h"
#include "tools/play/Play.h"
#include "tools/testserver/Listener.h"

using namespace NmComponentTest;
using NmPlay::CmPlayOptions;

namespace
{

// Feeds the player's parsers and its main routine with argument lists in-process and compares what
// comes back. The plain tests hand NmPlay fixed texts and check parsed values, exit codes and
// messages without a server. The tests on PlayToolRunTest start a loopback server first, build
// their arguments from its port and GUID through Source() and With(), and collect both output
// streams in the fixture. A run that records is then checked by reading its WAV file and looking
// for the samples in the reference PCM that the same server supplies.
const char* const GUID = "{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F7081}";
// Host, port, source and user together are enough to parse, as ReadsTheOptions shows, so a case
// that adds one bad option to this list fails for that option and not for something left out.
const std::vector<std::string> SOURCE = {"--host", "127.0.0.1", "--port", "4000", "--source", GUID, "--user", "u"};

// The list is taken by value, so SOURCE stays as it was for the next case. The additions go at the
// end: With(SOURCE, {"--wav"}) yields a list whose last option has no value after it, which is
// what the case of the missing value needs.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(PlayToolTest, RefusesUnusableArgumentsInOneLineThatNamesThem)
{
    const std::string sNoPort = "RefusesUnusableArguments-noport.xml";
    const std::string sNoGuid = "RefusesUnusableArguments-noguid.xml";
    // This document has a proper GUID and lacks the port; the next one has a port and a GUID that
    // is none. With one defect in each, the message shows which check refused it.
    ASSERT_TRUE(NmComponentTest::WriteTextFile(sNoPort, "<audiodevice><guid>" + std::string(GUID) +
                                                            "</guid><hostname>h</hostname><connectparam/>"
                                                            "</audiodevice>"));
    ASSERT_TRUE(NmComponentTest::WriteTextFile(sNoGuid, "<audiodevice><guid>camera-1</guid><hostname>h</hostname>"
                                                        "<port>1</port><connectparam/></audiodevice>"));
    const struct
    {
        const char* pszName;
        std::vector<std::string> args;
        const char* pszNamed;  // what the message must name
    } cases[] = {
        {"a password on the command line", With(SOURCE, {"--password", "x"}), "--password-env"},
        {"no source", {"--user", "u", "--live"}, "--host"},
        {"no user", {"--host", "h", "--port", "1", "--source", GUID}, "--user"},
        {"source twice over", With(SOURCE, {"--config", "missing.xml"}), "missing.xml"},
        {"unreadable configuration", {"--config", "no-such-file.xml", "--user", "u"}, "no-such-file.xml"},
        {"live and playback", With(SOURCE, {"--live", "--from", "1700000000000"}), "--live"},
        {"a time that is none", With(SOURCE, {"--from", "yesterday"}), "yesterday"},
        {"a time ago in no unit", With(SOURCE, {"--from", "-5x"}), "-5x"},
        {"port 0", {"--host", "h", "--port", "0", "--source", GUID, "--user", "u"}, "--port"},
        {"a source that is no GUID", {"--host", "h", "--port", "1", "--source", "camera-1", "--user", "u"}, "camera-1"},
        {"a GUID cut short", With({"--host", "h", "--port", "1", "--user", "u", "--source"}, {"{6A3B0C1E-7D52}"}),
         "{6A3B0C1E-7D52}"},
        {"a configuration without a port", {"--config", sNoPort, "--user", "u"}, "configuration file"},
        {"a configuration with no GUID", {"--config", sNoGuid, "--user", "u"}, "camera-1"},
        {"unknown output", With(SOURCE, {"--render", "speaker"}), "--render"},
        {"volume above 1", With(SOURCE, {"--volume", "1.5"}), "--volume"},
        {"duration of nothing", With(SOURCE, {"--duration", "0"}), "--duration"},
        {"negative time-out", With(SOURCE, {"--timeout", "-1"}), "--timeout"},
        {"missing value", With(SOURCE, {"--wav"}), "--wav"},
        {"unknown option", With(SOURCE, {"--loud"}), "--loud"},
        {"stray argument", With(SOURCE, {"loud"}), "loud"},
    };
    // Every case goes through the parser alone and then through PlayMain, so a refusal must also
    // reach the user as an exit code and a message. The streams are made anew for each case,
    // because the checks look at the whole text.
    for (const auto& c : cases)
    {
        CmPlayOptions options;
        std::string sError;
        EXPECT_FALSE(NmPlay::ParsePlayOptions(c.args, options, sError)) << c.pszName;
        std::ostringstream out, err;
        EXPECT_EQ(NmPlay::PLAY_EXIT_BAD_ARGUMENTS, NmPlay::PlayMain(c.args, out, err, nullptr)) << c.pszName;
        // Standard output can be the target of the WAV file (--wav -), so a complaint must not
        // land there.
        EXPECT_TRUE(out.str().empty()) << c.pszName;
        // Position 0, not merely found: the line has to open with the program's name. The next
        // check then looks for the offending option or value anywhere in it.
        EXPECT_EQ(0u, err.str().find("quorvel-play: ")) << c.pszName << ": " << err.str();
        EXPECT_NE(std::string::npos, err.str().find(c.pszNamed)) << c.pszName << ": " << err.str();
        // One line, not the usage.
        EXPECT_EQ(err.str().size() - 1, err.str().find('\n')) << c.pszName << ": " << err.str();
    }
    std::remove(sNoPort.c_str());
    std::remove(sNoGuid.c_str());
}

TEST(PlayToolTest, HelpAndVersionGoToStandardOutput)
{
    const struct
    {
        // The third case puts an unknown option before --help: asking for help wins over the
        // error, and the run still counts as done. The texts are compared as beginnings, so the
        // version case fixes the leading 1 and leaves the rest of the number free.
        std::vector<std::string> args;
        const char* pszStart;
    } cases[] = {
        {{"--help"}, "usage: quorvel-play (--host H --port P --source GUID | --config FILE.xml) --user U"},
        {{"-h"}, "usage: quorvel-play "},
        {With(SOURCE, {"--loud", "--help"}), "usage: quorvel-play "},
        {{"--version"}, "quorvel-play 1."},
    };
    for (const auto& c : cases)
    {
        std::ostringstream out, err;
        EXPECT_EQ(NmPlay::PLAY_EXIT_DONE, NmPlay::PlayMain(c.args, out, err, nullptr)) << c.args[0];
        EXPECT_EQ(0u, out.str().find(c.pszStart)) << out.str();
        EXPECT_TRUE(err.str().empty()) << err.str();
    }
}

TEST(PlayToolTest, ReadsTheOptions)
{
    CmPlayOptions options;
    std::string sError;
    // Sets nearly every option to something other than its default, so that a value that was not
    // read shows up. The fractions 2.5 and 0.25 are exact in binary, which is why plain equality
    // on the doubles below is enough.
    ASSERT_TRUE(NmPlay::ParsePlayOptions(
        With(SOURCE, {"--from", "2023-11-14T22:13:20.250Z", "--duration", "2.5", "--render", "dsound", "--volume",
                      "0.25", "--mute", "--auto-reconnect", "--wav", "out.wav", "--timeout", "2.5", "-q"}),
        options, sError))
        << sError;
    EXPECT_EQ("127.0.0.1", options.sHost);
    EXPECT_EQ(4000, options.nPort);
    EXPECT_FALSE(options.bLive);
    // 22:13:20 on that day is 1700000000 s after 1970 in UTC; times 1000, plus the .250, gives
    // 1700000000250 ms.
    EXPECT_EQ(1700000000250LL, options.llFromMs);
    EXPECT_EQ(2.5, options.dDurationS);
    EXPECT_EQ(2, options.nRenderType);
    EXPECT_EQ(0.25, options.dVolume);
    EXPECT_TRUE(options.bMute);
    EXPECT_TRUE(options.bAutoReconnect);
    EXPECT_EQ("out.wav", options.sWavFile);
    EXPECT_EQ(2.5, options.dTimeoutS);
    EXPECT_TRUE(options.bQuiet);
    EXPECT_TRUE(options.sPassword.empty());

    // Parses into the same object on purpose. It still holds the 2.5 s time-out and the quiet flag
    // of the first call, so the defaults checked below appear only if the parser resets what the
    // arguments do not mention.
    ASSERT_TRUE(NmPlay::ParsePlayOptions(SOURCE, options, sError)) << sError;
    EXPECT_EQ(10.0, options.dTimeoutS);
    EXPECT_FALSE(options.bQuiet);
    EXPECT_TRUE(options.sDevice.empty());
}

TEST(PlayToolTest, TimesInIsoFormOrMilliseconds)
{
    const struct
    {
        const char* pszText;
        bool bValid;
        // Counts for valid rows only. The rows fix that a missing Z still means UTC, that .5 is
        // 500 ms and not 5, and that 29 February exists in 2024 but not in 2023. Hour 24, a time
        // without seconds, and an offset such as +01:00 are refused.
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
        // Starts at -1 because 0 is a correct answer for the first moment of 1970: a parser that
        // returned true without setting the value would otherwise pass that row.
        int64_t llMs = -1;
        EXPECT_EQ(c.bValid, NmPlay::ParseTime(c.pszText, llMs)) << c.pszText;
        if (c.bValid)
        {
            EXPECT_EQ(c.llMs, llMs) << c.pszText;
            int64_t llBack = -1;
            // FormatTime must write what ParseTime reads, without losing milliseconds. The run
            // tests depend on this when they pass a formatted time to --from.
            EXPECT_TRUE(NmPlay::ParseTime(NmPlay::FormatTime(llMs), llBack)) << NmPlay::FormatTime(llMs);
            EXPECT_EQ(llMs, llBack);
        }
    }
    EXPECT_EQ("2023-11-14T22:13:20.250Z", NmPlay::FormatTime(1700000000250LL));
}

TEST(PlayToolTest, StartTimesMayCountBackFromNow)
{
    // The present is handed to ParseStartTime as an argument, so the expected values are exact and
    // do not depend on when the test runs.
    const int64_t NOW = 1700000000000LL;
    const struct
    {
        const char* pszText;
        bool bValid;
        // A number without a unit counts seconds, so -30 equals -30s, and fractions are allowed:
        // -1.5m is 90000 ms back. The last row asks for 1000000 h, or 3600000000000 ms, which is
        // more than NOW and would end before 1970; it is refused.
        int64_t llMs;
    } cases[] = {
        {"-30s", true, NOW - 30000},
        {"-30", true, NOW - 30000},
        {"-5m", true, NOW - 300000},
        {"-1.5m", true, NOW - 90000},
        {"-2h", true, NOW - 7200000},
        {"-500ms", true, NOW - 500},
        {"2023-11-14T22:13:20Z", true, NOW},
        {"-", false, 0},
        {"-s", false, 0},
        {"-5d", false, 0},
        {"-5 m", false, 0},
        {"-1000000h", false, 0},
    };
    for (const auto& c : cases)
    {
        int64_t llMs = -1;
        EXPECT_EQ(c.bValid, NmPlay::ParseStartTime(c.pszText, NOW, llMs)) << c.pszText;
        if (c.bValid)
        {
            EXPECT_EQ(c.llMs, llMs) << c.pszText;
        }
    }
}

TEST(PlayToolTest, SourceIdsAreGuidsWithOrWithoutBraces)
{
    const struct
    {
        const char* pszText;
        // Braces come as a pair or not at all, and letters may be of either case. The row with the
        // misplaced dash has the same 38 characters as the valid form, so a check of length and
        // character set alone would wrongly accept it.
        bool bGuid;
    } cases[] = {
        {"{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F7081}", true},  {"6a3b0c1e-7d52-4f19-9b8e-2c4d5e6f7081", true},
        {"{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F7081", false},  {"{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F708G}", false},
        {"{6A3B0C1E7D52-4F19-9B8E-2C4D5E6F70811}", false}, {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bGuid, NmPlay::IsGuid(c.pszText)) << c.pszText;
}

// Gives every test its own server, password file and output streams. The server must be started
// before Source() is called, since the port and the GUID come from it.
class PlayToolRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        NmTestServer::CmAudioSourceOptions options;
        // A gap in the recording that begins 3000 ms after its start and lasts 600 ms. The test of
        // playback with a hole has its sample positions built on these two numbers, so change them
        // together.
        options.holes = {{3000, 600}};
        llRecordingStart = options.llRecordingStartMs;
        server.reset(new CmLoopbackServer(options));
        ASSERT_TRUE(server->Start()) << server->GetError();
        // The running test's name goes into the file names, so two tests of this fixture do not
        // overwrite each other's files.
        sPasswordFile = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".password");
        // The file ends in a newline, as one written with an editor would. The logins succeed only
        // if the player does not take that newline as part of the password.
        ASSERT_TRUE(WriteTextFile(sPasswordFile, std::string(PASSWORD) + "\n"));
        sWavFile = ::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".wav");
        // Clears a file left by an earlier run that was cut off; otherwise a run that wrote
        // nothing could be judged by the old audio.
        std::remove(sWavFile.c_str());
    }

    void TearDown() override
    {
        std::remove(sPasswordFile.c_str());
        std::remove(sWavFile.c_str());
    }

    // Strictly pairs of an option and its value. The test of failing runs relies on this when it
    // finds an option and overwrites the element after it. The value "null" occurs once, so the
    // waveform test can find and replace it.
    std::vector<std::string> Source() const
    {
        return {"--host",          "127.0.0.1",       "--port",   std::to_string(server->GetPort()),
                "--source",        server->GetGuid(), "--user",   USER,
                "--password-file", sPasswordFile,     "--render", "null"};
    }

    // A run that is to succeed: nothing on standard error.
    int Run(const std::vector<std::string>& args, bool bOutIsTerminal = false)
    {
        const int nExit = RunWithErrors(args, bOutIsTerminal);
        EXPECT_TRUE(err.str().empty()) << err.str();
        return nExit;
    }

    // Leaves the exit code and both streams for the caller to judge. The streams are not cleared
    // here, so text piles up over several runs, and a test that loops has to empty them itself.
    int RunWithErrors(const std::vector<std::string>& args, bool bOutIsTerminal = false)
    {
        NmPlay::SmPlayConsole console;
        console.pOut = &out;
        console.pErr = &err;
        console.bOutIsTerminal = bOutIsTerminal;
        return NmPlay::PlayMain(args, console, nullptr);
    }

    // Looks anywhere in the output. Texts that end in a newline also fix where the printed line
    // ends.
    bool Printed(const std::string& sText) const { return out.str().find(sText) != std::string::npos; }

    int64_t llRecordingStart = 0;
    std::unique_ptr<CmLoopbackServer> server;
    std::string sPasswordFile;
    std::string sWavFile;
    std::ostringstream out;
    std::ostringstream err;
};

TEST_F(PlayToolRunTest, PlaysLiveAudioForTheDurationIntoTheWavFile)
{
    // Taken before the run because live audio is compared by wall clock. The reference below
    // reaches 5 s further on either side, so the played stretch lies inside it even if delivery
    // lags or the ends are not exact.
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
    // Starting at 2000 ms and playing 4 s covers 2000 to 6000 ms of the recording, so the hole
    // from 3000 to 3600 ms falls well inside.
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
    // Locates the 500 ms before the hole and the 400 ms after it in what was played. At 8 samples
    // per ms the first piece has 4000 samples, and the second must begin 600 * 8 = 4800 samples
    // after the first one ends. Measuring the distance between them makes the test independent of
    // how much silence precedes the first sound.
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

TEST_F(PlayToolRunTest, ARunThatFailsSaysWhyOnStandardErrorWithItsExitCode)
{
    // Takes the connection and never answers.
    NmTestServer::CmTcpListener silent;
    // Port 0 lets the system pick a free port, which is read back on the next line.
    ASSERT_TRUE(silent.Listen("127.0.0.1", 0)) << silent.GetError();
    const std::string sSilentPort = std::to_string(silent.GetPort());
    const std::string sWrongPasswordFile = sPasswordFile + ".wrong";
    ASSERT_TRUE(WriteTextFile(sWrongPasswordFile, "not-the-password\n"));
    // One hour before the recording begins, so there is nothing at that time to play.
    const std::string sBefore = NmPlay::FormatTime(llRecordingStart - 3600000);
    const struct
    {
        const char* pszName;
        std::vector<std::string> args;  // replacing those of Source() from the front
        int nExit;
        // The beginning of the message, since what follows can vary, such as the port number or
        // the fraction of a second after "after 1.".
        std::string sError;
    } cases[] = {
        {"wrong password",
         {"--password-file", sWrongPasswordFile},
         NmPlay::PLAY_EXIT_LOGIN_REFUSED,
         "the server refused the login: Invalid user name or password"},
        {"wrong password, reconnecting",
         {"--password-file", sWrongPasswordFile, "--auto-reconnect"},
         NmPlay::PLAY_EXIT_LOGIN_REFUSED,
         "the server refused the login: Invalid user name or password"},
        {"unknown source",
         {"--source", "{00000000-0000-0000-0000-000000000000}"},
         NmPlay::PLAY_EXIT_LOGIN_REFUSED,
         "the server refused the login: Unknown camera"},
        {"closed port",
         {"--port", std::to_string(UnusedPort())},
         NmPlay::PLAY_EXIT_CONNECTION_REFUSED,
         "connection refused: nothing listens on 127.0.0.1:"},
        {"unknown host",
         {"--host", "no-such-host.invalid"},
         NmPlay::PLAY_EXIT_HOST_NOT_FOUND,
         "host not found: no-such-host.invalid"},
        {"no answer to the login",
         {"--port", sSilentPort, "--timeout", "1"},
         NmPlay::PLAY_EXIT_TIMED_OUT,
         "timed out: no connection to 127.0.0.1:" + sSilentPort + " after 1."},
        {"a source that is no GUID",
         {"--source", "6A3B0C1E"},
         NmPlay::PLAY_EXIT_BAD_ARGUMENTS,
         "--source needs the GUID of an audio source"},
        {"unwritable WAV file",
         {"--wav", "no-such-folder/out.wav"},
         NmPlay::PLAY_EXIT_WAV_FAILED,
         "cannot write the WAV file no-such-folder/out.wav: "},
        {"playback where nothing is recorded",
         {"--from", sBefore, "--duration", "2"},
         NmPlay::PLAY_EXIT_NO_RECORDING,
         "no recorded audio was found at " + sBefore},
    };
    for (const auto& c : cases)
    {
        out.str("");
        err.str("");
        std::vector<std::string> args = Source();
        // Works through the pairs: an option already in Source() gets its new value in place, and
        // one that is not there, such as --timeout, is appended with its value. Replacing avoids
        // giving the same option twice.
        for (size_t i = 0; i + 1 < c.args.size(); i += 2)
        {
            auto it = std::find(args.begin(), args.end(), c.args[i]);
            if (it != args.end())
                *(it + 1) = c.args[i + 1];
            else
                args.insert(args.end(), {c.args[i], c.args[i + 1]});
        }
        // An odd count means a flag without a value at the end. For the case of reconnecting there
        // are three entries: the loop handles the password file and its name, stops at index 2,
        // and --auto-reconnect is added here.
        if (c.args.size() % 2 == 1)
            args.push_back(c.args.back());
        // All cases share one server, and earlier ones have already connected to it, so the count
        // is compared with its value just before this run and not with zero.
        const size_t nConnectsBefore = server->CountRequests("connect");
        EXPECT_EQ(c.nExit, RunWithErrors(args)) << c.pszName << "\n" << out.str() << err.str();
        EXPECT_NE(std::string::npos, err.str().find("quorvel-play: " + c.sError)) << c.pszName << ": " << err.str();
        EXPECT_EQ(std::string::npos, out.str().find("error")) << c.pszName << ": " << out.str();
        EXPECT_EQ(std::string::npos, (out.str() + err.str()).find("not-the-password")) << c.pszName;
        if (c.nExit == NmPlay::PLAY_EXIT_WAV_FAILED || c.nExit == NmPlay::PLAY_EXIT_BAD_ARGUMENTS)
        {
            // Refused before connecting.
            EXPECT_EQ(nConnectsBefore, server->CountRequests("connect")) << c.pszName;
            // No status or event line may appear either, so the arguments and the WAV file have to
            // be checked before the first message is printed.
            EXPECT_TRUE(out.str().empty()) << c.pszName << ": " << out.str();
        }
    }
    std::remove(sWrongPasswordFile.c_str());
}

TEST_F(PlayToolRunTest, AWavWriteThatFailsEndsTheRunAndIsNotClaimed)
{
    // A device that takes the file but none of its bytes; Linux only (Wine
    // maps no such device).
    if (!std::ifstream("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    // Unlike the missing folder in the test above, this file opens without trouble and the error
    // comes with the writing, while audio is already running. The exit code has to be the same.
    // The 20 s leave room to tell an early end from a full run.
    EXPECT_EQ(NmPlay::PLAY_EXIT_WAV_FAILED,
              RunWithErrors(With(Source(), {"--live", "--duration", "20", "--wav", "/dev/full"})));
    EXPECT_NE(std::string::npos, err.str().find("quorvel-play: cannot write the WAV file /dev/full: ")) << err.str();
    EXPECT_EQ(std::string::npos, out.str().find("wav: wrote")) << out.str();
    // It ended at the failure, long before the duration.
    EXPECT_EQ(std::string::npos, out.str().find("status: connected, live, 10.")) << out.str();
}

TEST_F(PlayToolRunTest, TheWaveformOutputPlaysOnTheDeviceNamed)
{
    // The render type of Source() is the null render; the device is the
    // waveform output's.
    std::vector<std::string> args = Source();
    *std::find(args.begin(), args.end(), "null") = "waveout";
    // The list ends in --device without its value; each run below appends the device it wants.
    args = With(args, {"--live", "--duration", "1.5", "--device"});
    if (!NmPlay::HasNamedDevices())
    {
        // The Windows outputs play on the system's default device.
        EXPECT_EQ(NmPlay::PLAY_EXIT_BAD_ARGUMENTS, RunWithErrors(With(args, {"null"})));
        EXPECT_NE(std::string::npos, err.str().find("--device")) << err.str();
        return;
    }
    // ALSA's null device opens wherever ALSA is; a device that does not exist
    // cannot be opened, and the output falls back as for any waveform output
    // that fails.
    const struct
    {
        const char* pszDevice;
        const char* pszOutput;
    } cases[] = {
        {"null", "output: waveout\n"},
        {"no-such-device", "output: null; waveout could not be opened\n"},
    };
    for (const auto& c : cases)
    {
        out.str("");
        // Going through Run() also demands an empty standard error: a device that cannot be opened
        // is no failure of the run. The fallback shows up in the output line alone, and the exit
        // code stays that of a finished run.
        EXPECT_EQ(NmPlay::PLAY_EXIT_DONE, Run(With(args, {c.pszDevice}))) << c.pszDevice;
        EXPECT_TRUE(Printed(c.pszOutput)) << c.pszDevice << ": " << out.str();
    }
}

TEST_F(PlayToolRunTest, WritesTheWavToStandardOutputAndTheMessagesToStandardError)
{
    const int64_t llFrom = llRecordingStart + 1000;
    // Uses RunWithErrors() because the messages are expected on standard error here, where Run()
    // would count them as a failure.
    EXPECT_EQ(NmPlay::PLAY_EXIT_DONE,
              RunWithErrors(With(Source(), {"--from", NmPlay::FormatTime(llFrom), "--duration", "2", "--wav", "-"})));
    EXPECT_NE(std::string::npos, err.str().find("playback from ")) << err.str();
    EXPECT_NE(std::string::npos, err.str().find("wav: wrote standard output\n")) << err.str();

    // Standard output holds the WAV file and nothing else.
    const std::string sWav = out.str();
    // 44 bytes of header plus at least half a second of sound: 8000 bytes are 4000 samples of 16
    // bits at 8000 Hz.
    ASSERT_GT(sWav.size(), 44u + 8000u);
    ASSERT_EQ("RIFF", sWav.substr(0, 4));
    ASSERT_TRUE(WriteTextFile(sWavFile, sWav));
    NmTestAudio::CmCapturedAudio audio;
    ASSERT_TRUE(ReadWavFile(sWavFile, audio));
    EXPECT_EQ(8000u, audio.nRate);
    // After the header, every two bytes are one frame of the single 16-bit channel, so a full 2 s
    // would be 32000 bytes and 16000 frames. A message mixed into the stream would upset this
    // count or the comparison of samples below.
    EXPECT_EQ((sWav.size() - 44) / 2, audio.GetFrameCount());
    std::vector<int16_t> reference;
    ASSERT_TRUE(server->Source().GetReferencePcm(llFrom - 1000, llFrom + 5000, reference));
    EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(audio.GetChannel16(), reference, audio.nRate));
}

TEST_F(PlayToolRunTest, OnATerminalTheStatusLineIsRewrittenInPlace)
{
    // The stream is a string buffer, so the console is told through the flag that it is a
    // terminal.
    EXPECT_EQ(NmPlay::PLAY_EXIT_DONE, Run(With(Source(), {"--live", "--duration", "2.5"}), true));
    EXPECT_TRUE(Printed("\rstatus: connected, live, ")) << out.str();
    // A status line that began after a newline would scroll the screen instead of replacing the
    // one before it.
    EXPECT_EQ(std::string::npos, out.str().find("\nstatus: ")) << out.str();
    // What follows the status starts on a line of its own.
    EXPECT_TRUE(Printed(" \rdone\n") || Printed("\ndone\n")) << out.str();
}

TEST_F(PlayToolRunTest, QuietPrintsNothingButErrors)
{
    // Run() already insists on an empty standard error, so together with the next check a
    // successful quiet run prints nothing at all.
    EXPECT_EQ(NmPlay::PLAY_EXIT_DONE, Run(With(Source(), {"--live", "--duration", "1.5", "-q"})));
    EXPECT_TRUE(out.str().empty()) << out.str();
}

}  // namespace
