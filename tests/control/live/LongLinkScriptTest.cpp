// A script host playing a recording over a long link (the test server plays a
// round trip of 250 ms) through the waveform output, whose device is
// captured: 10 s gap-free and in place, then a jump that lands within one
// round trip and 200 ms. The recording is linear PCM whose every sample names
// its place (1 + its index modulo PLACE_PERIOD), and waveform output at the
// source's rate reaches the capture sample for sample, so the capture shows
// any silence put in and any sample skipped.

#include "ScriptHost.h"
#include "ServerFixture.h"

#include "tests/support/DeviceCapture.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using NmTestAudio::CmCapturedAudio;
using NmTestAudio::CmDeviceCapture;

const char USER[] = "viewer";
// A password for the loopback test server only; the script reads it from its
// environment.
const char PASSWORD[] = "loopback-only";
const wchar_t PASSWORD_VARIABLE[] = L"QUORVEL_TEST_PASSWORD";

const int RATE = 8000;
const int PLACE_PERIOD = 30000;  // samples: 3750 ms
const int64_t PERIOD_MS = PLACE_PERIOD * 1000LL / RATE;
const int64_t ROUND_TRIP_MS = 250;
const unsigned FRAME_MS = 40;
const int64_t START_MS = 5000;    // into the recording
const int64_t TARGET_MS = 31000;  // of the jump

// JScript, for its clock in milliseconds (the same clock as this process's).
// Takes: port, source GUID, user, playback start, jump target (ms since
// 1970). Connects through the waveform output, gives the login its round
// trips, plays for 11.5 s, jumps with PlaybackStart at another time, plays
// on for 2 s; prints the times before and after the start and before the
// jump, then "done".
// Each step that fails ends the script with its own exit code (the host ends
// a script that raises an error with exit code 0). Wine's host has no
// WScript.Sleep: pause then waits on the clock.
const char JSCRIPT[] =
    JSCRIPT_PAUSE_AND_CONNECT "pause(2000);\r\n"
                              "var started = new Date().getTime();\r\n"
                              "if (!player.PlaybackStart(parseFloat(args.Item(3)), 1, 1.0)) WScript.Quit(14);\r\n"
                              "var returned = new Date().getTime();\r\n"
                              "pause(11500);\r\n"
                              "var jumped = new Date().getTime();\r\n"
                              "if (!player.PlaybackStart(parseFloat(args.Item(4)), 1, 1.0)) WScript.Quit(16);\r\n"
                              "pause(2000);\r\n"
                              "if (!player.PlaybackStop()) WScript.Quit(15);\r\n"
                              "player.Disconnect();\r\n"
                              "player.Close();\r\n"
                              "WScript.Echo(started + \" \" + returned + \" \" + jumped);\r\n"
                              "WScript.Echo(\"done\");\r\n"
                              "WScript.Quit(0);\r\n";

class RegisteredServer : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RegisterServer()); }
};

const ::testing::Environment* const g_pServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer());

// The place (ms, modulo PERIOD_MS) that a sample names.
int64_t PlaceMs(int16_t v)
{
    return (v - 1) * 1000LL / RATE;
}

int64_t ModPeriod(int64_t llMs)
{
    return ((llMs % PERIOD_MS) + PERIOD_MS) % PERIOD_MS;
}

// How far place b lies after place a, modulo the period.
int64_t PlaceAfter(int64_t a, int64_t b)
{
    return ModPeriod(b - a);
}

bool Follows(int16_t previous, int16_t v)
{
    return v == previous % PLACE_PERIOD + 1;
}

// Milliseconds since 1970 by the system clock, the clock of the script's Date.
int64_t NowMs()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ll100ns = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ll100ns / 10000 - 11644473600000ULL);
}

// When the capture file grew: the device takes the sound in real time, so this
// tells when each sample reached it.
struct SmGrowth
{
    int64_t llAtMs;
    uint64_t nSize;
};

class LongLinkScriptTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Before any device is opened, in this process or in the script's.
        const CmDeviceCapture& capture = CmDeviceCapture::Instance();
        ASSERT_TRUE(capture.IsAvailable()) << capture.GetProblem();

        m_sSignal = ::testing::TempDir() + "longlink-script-place.raw";
        {
            std::ofstream out(m_sSignal, std::ios::binary | std::ios::trunc);
            for (int n = 0; n < PLACE_PERIOD; ++n)
            {
                const int v = 1 + n;
                const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
                out.write(bytes, 2);
            }
            ASSERT_TRUE(static_cast<bool>(out)) << m_sSignal;
        }
        m_options.nCodecId = 1;
        m_options.nCodecSubtype = 0;
        m_options.nChannels = 1;
        m_options.nSampleRate = RATE;
        m_options.nPacketMs = FRAME_MS;
        m_options.sSignal = m_sSignal;
        m_options.llRecordingLengthMs = 60000;
        std::string sError;
        m_pSource = NmTestServer::CreateAudioMediaSource(m_options, sError);
        ASSERT_TRUE(m_pSource) << sError;
        NmTestServer::CmTestServerConfig config;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(m_pSource);
        config.link.llRequestDelayMs = ROUND_TRIP_MS / 2;
        config.link.llAnswerDelayMs = ROUND_TRIP_MS / 2;
        m_pServer.reset(new NmTestServer::CmTestServer(config));
        ASSERT_TRUE(m_pServer->Start()) << m_pServer->GetError();
        ASSERT_TRUE(SetEnvironmentVariableW(PASSWORD_VARIABLE, Widen(PASSWORD).c_str()));
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(PASSWORD_VARIABLE, nullptr);
        if (m_pServer)
            m_pServer->Stop();
        if (!m_sSignal.empty())
            std::remove(m_sSignal.c_str());
    }

    // Runs the script with cscript and returns its exit code.
    int RunScript(std::string& sOutput)
    {
        wchar_t szDir[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, szDir);
        const std::wstring sPath = std::wstring(szDir) + L"quorvel-long-link.js";
        {
            std::ofstream file(sPath.c_str(), std::ios::binary | std::ios::trunc);
            file << JSCRIPT;
        }
        const int64_t llStart = m_options.llRecordingStartMs;
        const std::wstring sArguments = std::to_wstring(m_pServer->GetPort()) + L" " + Widen(m_options.sGuid) + L" " +
                                        Widen(USER) + L" " + std::to_wstring(llStart + START_MS) + L" " +
                                        std::to_wstring(llStart + TARGET_MS);
        const int nExitCode = RunProcess(L"cscript.exe //nologo \"" + sPath + L"\" " + sArguments, &sOutput);
        DeleteFileW(sPath.c_str());
        return nExitCode;
    }

    std::string m_sSignal;
    NmTestServer::CmAudioSourceOptions m_options;
    std::shared_ptr<NmTestServer::CmAudioMediaSource> m_pSource;
    std::unique_ptr<NmTestServer::CmTestServer> m_pServer;
};

}  // namespace

TEST_F(LongLinkScriptTest, TenSecondsPlayGapFreeInPlaceAndAJumpLandsWithinARoundTripAnd200Ms)
{
    CmDeviceCapture::Instance().Restart();
    const char* pDirectory = std::getenv("QUORVEL_CAPTURE_DIR");
    ASSERT_NE(nullptr, pDirectory);
    std::wstring sCapture = L"Z:" + Widen(pDirectory) + L"/capture.wav";
    std::replace(sCapture.begin(), sCapture.end(), L'/', L'\\');

    // While the script plays, note when the capture grows. The samples are
    // taken as fast as this thread can; the file grows by the device's
    // periods, a few milliseconds each.
    std::string sOutput;
    int nExitCode = -1;
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, hDone);
    std::thread script([&] {
        nExitCode = RunScript(sOutput);
        SetEvent(hDone);
    });
    std::vector<SmGrowth> growth;
    while (WaitForSingleObject(hDone, 1) == WAIT_TIMEOUT)
    {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        if (!GetFileAttributesExW(sCapture.c_str(), GetFileExInfoStandard, &data))
            continue;
        const uint64_t nSize = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (growth.empty() || nSize > growth.back().nSize)
            growth.push_back({NowMs(), nSize});
    }
    script.join();
    CloseHandle(hDone);
    ASSERT_EQ(0, nExitCode) << sOutput;
    long long llStartedAt = 0;
    long long llReturnedAt = 0;
    long long llJumpedAt = 0;
    char szDone[8] = {};
    ASSERT_EQ(4, std::sscanf(sOutput.c_str(), "%lld %lld %lld %7s", &llStartedAt, &llReturnedAt, &llJumpedAt, szDone))
        << sOutput;
    ASSERT_STREQ("done", szDone) << sOutput;

    // One opening of the device, kept by the jump.
    ASSERT_EQ(1u, CmDeviceCapture::Instance().CountOpenings());
    CmCapturedAudio captured;
    ASSERT_TRUE(CmDeviceCapture::Instance().Read(captured));
    ASSERT_EQ(static_cast<unsigned>(RATE), captured.nRate);
    ASSERT_EQ(16u, captured.nBitsPerSample);
    const std::vector<int16_t> played = captured.GetChannel16(0);
    ASSERT_FALSE(growth.empty());
    ASSERT_GE(growth.back().nSize, 2 * played.size());
    const uint64_t nDataOffset = growth.back().nSize - 2 * played.size();
    // When sample n had reached the device (ms since 1970), or -1.
    auto reachedAt = [&](size_t n) -> int64_t {
        for (const SmGrowth& g : growth)
            if (g.nSize >= nDataOffset + 2 * (n + 1))
                return g.llAtMs;
        return -1;
    };

    // The first sound is where playback was asked to start, or as far after
    // it as the clock ran before the first frames came.
    size_t nFirst = 0;
    while (nFirst < played.size() && played[nFirst] == 0)
        ++nFirst;
    ASSERT_LT(nFirst, played.size()) << "nothing played";
    const int64_t llFirstAfterStart = PlaceAfter(ModPeriod(START_MS), PlaceMs(played[nFirst]));
    EXPECT_LE(llFirstAfterStart, ROUND_TRIP_MS + 200);

    // Then 10 s in which every sample follows the one before: nothing
    // skipped, no silence put in.
    const size_t nTenSeconds = 10 * RATE;
    ASSERT_GT(played.size(), nFirst + nTenSeconds)
        << "the capture holds " << (played.size() - nFirst) * 1000 / RATE << " ms after the first sound";
    // Counted in samples; the first few stretches that break it are shown.
    size_t nBreaks = 0;
    size_t nStretches = 0;
    std::string sFirstBreaks;
    for (size_t i = nFirst + 1; i <= nFirst + nTenSeconds; ++i)
    {
        if (Follows(played[i - 1], played[i]))
            continue;
        ++nBreaks;
        if ((i == nFirst + 1 || Follows(played[i - 2], played[i - 1])) && ++nStretches <= 5)
            sFirstBreaks += " " + std::to_string((i - nFirst) * 1000 / RATE) + " ms: " + std::to_string(played[i - 1]) +
                            " then " + std::to_string(played[i]) + ";";
    }
    EXPECT_EQ(0u, nBreaks) << sFirstBreaks;

    // The jump: the first sample after the ten seconds that does not follow
    // the one before and names a place at most a round trip and 200 ms after
    // the target; it reached the device within a round trip and 200 ms of
    // the call.
    size_t nLanded = 0;
    for (size_t i = nFirst + nTenSeconds; i < played.size() && nLanded == 0; ++i)
        if (played[i] != 0 && !Follows(played[i - 1], played[i]) &&
            PlaceAfter(ModPeriod(TARGET_MS), PlaceMs(played[i])) <= ROUND_TRIP_MS + 200)
            nLanded = i;
    ASSERT_NE(0u, nLanded) << "the jump never landed";
    const int64_t llLandedAt = reachedAt(nLanded);
    ASSERT_GE(llLandedAt, 0);
    const int64_t llLandedMs = llLandedAt - llJumpedAt;
    EXPECT_GE(llLandedMs, 0);
    EXPECT_LE(llLandedMs, ROUND_TRIP_MS + 200);
    // And playback goes on from there.
    ASSERT_GE(played.size(), nLanded + RATE) << "under a second played after the jump";
    size_t nBreaksAfter = 0;
    for (size_t i = nLanded + 1; i < nLanded + RATE; ++i)
        nBreaksAfter += Follows(played[i - 1], played[i]) ? 0 : 1;
    EXPECT_EQ(0u, nBreaksAfter);

    size_t nOldEnd = nFirst + nTenSeconds;
    while (nOldEnd + 1 < nLanded && Follows(played[nOldEnd], played[nOldEnd + 1]))
        ++nOldEnd;
    const std::string sFigures = "first sound " + std::to_string(reachedAt(nFirst) - llReturnedAt) +
                                 " ms after PlaybackStart, " + std::to_string(llFirstAfterStart) +
                                 " ms after the start place; breaks in the 10 s after it: " + std::to_string(nBreaks) +
                                 "; jump landed " + std::to_string(llLandedMs) + " ms after the call, " +
                                 std::to_string(PlaceAfter(ModPeriod(TARGET_MS), PlaceMs(played[nLanded]))) +
                                 " ms after the target place, " +
                                 std::to_string((nLanded - nOldEnd - 1) * 1000 / RATE) +
                                 " ms of silence before it; breaks in 1 s after it: " + std::to_string(nBreaksAfter);
    RecordProperty("figures", sFigures);
    std::printf("%s\n", sFigures.c_str());
}
