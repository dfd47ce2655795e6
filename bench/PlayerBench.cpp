// The processor time one live stream costs per second of audio: 8 kHz mono
// packets of 40 ms pushed at their real rate into a player on the NULL render,
// which plays nothing but takes the audio at the real-time rate. The time is
// the whole process's (the player thread included), read from the C library's
// processor clock; the benchmark reports it as the time of one iteration, that
// is of one second of audio.

#include "audio/AudioFrameDataWrapper.h"
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/GenericAudioPlayer.h"
#include "audio/PacketWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace
{

typedef std::chrono::steady_clock Clock;

const unsigned SAMPLES_PER_PACKET = 320;
const unsigned PACKETS_PER_SECOND = 25;

// One second of packets of the codec; the coded bytes are pseudo-random, which
// every one of these codecs decodes (at the same cost as speech).
std::vector<CmSharedPtr<NmGenericByteData::CmGenericByteData>> MakeSecond(unsigned short nCodecId,
                                                                          unsigned short nSubtype,
                                                                          unsigned nBytesPerPacket)
{
    NmGenericByteData::CmAudioPacketFormat format;
    format.nCodecId = nCodecId;
    format.nCodecSubtype = nSubtype;
    NmGenericByteData::CmAudioPacketWriter writer(format);
    std::vector<CmSharedPtr<NmGenericByteData::CmGenericByteData>> packets;
    uint32_t nSeed = 12345;
    for (unsigned i = 0; i < PACKETS_PER_SECOND; ++i)
    {
        std::vector<unsigned char> coded(nBytesPerPacket);
        for (unsigned char& c : coded)
        {
            nSeed = nSeed * 1103515245u + 12345u;
            c = static_cast<unsigned char>(nSeed >> 16);
        }
        const std::vector<unsigned char> bytes = writer.Write(coded.data(), coded.size(), SAMPLES_PER_PACKET);
        const NmGenericByteData::CmGenericByteData view(bytes.data(), static_cast<unsigned>(bytes.size()));
        packets.push_back(
            CmSharedPtr<NmGenericByteData::CmGenericByteData>(new NmGenericByteData::CmGenericByteData(view)));
    }
    return packets;
}

void BM_LiveStreamProcessorTimePerAudioSecond(benchmark::State& state)
{
    const unsigned short nCodecId = static_cast<unsigned short>(state.range(0));
    const unsigned short nSubtype = static_cast<unsigned short>(state.range(1));
    const unsigned nBytes = static_cast<unsigned>(state.range(2));
    const auto packets = MakeSecond(nCodecId, nSubtype, nBytes);

    NmGenericAudio::CmGenericAudioPlayer player;
    if (!player.SetPreferredAudioRender(0, 0) || !player.SetMode(false, nullptr) || !player.Start())
    {
        state.SkipWithError("the player does not start");
        return;
    }
    for (auto _ : state)
    {
        const std::clock_t start = std::clock();
        const Clock::time_point first = Clock::now();
        for (unsigned i = 0; i < packets.size(); ++i)
        {
            std::this_thread::sleep_until(first + std::chrono::milliseconds(40 * i));
            player.PushFrame(NmGenericAudio::CmAudioFrameDataWrapper(packets[i], CmDateTime::NULL_TIME,
                                                                     CmDateTime::NULL_TIME, CmDateTime::NULL_TIME));
        }
        std::this_thread::sleep_until(first + std::chrono::seconds(1));
        state.SetIterationTime(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    player.Stop();
}

}  // namespace

// Codec id, subtype and coded bytes of a 40 ms packet: linear PCM, G.711
// A-law, G.726 at 32 kbit/s.
BENCHMARK(BM_LiveStreamProcessorTimePerAudioSecond)
    ->Args({1, 0, 640})
    ->Args({2, 2, 320})
    ->Args({9, 3, 160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

BENCHMARK_MAIN();
