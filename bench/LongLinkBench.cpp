// Recorded audio over a long link: one component plays back from the test
// image server through the delaying proxy (the server's bytes reach the
// client late by a fixed delay, so the round trip is about that delay), on
// the NULL render, for 10 s from the first sound. The recording is linear
// PCM whose every sample names its place (1 + its index modulo 30000), so
// what reached the render shows both the silence put in and any sample
// skipped.
//
//   quorvel-bench-longlink [--frames 20,40,100] [--delays 0,10,...,300]
//                          [--seconds S] [--window off]
//
// Columns, for each frame duration and delay: seconds of recorded audio per
// second of wall time, seconds of silence put in, samples skipped, the most
// gotos in flight (gotos that reached the server within one delay of each
// other; in parentheses as the component counted them), and the time from
// PlaybackStart to the first sound. "nothing"
// when no sound came within 5 s and five round trips.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/RunPassword.h"
#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "tests/audio/PlayerRenderProbe.h"
#include "tests/support/DelayingProxy.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmTestAudio::CmProbeClock;
using NmTestAudio::CmRenderCall;

namespace
{

const int RATE = 8000;
const int PLACE_PERIOD = 30000;  // samples before the place names repeat
const int64_t START_OFFSET_MS = 5000;
const char* const USER = "bench";

using NmBench::RunPassword;

std::vector<int> ParseList(const std::string& sText)
{
    std::vector<int> values;
    std::stringstream in(sText);
    std::string sItem;
    while (std::getline(in, sItem, ','))
        values.push_back(std::atoi(sItem.c_str()));
    return values;
}

bool WritePlaceSignal(const std::string& sPath)
{
    std::ofstream out(sPath, std::ios::binary);
    for (int n = 0; n < PLACE_PERIOD; ++n)
    {
        const int v = 1 + n;
        const char bytes[2] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
        out.write(bytes, 2);
    }
    return static_cast<bool>(out);
}

int64_t MsBetween(CmProbeClock::time_point from, CmProbeClock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

struct SmResult
{
    bool bSound = false;
    double dRecordedPerSecond = 0;
    double dSilenceSeconds = 0;
    int64_t llSkipped = 0;
    int nInFlight = 0;
    int nComponentInFlight = 0;  // as the component counted them
    int64_t llFirstSoundMs = -1;
};

// The most gotos that reached the server within llWindowMs of each other.
int MostInFlight(const std::vector<CmProbeClock::time_point>& arrivals, int64_t llWindowMs)
{
    int nMost = 0;
    size_t nFirst = 0;
    for (size_t i = 0; i < arrivals.size(); ++i)
    {
        while (std::chrono::duration_cast<std::chrono::microseconds>(arrivals[i] - arrivals[nFirst]).count() >=
               llWindowMs * 1000)
            ++nFirst;
        nMost = std::max(nMost, static_cast<int>(i - nFirst + 1));
    }
    return nMost;
}

SmResult RunCell(const std::string& sSignal, int nFrameMs, int nDelayMs, int nSeconds, bool bWindow)
{
    SmResult result;
    NmTestServer::CmAudioSourceOptions options;
    options.nCodecId = 1;
    options.nCodecSubtype = 0;
    options.nPacketMs = static_cast<unsigned>(nFrameMs);
    options.sSignal = sSignal;
    options.nSampleRate = RATE;
    options.nChannels = 1;
    options.llRecordingLengthMs = START_OFFSET_MS + (nSeconds + 30) * 1000LL;
    std::string sError;
    std::shared_ptr<NmTestServer::CmAudioMediaSource> source(NmTestServer::CreateAudioMediaSource(options, sError));
    if (!source)
    {
        std::fprintf(stderr, "source: %s\n", sError.c_str());
        std::exit(2);
    }
    std::mutex lock;
    std::vector<CmProbeClock::time_point> gotos;
    NmTestServer::CmTestServerConfig config;
    config.sUser = USER;
    config.sPassword = RunPassword();
    config.sources.push_back(source);
    config.log = [&](const std::string& sLine) {
        if (sLine.find("\"goto\" request") == std::string::npos)
            return;
        std::lock_guard<std::mutex> guard(lock);
        gotos.push_back(CmProbeClock::now());
    };
    NmTestServer::CmTestServer server(config);
    if (!server.Start())
    {
        std::fprintf(stderr, "server: %s\n", server.GetError().c_str());
        std::exit(2);
    }
    NmTestSupport::CmDelayingProxy proxy(server.GetPort(), {nDelayMs, nDelayMs});
    if (!proxy.Start())
    {
        std::fprintf(stderr, "proxy: %s\n", proxy.GetError().c_str());
        std::exit(2);
    }

    NmTestAudio::CmRenderProbe probe;
    CmRecordingCallbacks callbacks(true);
    {
        CmAudioPlayerComponent component(&callbacks);
        component.Init();
        component.SetPreferredAudioRender(0, 0);
        component.SetRenderDecorator(&probe);
        component.SetGotoWindowEnabled(bWindow);
        component.Connect(USER, RunPassword().c_str(), "127.0.0.1", proxy.GetPort(), source->GetGuid().c_str());
        if (!callbacks.WaitForEvents(1, 10000) || component.GetConnectionState() != 3)
        {
            std::fprintf(stderr, "no connection\n");
            std::exit(2);
        }
        const int64_t llStart = options.llRecordingStartMs + START_OFFSET_MS;
        const CmProbeClock::time_point started = CmProbeClock::now();
        component.PlaybackStart(llStart, true, 1.0);
        const int nFirstWaitMs = std::max(5000, 5 * nDelayMs);
        CmProbeClock::time_point firstSound;
        const bool bSound = probe.WaitUntil(
            [&](const std::vector<CmRenderCall>& calls) {
                for (const CmRenderCall& call : calls)
                    if (call.eType == CmRenderCall::WRITE && !call.IsSilent())
                    {
                        firstSound = call.time;
                        return true;
                    }
                return false;
            },
            nFirstWaitMs);
        if (bSound)
        {
            result.bSound = true;
            result.llFirstSoundMs = MsBetween(started, firstSound);
            std::this_thread::sleep_until(firstSound + std::chrono::seconds(nSeconds) + std::chrono::milliseconds(300));
        }
        result.nComponentInFlight = component.GetMostGotosInFlight();
        component.PlaybackStop();
        component.Close();
    }
    callbacks.StopDelivery();
    proxy.Stop();
    server.Stop();
    if (!result.bSound)
        return result;

    // What the render was given from the first sound on, for nSeconds of
    // wall time.
    const std::vector<CmRenderCall> calls = probe.GetCalls();
    int64_t llRecorded = 0;
    int64_t llSilent = 0;
    int nPrevious = -1;
    bool bCounting = false;
    CmProbeClock::time_point first;
    for (const CmRenderCall& call : calls)
    {
        if (call.eType != CmRenderCall::WRITE)
            continue;
        if (!bCounting && call.IsSilent())
            continue;
        if (!bCounting)
        {
            bCounting = true;
            first = call.time;
        }
        if (call.time >= first + std::chrono::seconds(nSeconds))
            break;
        for (int16_t v : call.samples)
        {
            if (v == 0)
            {
                ++llSilent;
                continue;
            }
            ++llRecorded;
            if (nPrevious > 0)
            {
                const int nExpected = nPrevious % PLACE_PERIOD + 1;
                if (v != nExpected)
                    result.llSkipped += ((v - nExpected) % PLACE_PERIOD + PLACE_PERIOD) % PLACE_PERIOD;
            }
            nPrevious = v;
        }
    }
    result.dRecordedPerSecond = static_cast<double>(llRecorded) / RATE / nSeconds;
    result.dSilenceSeconds = static_cast<double>(llSilent) / RATE;
    std::lock_guard<std::mutex> guard(lock);
    result.nInFlight = MostInFlight(gotos, std::max(nDelayMs, 1));
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> frames = {20, 40, 100};
    std::vector<int> delays = {0, 10, 20, 40, 60, 80, 100, 150, 200, 250, 300};
    int nSeconds = 10;
    bool bWindow = true;
    for (int i = 1; i < argc; ++i)
    {
        const std::string sOption = argv[i];
        const bool bValue = i + 1 < argc;
        if (sOption == "--frames" && bValue)
            frames = ParseList(argv[++i]);
        else if (sOption == "--delays" && bValue)
            delays = ParseList(argv[++i]);
        else if (sOption == "--seconds" && bValue)
            nSeconds = std::max(1, std::atoi(argv[++i]));
        else if (sOption == "--window" && bValue)
            bWindow = std::string(argv[++i]) != "off";
        else
        {
            std::fprintf(stderr, "usage: quorvel-bench-longlink [--frames 20,40,100] [--delays 0,10,...] "
                                 "[--seconds S] [--window on|off]\n");
            return 2;
        }
    }
    char szDir[] = "/tmp/quorvel-longlink-XXXXXX";
    if (mkdtemp(szDir) == nullptr)
        return 2;
    const std::string sSignal = std::string(szDir) + "/place.raw";
    if (!WritePlaceSignal(sSignal))
        return 2;

    std::printf("| frame | delay | recorded s per s | silence put in (s) | samples skipped | gotos in flight at most "
                "| first sound (ms) |\n|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (int nFrameMs : frames)
    {
        for (int nDelayMs : delays)
        {
            const SmResult r = RunCell(sSignal, nFrameMs, nDelayMs, nSeconds, bWindow);
            if (!r.bSound)
                std::printf("| %d ms | %d ms | nothing | | | | |\n", nFrameMs, nDelayMs);
            else
                std::printf("| %d ms | %d ms | %.2f | %.2f | %lld | %d (%d) | %lld |\n", nFrameMs, nDelayMs,
                            r.dRecordedPerSecond, r.dSilenceSeconds, static_cast<long long>(r.llSkipped), r.nInFlight,
                            r.nComponentInFlight, static_cast<long long>(r.llFirstSoundMs));
            std::fflush(stdout);
        }
    }
    std::remove(sSignal.c_str());
    rmdir(szDir);
    return 0;
}
