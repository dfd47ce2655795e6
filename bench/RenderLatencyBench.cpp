// The latency the render's start adds to live audio: 8 kHz mono packets of
// 40 ms arrive at their rate, each late by a random 0 to N ms (order kept),
// and are handed to the NULL render, which drains like a device and holds
// its start as every render does. For each packet the time from its hand-over
// to the moment its first sample leaves the render is measured; the counters
// give the mean and the largest of these over ten seconds of audio, and the
// times the render ran dry after the first second. The goal: at most 100 ms.

#include "audio/kit/AudioRenderFormat.h"
#include "audio/kit/NULLAudioRender.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

const unsigned RATE = 8000;
const unsigned PACKET_FRAMES = 320;
const auto PACKET_TIME = std::chrono::milliseconds(40);
const unsigned PACKETS = 275;  // 11 s: the first second settles
const unsigned SETTLE_PACKETS = 25;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

struct SmPending
{
    uint64_t nFirstFrame;
    Clock::time_point handed;
};

void BM_LiveRenderLatency(benchmark::State& state)
{
    const int nJitterMs = static_cast<int>(state.range(0));
    double dMaxMs = 0.0;
    double dSumMs = 0.0;
    unsigned nMeasured = 0;
    unsigned nDryRuns = 0;
    for (auto _ : state)
    {
        UMC::NULLAudioRender render;
        UMC::AudioRenderParams params;
        params.info.nChannels = 1;
        params.info.nSampleFrequency = RATE;
        params.info.nBitPerSample = 16;
        if (render.Init(&params) != UMC::UMC_OK)
        {
            state.SkipWithError("the NULL render does not open");
            return;
        }
        std::mt19937 random(7);
        std::uniform_int_distribution<int> jitter(0, nJitterMs);
        std::vector<SmPending> pending;
        uint64_t nWritten = 0;
        unsigned nSettledDryRuns = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point arrival = start;
        // Resolves the packets whose first sample has left by now.
        auto poll = [&]() {
            const uint64_t nPlayed = render.GetFramesPlayed();
            const Clock::time_point now = Clock::now();
            while (!pending.empty() && nPlayed > pending.front().nFirstFrame)
            {
                const double dMs = Ms(now - pending.front().handed);
                dMaxMs = std::max(dMaxMs, dMs);
                dSumMs += dMs;
                ++nMeasured;
                pending.erase(pending.begin());
            }
        };
        for (unsigned k = 0; k < PACKETS; ++k)
        {
            arrival = std::max(arrival, start + PACKET_TIME * k + std::chrono::milliseconds(jitter(random)));
            while (Clock::now() < arrival)
            {
                poll();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (k == SETTLE_PACKETS)
                nSettledDryRuns = render.GetDryRuns();
            pending.push_back({nWritten, Clock::now()});
            unsigned nLeft = PACKET_FRAMES;
            while (nLeft > 0)
            {
                UMC::AudioData piece;
                if (render.LockInputBuffer(&piece) != UMC::UMC_OK)
                {
                    poll();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    continue;
                }
                const unsigned nFrames = std::min<unsigned>(nLeft, static_cast<unsigned>(piece.GetBufferSize() / 2));
                piece.SetDataSize(nFrames * 2);
                render.UnLockInputBuffer(&piece, UMC::UMC_OK);
                nWritten += nFrames;
                nLeft -= nFrames;
            }
        }
        while (!pending.empty() && Clock::now() < arrival + std::chrono::seconds(2))
        {
            poll();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        nDryRuns += render.GetDryRuns() - nSettledDryRuns;
    }
    state.counters["start_ms"] = UMC::RENDER_START_MS;
    state.counters["latency_mean_ms"] = nMeasured > 0 ? dSumMs / nMeasured : 0.0;
    state.counters["latency_max_ms"] = dMaxMs;
    state.counters["dry_runs_per_10s"] = static_cast<double>(nDryRuns) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_LiveRenderLatency)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
