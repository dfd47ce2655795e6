#include "ScriptHost.h"
#include "ServerFixture.h"

#include "tests/support/AudioComparison.h"
#include "tests/support/DeviceCapture.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;

const char USER[] = "viewer";
// A password for the loopback test server only; the scripts read it from
// their environment.
const char PASSWORD[] = "loopback-only";
const wchar_t PASSWORD_VARIABLE[] = L"QUORVEL_TEST_PASSWORD";

// Where the scripts start playing, after the start of the recording.
const int64_t PLAYBACK_OFFSET_MS = 1000;

// What both scripts do first: a Pause that works without WScript.Sleep, and
// a connection through the WinMM render.
#define VBSCRIPT_PAUSE_AND_CONNECT                                                                                     \
    "Sub Pause(ms)\r\n"                                                                                                \
    "    Dim tEnd\r\n"                                                                                                 \
    "    On Error Resume Next\r\n"                                                                                     \
    "    WScript.Sleep ms\r\n"                                                                                         \
    "    If Err.Number = 0 Then Exit Sub\r\n"                                                                          \
    "    On Error GoTo 0\r\n"                                                                                          \
    "    tEnd = Timer + ms / 1000\r\n"                                                                                 \
    "    Do While Timer < tEnd And Timer + 60 > tEnd\r\n"                                                              \
    "    Loop\r\n"                                                                                                     \
    "End Sub\r\n"                                                                                                      \
    "Set player = CreateObject(\"Quorvel.QuorvelImpl\")\r\n"                                                           \
    "player.Init\r\n"                                                                                                  \
    "If Not player.SetPreferredAudioRender(1, 0) Then WScript.Quit 10\r\n"                                             \
    "If Not player.ConnectUsingConfigurationXml(args(2), "                                                             \
    "CreateObject(\"WScript.Shell\").Environment(\"PROCESS\")(\"QUORVEL_TEST_PASSWORD\"), "                            \
    "\"<audiodevice><guid>\" & args(1) & \"</guid><hostname>127.0.0.1</hostname><port>\" & args(0) & "                 \
    "\"</port><connectparam></connectparam><displayname></displayname></audiodevice>\") Then WScript.Quit 11\r\n"

// Both scripts take: port, source GUID, user, playback start (ms since 1970).
// Each step that fails ends the script with its own exit code; a script that
// gets through prints "done" (some hosts end a script that raises an error
// with exit code 0). Where the host has no WScript.Sleep, Pause waits on the
// clock instead.
const char VBSCRIPT[] = "Option Explicit\r\n"
                        "Dim args, player, i, started\r\n"
                        "Set args = WScript.Arguments\r\n" VBSCRIPT_PAUSE_AND_CONNECT "started = False\r\n"
                        "For i = 1 To 200\r\n"
                        "    If player.LiveStart() Then\r\n"
                        "        started = True\r\n"
                        "        Exit For\r\n"
                        "    End If\r\n"
                        "    Pause 100\r\n"
                        "Next\r\n"
                        "If Not started Then WScript.Quit 12\r\n"
                        "Pause 3000\r\n"
                        "If Not player.LiveStop() Then WScript.Quit 13\r\n"
                        "If Not player.PlaybackStart(CDbl(args(3)), 1, 1.0) Then WScript.Quit 14\r\n"
                        "Pause 3000\r\n"
                        "If Not player.PlaybackStop() Then WScript.Quit 15\r\n"
                        "player.Disconnect\r\n"
                        "player.Close\r\n"
                        "WScript.Echo \"done\"\r\n"
                        "WScript.Quit 0\r\n";

// Playback with jumps: takes port, source GUID, user, playback start, then
// the eight places to jump to, 1.5 s apart (all ms since 1970).
const char VBSCRIPT_JUMPS[] = "Option Explicit\r\n"
                              "Dim args, player, i\r\n"
                              "Set args = WScript.Arguments\r\n" VBSCRIPT_PAUSE_AND_CONNECT "Pause 500\r\n"
                              "If Not player.PlaybackStart(CDbl(args(3)), 1, 1.0) Then WScript.Quit 14\r\n"
                              "For i = 4 To 11\r\n"
                              "    Pause 1500\r\n"
                              "    If Not player.PlaybackReSync(CDbl(args(i))) Then WScript.Quit 16\r\n"
                              "Next\r\n"
                              "Pause 1500\r\n"
                              "If Not player.PlaybackStop() Then WScript.Quit 15\r\n"
                              "player.Disconnect\r\n"
                              "player.Close\r\n"
                              "WScript.Echo \"done\"\r\n"
                              "WScript.Quit 0\r\n";

const char JSCRIPT[] =
    JSCRIPT_PAUSE_AND_CONNECT "var started = false;\r\n"
                              "for (var i = 0; i < 200 && !started; ++i) {\r\n"
                              "    started = player.LiveStart();\r\n"
                              "    if (!started) pause(100);\r\n"
                              "}\r\n"
                              "if (!started) WScript.Quit(12);\r\n"
                              "pause(3000);\r\n"
                              "if (!player.LiveStop()) WScript.Quit(13);\r\n"
                              "if (!player.PlaybackStart(parseFloat(args.Item(3)), 1, 1.0)) WScript.Quit(14);\r\n"
                              "pause(3000);\r\n"
                              "if (!player.PlaybackStop()) WScript.Quit(15);\r\n"
                              "player.Disconnect();\r\n"
                              "player.Close();\r\n"
                              "WScript.Echo(\"done\");\r\n"
                              "WScript.Quit(0);\r\n";

class RegisteredServer : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RegisterServer()); }
};

const ::testing::Environment* const g_pServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer());

// A script host playing live audio and then a stretch of the recording of
// the test image server on 127.0.0.1, through the waveform output, whose
// device is captured.
class ScriptPlaybackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Before any device is opened, in this process or in the scripts'.
        const CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();

        const int64_t llNowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        m_options.nCodecId = 3;
        m_options.nCodecSubtype = 2;  // A-law
        m_options.llRecordingStartMs = llNowMs - 20000;
        m_options.llRecordingLengthMs = 19500;
        std::string sError;
        m_pSource = NmTestServer::CreateAudioMediaSource(m_options, sError);
        ASSERT_TRUE(m_pSource) << sError;
        NmTestServer::CmTestServerConfig config;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(m_pSource);
        m_pServer.reset(new NmTestServer::CmTestServer(config));
        ASSERT_TRUE(m_pServer->Start()) << m_pServer->GetError();
        ASSERT_TRUE(SetEnvironmentVariableW(PASSWORD_VARIABLE, Widen(PASSWORD).c_str()));
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(PASSWORD_VARIABLE, nullptr);
        if (m_pServer)
            m_pServer->Stop();
    }

    int64_t PlaybackStartMs() const { return m_options.llRecordingStartMs + PLAYBACK_OFFSET_MS; }

    // Runs the script text with cscript and returns its exit code.
    int RunScript(const std::string& sText, const wchar_t* szExtension, std::string& sOutput,
                  const std::vector<int64_t>& extra = {})
    {
        wchar_t szDir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, szDir);
        const std::wstring sPath = std::wstring(szDir) + L"quorvel-script-playback" + szExtension;
        {
            std::ofstream file(sPath.c_str(), std::ios::binary | std::ios::trunc);
            file << sText;
        }
        const std::wstring sArguments = std::to_wstring(m_pServer->GetPort()) + L" " + Widen(m_options.sGuid) + L" " +
                                        Widen(USER) + L" " + std::to_wstring(PlaybackStartMs());
        std::wstring sExtra;
        for (int64_t llMs : extra)
            sExtra += L" " + std::to_wstring(llMs);
        const int nExitCode = RunProcess(L"cscript.exe //nologo \"" + sPath + L"\" " + sArguments + sExtra, &sOutput);
        DeleteFileW(sPath.c_str());
        return nExitCode;
    }

    // The loudest quarter second of the recording between half a second and
    // two seconds after the place the scripts play from.
    std::vector<int16_t> LoudestRecordedStretch() const
    {
        std::vector<int16_t> best;
        double dBestEnergy = 0.0;
        for (int64_t t = 500; t + 250 <= 2000; t += 50)
        {
            std::vector<int16_t> samples;
            EXPECT_TRUE(m_pSource->GetReferencePcm(PlaybackStartMs() + t, PlaybackStartMs() + t + 250, samples));
            double dEnergy = 0.0;
            for (int16_t v : samples)
                dEnergy += static_cast<double>(v) * v;
            if (dEnergy > dBestEnergy)
            {
                dBestEnergy = dEnergy;
                best = samples;
            }
        }
        return best;
    }

    NmTestServer::CmAudioSourceOptions m_options;
    std::shared_ptr<NmTestServer::CmAudioMediaSource> m_pSource;
    std::unique_ptr<NmTestServer::CmTestServer> m_pServer;
};

}  // namespace

TEST_F(ScriptPlaybackTest, ScriptHostsPlayLiveAndRecordedAudio)
{
    struct SmCase
    {
        const char* szName;
        const char* szText;
        const wchar_t* szExtension;
    };
    const SmCase cases[] = {
        {"VBScript", VBSCRIPT, L".vbs"},
        {"JScript", JSCRIPT, L".js"},
    };
    const std::vector<int16_t> expected = LoudestRecordedStretch();
    ASSERT_FALSE(expected.empty());
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CmDeviceCapture::Instance().Restart();
        std::string sOutput;
        ASSERT_EQ(0, RunScript(c.szText, c.szExtension, sOutput)) << sOutput;
        ASSERT_EQ("done\r\n", sOutput);

        // The capture holds the last opening of the device: the playback.
        // Waveform output at the source's rate reaches it sample for sample
        // and keeps the recording's timing: no gap within the sound, and
        // what the script asked for.
        CmCapturedAudio captured;
        ASSERT_TRUE(CmDeviceCapture::Instance().Read(captured));
        ASSERT_EQ(m_pSource->GetSampleRate(), captured.nRate);
        ASSERT_EQ(16u, captured.nBitsPerSample);
        std::vector<int16_t> reference;
        ASSERT_TRUE(m_pSource->GetReferencePcm(PlaybackStartMs() - 1000, PlaybackStartMs() + 6000, reference));
        NmTestAudio::CmStretchMatch match;
        EXPECT_TRUE(NmTestAudio::IsGapFreeStretchOf(captured.GetChannel16(0), reference, captured.nRate, &match));
        const double dPlayedSeconds = static_cast<double>(match.nReferenceEnd - match.nReferenceFirst) / captured.nRate;
        EXPECT_GE(dPlayedSeconds, 2.0) << "seconds of the recording played";
        EXPECT_GE(NmTestAudio::FindSamples(captured.GetChannel16(0), expected), 0);
    }
}

TEST_F(ScriptPlaybackTest, PlaybackGoesOnAfterEveryStartAndJump)
{
    // Eight jumps 1.5 s apart, each 600 ms ahead of where playback has got
    // to: every place plays audio not heard before.
    std::vector<int64_t> targets;
    for (int i = 1; i <= 8; ++i)
        targets.push_back(PlaybackStartMs() + 2100 * i);
    CmDeviceCapture::Instance().Restart();
    std::string sOutput;
    ASSERT_EQ(0, RunScript(VBSCRIPT_JUMPS, L".vbs", sOutput, targets)) << sOutput;
    ASSERT_EQ("done\r\n", sOutput);

    CmCapturedAudio captured;
    ASSERT_TRUE(CmDeviceCapture::Instance().Read(captured));
    ASSERT_EQ(m_pSource->GetSampleRate(), captured.nRate);
    const unsigned nRate = captured.nRate;
    const std::vector<int16_t> played = captured.GetChannel16(0);
    std::vector<int16_t> reference;
    ASSERT_TRUE(m_pSource->GetReferencePcm(m_options.llRecordingStartMs,
                                           m_options.llRecordingStartMs + m_options.llRecordingLengthMs, reference));

    // The capture, cut where it stops following the recording: each piece
    // is gap-free, and each cut is a jump (the next piece starts elsewhere
    // in the recording), not a gap in sound that then goes on.
    struct SmPiece
    {
        size_t nFirst;  // in the recording
        size_t nEnd;
        std::string sCut;  // why the piece ended
    };
    std::vector<SmPiece> pieces;
    for (size_t nPos = 0; nPos < played.size() && pieces.size() < 20;)
    {
        const std::vector<int16_t> rest(played.begin() + static_cast<long>(nPos), played.end());
        NmTestAudio::CmStretchMatch match;
        const ::testing::AssertionResult result = NmTestAudio::IsGapFreeStretchOf(rest, reference, nRate, &match);
        if (match.nPlayedMatched == 0)
        {
            ADD_FAILURE() << "at " << nPos * 1000.0 / nRate << " ms of the capture: " << result.message();
            break;
        }
        pieces.push_back({match.nReferenceFirst, match.nReferenceEnd, result ? "" : result.message()});
        if (result)
            break;
        nPos += match.nPlayedFirst + match.nPlayedMatched;
    }
    std::vector<int64_t> places = {PlaybackStartMs()};
    places.insert(places.end(), targets.begin(), targets.end());
    auto describe = [&](const SmPiece& piece) {
        return std::to_string(piece.nFirst * 1000 / nRate) + " to " + std::to_string(piece.nEnd * 1000 / nRate) +
               " ms of the recording" + (piece.sCut.empty() ? "" : ", cut by: " + piece.sCut);
    };
    ASSERT_EQ(places.size(), pieces.size()) << "pieces: " << [&]() {
        std::string s;
        for (const SmPiece& piece : pieces)
            s += "\n  " + describe(piece);
        return s;
    }();
    for (size_t i = 0; i < pieces.size(); ++i)
    {
        SCOPED_TRACE("from place " + std::to_string(i) + ": " + describe(pieces[i]));
        // Each place is where the script asked for, give or take a frame and
        // the moment of the jump, and plays for most of its 1.5 s. The first
        // also waits for the device to open and the first audio to come, so
        // half of it is enough there.
        const int64_t llPlaceMs = places[i] - m_options.llRecordingStartMs;
        EXPECT_NEAR(static_cast<double>(llPlaceMs), pieces[i].nFirst * 1000.0 / nRate, 250.0);
        EXPECT_GE(pieces[i].nEnd - pieces[i].nFirst, NmTestAudio::SamplesFor(nRate, i == 0 ? 750 : 1200));
    }
}
