// Decoding speed of the codecs, beside spandsp's decoders on the same input.
//
// Each benchmark decodes 60 s of 8 kHz speech (the reference speech repeated)
// and reports decoded samples per second. The pairs:
//   G726Primitive/<bits>   our kit's G.726 decoder vs spandsp's, one code word a byte
//   G726Codec/<bits>       our codec class on LSB-first groups vs spandsp unpacking itself
//   G711/<law>             our codec class vs spandsp's G.711 decoder
//   PCM                    our pass-through codec (no peer)
// At the end the ratios ours / spandsp are printed. Without arguments every
// benchmark runs five times in random order and the medians are compared.

#include <benchmark/benchmark.h>

#include <spandsp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "audio/Codecs.h"
#include "audio/Encoders.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "audio/UMCWrappedG72xDecoder.h"
#include "audio/UMCWrappedPCMAudioDecoder.h"
#include "audio/kit/G711.h"
#include "audio/kit/G726.h"

namespace
{

// 480000 samples are exactly 1500 packets of PACKET_SAMPLES, so the packet loops below leave no
// tail undecoded.
const size_t SAMPLES = 60 * 8000;
// The codec classes are fed packets of 40 ms, as a server sends them.
const size_t PACKET_SAMPLES = 320;

// Built once, at the first call, and shared by the benchmarks, which call it before their timed
// loops. The file is read as little-endian 16-bit samples; an odd last byte is ignored. If the
// file is missing or empty, the samples stay zero and the benchmarks run on silence without an
// error.
const std::vector<int16_t>& Speech()
{
    static const std::vector<int16_t> s_samples = [] {
        std::ifstream file(std::string(QUORVEL_TEST_DATA) + "/speech8k.pcm", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<int16_t> samples(SAMPLES);
        const size_t nSource = bytes.size() / 2;
        for (size_t i = 0; nSource > 0 && i < SAMPLES; ++i)
        {
            // Wraps to the start of the recording. With 100000 source samples, sample 250000 is
            // source sample 50000, taken from bytes 100000 and 100001.
            const size_t j = i % nSource;
            samples[i] = static_cast<int16_t>(bytes[2 * j] | (bytes[2 * j + 1] << 8));
        }
        return samples;
    }();
    return s_samples;
}

// One code word a byte, unpacked, so the result has as many bytes as there are samples at every
// bit count. The rate passed on is nBits * 8000: 4 bits give 32000 bit/s.
std::vector<uint8_t> CodeWords(int nBits)
{
    UMC::G726State state;
    UMC::G726Init(&state, nBits * 8000);
    std::vector<uint8_t> codes(SAMPLES);
    UMC::G726Encode(&state, Speech().data(), codes.data(), SAMPLES);
    return codes;
}

// Encodes the whole speech in one call, for mono at 8000 Hz. The decoders get the same bytes cut
// into packets, so a packet must end where a whole number of samples ends. Both sides of a pair
// call this with the same arguments and therefore decode identical input.
std::vector<uint8_t> Encoded(unsigned nCodecId, unsigned nSubtype)
{
    std::string sError;
    std::unique_ptr<NmGenericAudio::ImAudioEncoder> encoder =
        NmGenericAudio::CreateAudioEncoder(nCodecId, nSubtype, 1, 8000, sError);
    std::vector<uint8_t> bytes;
    encoder->Encode(Speech().data(), SAMPLES, bytes);
    return bytes;
}

// Each iteration must decode all SAMPLES samples for this to hold. The library divides the total
// by the measured time to get items_per_second, the counter that CmRatioReporter compares.
void ReportSamples(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(SAMPLES));
}

// Decodes the coded bytes through a codec class in packets of PACKET_SAMPLES.
void DecodeThroughCodec(benchmark::State& state, UMC::AudioCodec& codec, UMC::AudioCodecParams& params,
                        const std::vector<uint8_t>& coded, size_t nPacketBytes)
{
    // Done once, outside the timed loop, so the setup of the codec does not enter its rate. A
    // refusal marks the benchmark as failed, and the reporter then leaves it out of the ratios.
    if (codec.Init(&params) != UMC::UMC_OK)
    {
        state.SkipWithError("the codec refused the format");
        return;
    }
    UMC::MediaData out(PACKET_SAMPLES * 2 * 2);
    std::vector<uint8_t> packet(nPacketBytes);
    for (auto _ : state)
    {
        // Each iteration starts again at the first coded byte, so what the codec carries from the
        // end of the last pass must not run into it.
        codec.Reset();
        // Only whole packets are decoded. For 2-bit G.726 the 480000 samples are 120000 bytes,
        // which makes 1500 packets of 80 bytes.
        for (size_t nPos = 0; nPos + nPacketBytes <= coded.size(); nPos += nPacketBytes)
        {
            UMC::MediaData in;
            // The input refers to the coded bytes in place, so no copy is timed. The const_cast is
            // there because SetBufferPointer takes a non-const pointer; the codec must not write
            // to its input, or later iterations would decode something else.
            in.SetBufferPointer(const_cast<uint8_t*>(coded.data()) + nPos, nPacketBytes);
            codec.GetFrame(&in, &out);
            // Keeps the compiler from dropping a decode whose output is not read.
            benchmark::DoNotOptimize(out.GetDataPointer());
        }
        benchmark::ClobberMemory();
    }
    ReportSamples(state);
}

// ---------------------------------------------------------------------------
// G.726 primitives

void BM_G726Primitive_Ours(benchmark::State& state)
{
    const int nBits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> codes = CodeWords(nBits);
    std::vector<int16_t> samples(SAMPLES);
    UMC::G726State g726;
    for (auto _ : state)
    {
        // G.726 adapts from sample to sample, so the state has to start afresh for the codes to be
        // decoded as they were encoded. The peer does the same by making a new state in each
        // iteration.
        UMC::G726Init(&g726, nBits * 8000);
        UMC::G726Decode(&g726, codes.data(), samples.data(), SAMPLES);
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
    }
    ReportSamples(state);
}

void BM_G726Primitive_Spandsp(benchmark::State& state)
{
    const int nBits = static_cast<int>(state.range(0));
    const std::vector<uint8_t> codes = CodeWords(nBits);
    std::vector<int16_t> samples(SAMPLES);
    for (auto _ : state)
    {
        // G726_PACKING_NONE matches the one code word a byte that CodeWords makes. Passing nullptr
        // has spandsp allocate the state, so the allocation and the g726_free below are timed too,
        // spread over 480000 samples.
        g726_state_t* pState = g726_init(nullptr, nBits * 8000, G726_ENCODING_LINEAR, G726_PACKING_NONE);
        g726_decode(pState, samples.data(), codes.data(), static_cast<int>(SAMPLES));
        benchmark::DoNotOptimize(samples.data());
        benchmark::ClobberMemory();
        g726_free(pState);
    }
    ReportSamples(state);
}

// ---------------------------------------------------------------------------
// G.726 from packed bytes

void BM_G726Codec_Ours(benchmark::State& state)
{
    const unsigned nBits = static_cast<unsigned>(state.range(0));
    // The codec's subtype is one less than the bits of a code word: 4 bits are subtype 3. The
    // encoder and the stream info must get the same one.
    const std::vector<uint8_t> coded = Encoded(9, nBits - 1);
    NmGenericAudio::CmUMCWrappedG72xDecoder codec;
    UMC::AudioCodecParams params;
    NmGenericAudio::MakeADPCMStreamInfo(9, nBits - 1, 1, 8000, 16, params.infoIn);
    // 320 samples fill whole bytes at each bit count, since 8 code words of n bits take n bytes:
    // 80, 120, 160 and 200 bytes for 2 to 5 bits. No code word is split between packets.
    DecodeThroughCodec(state, codec, params, coded, PACKET_SAMPLES * nBits / 8);
}

void BM_G726Codec_Spandsp(benchmark::State& state)
{
    const unsigned nBits = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t> coded = Encoded(9, nBits - 1);
    const size_t nPacketBytes = PACKET_SAMPLES * nBits / 8;
    std::vector<int16_t> samples(PACKET_SAMPLES);
    for (auto _ : state)
    {
        g726_state_t* pState =
            g726_init(nullptr, static_cast<int>(nBits * 8000), G726_ENCODING_LINEAR, G726_PACKING_RIGHT);
        for (size_t nPos = 0; nPos + nPacketBytes <= coded.size(); nPos += nPacketBytes)
        {
            // The length is in coded bytes, not samples. Each packet unpacks to 320 samples, just
            // what the output buffer holds, and the state runs on from packet to packet.
            g726_decode(pState, samples.data(), coded.data() + nPos, static_cast<int>(nPacketBytes));
            benchmark::DoNotOptimize(samples.data());
        }
        benchmark::ClobberMemory();
        g726_free(pState);
    }
    ReportSamples(state);
}

// ---------------------------------------------------------------------------
// G.711 and PCM

void BM_G711_Ours(benchmark::State& state)
{
    const unsigned nSubtype = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t> coded = Encoded(3, nSubtype);
    NmGenericAudio::CmUMCWrappedG711Decoder codec;
    UMC::AudioCodecParams params;
    NmGenericAudio::MakeG711StreamInfo(3, nSubtype, 1, 8000, 16, params.infoIn);
    DecodeThroughCodec(state, codec, params, coded, PACKET_SAMPLES);
}

void BM_G711_Spandsp(benchmark::State& state)
{
    const unsigned nSubtype = static_cast<unsigned>(state.range(0));
    const std::vector<uint8_t> coded = Encoded(3, nSubtype);
    std::vector<int16_t> samples(PACKET_SAMPLES);
    // Subtype 1 is mu-law and the other one registered, 2, is A-law. G.711 decodes each byte by
    // itself, so one state serves all iterations and nothing needs starting afresh.
    g711_state_t* pState = g711_init(nullptr, nSubtype == 1 ? G711_ULAW : G711_ALAW);
    for (auto _ : state)
    {
        for (size_t nPos = 0; nPos + PACKET_SAMPLES <= coded.size(); nPos += PACKET_SAMPLES)
        {
            g711_decode(pState, samples.data(), coded.data() + nPos, static_cast<int>(PACKET_SAMPLES));
            benchmark::DoNotOptimize(samples.data());
        }
        benchmark::ClobberMemory();
    }
    g711_free(pState);
    ReportSamples(state);
}

void BM_PCM_Ours(benchmark::State& state)
{
    const std::vector<uint8_t> coded = Encoded(1, 0);
    NmGenericAudio::CmUMCWrappedPCMAudioDecoder codec;
    UMC::AudioCodecParams params;
    NmGenericAudio::MakePCMStreamInfo(1, 0, 1, 8000, 16, params.infoIn);
    // Linear PCM has 2 bytes a sample, so 40 ms are 640 bytes.
    DecodeThroughCodec(state, codec, params, coded, PACKET_SAMPLES * 2);
}

// The argument is the bits of a code word, 2 to 5, for 16, 24, 32 and 40 kbit/s. Both halves of a
// pair need the same range, because the argument is part of the name by which the ratios find the
// peer.
BENCHMARK(BM_G726Primitive_Ours)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G726Primitive_Spandsp)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G726Codec_Ours)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G726Codec_Spandsp)->DenseRange(2, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G711_Ours)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G711_Spandsp)->DenseRange(1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PCM_Ours)->Unit(benchmark::kMillisecond);

// The console output, then ours / spandsp for every pair measured.
class CmRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            // With repetitions, the median stands for the benchmark.
            const bool bAggregate = run.run_type == Run::RT_Aggregate;
            // Failed runs and the other aggregates, such as mean and standard deviation, are
            // skipped. Without repetitions there is no aggregate, and the single run counts.
            if (!run.error_message.empty() || (bAggregate && run.aggregate_name != "median"))
                continue;
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.run_name.str()] = it->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nours / spandsp, samples per second:\n");
        for (const auto& entry : m_rates)
        {
            const std::string& sName = entry.first;
            const size_t nAt = sName.find("_Ours");
            if (nAt == std::string::npos)
                continue;
            // The 5 skipped characters are the length of "_Ours", and what follows is kept:
            // "BM_G711_Ours/1" looks for "BM_G711_Spandsp/1". A benchmark without a measured peer,
            // such as the PCM one or one filtered out on the command line, prints no ratio.
            const std::string sPeer = sName.substr(0, nAt) + "_Spandsp" + sName.substr(nAt + 5);
            auto peer = m_rates.find(sPeer);
            if (peer != m_rates.end() && peer->second > 0.0)
                std::printf("  %-28s %6.2fx  (%.1f vs %.1f Msamples/s)\n", sName.c_str(), entry.second / peer->second,
                            entry.second / 1e6, peer->second / 1e6);
        }
    }

private:
    // Gathered over all calls of ReportRuns, since the halves of a pair may be reported in
    // separate calls. The key is the run name without an aggregate's suffix, so a median replaces
    // a single run stored under the same name.
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv)
{
    // By default five repetitions in random order, so that a change of the
    // processor's clock during the run falls on both sides of a pair.
    std::vector<char*> args(argv, argv + argc);
    // Writable arrays, because argv is made of non-const char pointers, and static, so that they
    // last as long as the program.
    static char s_szRepetitions[] = "--benchmark_repetitions=5";
    static char s_szInterleave[] = "--benchmark_enable_random_interleaving=true";
    static char s_szAggregates[] = "--benchmark_report_aggregates_only=true";
    // Any argument at all, even a filter, turns these defaults off; the caller then has to ask for
    // repetitions himself.
    if (argc == 1)
    {
        args.push_back(s_szRepetitions);
        args.push_back(s_szInterleave);
        args.push_back(s_szAggregates);
    }
    argc = static_cast<int>(args.size());
    argv = args.data();
    // Takes the options it knows out of argv and lowers argc. What remains is unknown to the
    // library, and the program ends with 1 before measuring anything.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    CmRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
