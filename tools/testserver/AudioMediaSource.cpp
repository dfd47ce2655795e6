#include "tools/testserver/AudioMediaSource.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "audio/Codecs.h"
#include "audio/Encoders.h"
#include "audio/PacketWriter.h"
#include "audio/kit/G711.h"
#include "audio/kit/G726.h"

using NmGenericByteData::CmAudioPacketFormat;
using NmGenericByteData::CmAudioPacketWriter;
using NmThread::CmAutoLock;

namespace NmTestServer
{

namespace
{

// A live stream that falls this far behind its caller starts again.
const int64_t LIVE_RESTART_LAG_MS = 1000;
// Times up to the year 2286, so that a time in ms times any sample rate
// stays within 64 bits.
const int64_t MAX_TIME_MS = 10000000000000LL;

int64_t FloorDiv(int64_t a, int64_t b)
{
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

int64_t CeilDiv(int64_t a, int64_t b)
{
    return -FloorDiv(-a, b);
}

bool ParseInteger(const std::string& sText, int64_t llMin, int64_t llMax, int64_t& llValue)
{
    if (sText.empty())
        return false;
    size_t nUsed = 0;
    long long llParsed = 0;
    try
    {
        llParsed = std::stoll(sText, &nUsed, 10);
    }
    catch (...)
    {
        return false;
    }
    if (nUsed != sText.size() || llParsed < llMin || llParsed > llMax)
        return false;
    llValue = llParsed;
    return true;
}

// ---------------------------------------------------------------------------
// The built-in signal: syllables of a quarter second, each a voiced sound (a
// fundamental between 100 and 220 Hz with harmonics and one emphasised
// formant, under a raised-cosine envelope) followed by a short pause; some
// syllables are silent, some end in a soft hiss. Integer arithmetic only, so
// that every build produces the same samples.

uint32_t Mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x);
}

// sin(2π × phase / 2^32) in Q15, from a quarter-wave polynomial
// (u(π/2) − u³·0.6459640 + u⁵·0.0796926, error about 1e-4).
int32_t SineQ15(uint32_t nPhase)
{
    const uint32_t nQuadrant = nPhase >> 30;
    int64_t u = (nPhase >> 14) & 0xFFFF;  // position in the quadrant, Q16
    if (nQuadrant & 1)
        u = 0x10000 - u;
    const int64_t u2 = (u * u) >> 16;
    int64_t r = 5223;               // 0.0796926 in Q16
    r = 42334 - ((r * u2) >> 16);   // 0.6459640
    r = 102944 - ((r * u2) >> 16);  // 1.5707963
    r = (r * u) >> 16;              // Q16
    int32_t s = static_cast<int32_t>(std::min<int64_t>(r >> 1, 32767));
    return (nQuadrant & 2) ? -s : s;
}

int16_t SpeechSample(int64_t llIndex, unsigned nChannel, unsigned nRate)
{
    const int64_t llSyllable = std::max<int64_t>(nRate / 4, 1);
    const int64_t s = FloorDiv(llIndex, llSyllable);
    const int64_t pos = llIndex - s * llSyllable;
    const uint32_t h =
        Mix(static_cast<uint64_t>(s) * 0x9E3779B97F4A7C15ull + nChannel * 0x632BE59BD9B4E019ull + 0x2545F491u);
    if (h % 5 == 0)
        return 0;  // a pause between words

    const int64_t llVoiced = llSyllable * 7 / 10;
    int64_t llValue = 0;
    if (pos < llVoiced)
    {
        const int64_t f0 = 100 + (h >> 8) % 121;
        const int64_t formant = 500 + (h >> 16) % 700;
        int64_t llSum = 0, llWeights = 0;
        for (int64_t k = 1; k <= 12 && k * f0 * 2 < nRate; ++k)
        {
            int64_t w = 1200 / k;
            if (std::abs(k * f0 - formant) < 200)
                w *= 3;
            const uint32_t nPhase = static_cast<uint32_t>((static_cast<uint64_t>(k * f0 * pos) << 32) / nRate);
            llSum += w * SineQ15(nPhase);
            llWeights += w;
        }
        // Envelope sin²(π pos / voiced) = (1 − cos(2π pos / voiced)) / 2.
        const uint32_t nEnvPhase = static_cast<uint32_t>((static_cast<uint64_t>(pos) << 32) / llVoiced);
        const int64_t llEnvelope = (32768 - SineQ15(nEnvPhase + 0x40000000u)) / 2;  // Q15
        if (llWeights > 0)
            llValue = (llSum / llWeights) * llEnvelope / 32768 * 12000 / 32768;
    }
    else if (h % 3 == 0)
    {
        const uint32_t nHash = Mix(static_cast<uint64_t>(llIndex) ^ (uint64_t(nChannel) << 56));
        const int64_t llNoise = static_cast<int64_t>(nHash & 0xFFFF) - 32768;
        const int64_t llTail = llSyllable - llVoiced;
        const int64_t llFade = (llSyllable - pos) * 1024 / std::max<int64_t>(llTail, 1);  // 1024 .. 0
        llValue = llNoise * 1500 / 32768 * llFade / 1024;
    }
    return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, llValue)));
}

// ---------------------------------------------------------------------------
// Signal files.

uint32_t Le32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
unsigned Le16(const unsigned char* p)
{
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

struct CmPcmFile
{
    std::vector<int16_t> samples;  // interleaved
    unsigned nChannels = 0;
    unsigned nSampleRate = 0;  // 0 for raw PCM
};

bool ReadPcmFile(const std::string& sPath, unsigned nRawChannels, CmPcmFile& file, std::string& sError)
{
    std::ifstream in(sPath, std::ios::binary);
    if (!in)
    {
        sError = "cannot open the signal file " + sPath;
        return false;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* pData = bytes.data();
    size_t nDataSize = bytes.size();
    file.nChannels = nRawChannels;
    file.nSampleRate = 0;

    if (bytes.size() >= 12 && std::memcmp(pData, "RIFF", 4) == 0 && std::memcmp(pData + 8, "WAVE", 4) == 0)
    {
        bool bFormat = false, bData = false;
        size_t at = 12;
        while (at + 8 <= bytes.size() && !bData)
        {
            const uint32_t nChunk = Le32(pData + at + 4);
            const size_t nBody = at + 8;
            if (nChunk > bytes.size() - nBody)
            {
                sError = "damaged WAV file " + sPath;
                return false;
            }
            if (std::memcmp(pData + at, "fmt ", 4) == 0 && nChunk >= 16)
            {
                const unsigned nFormat = Le16(pData + nBody);
                const unsigned nBits = Le16(pData + nBody + 14);
                if (nFormat != 1 || nBits != 16)
                {
                    sError = "only 16-bit linear PCM WAV files are supported";
                    return false;
                }
                file.nChannels = Le16(pData + nBody + 2);
                file.nSampleRate = Le32(pData + nBody + 4);
                bFormat = true;
            }
            else if (std::memcmp(pData + at, "data", 4) == 0)
            {
                pData = pData + nBody;
                nDataSize = nChunk;
                bData = true;
            }
            at = nBody + nChunk + (nChunk & 1);
        }
        if (!bFormat || !bData || file.nChannels == 0 || file.nSampleRate == 0)
        {
            sError = "WAV file without a usable format or data: " + sPath;
            return false;
        }
    }
    const size_t nFrameBytes = size_t(2) * file.nChannels;
    const size_t nFrames = nFrameBytes == 0 ? 0 : nDataSize / nFrameBytes;
    if (nFrames == 0)
    {
        sError = "the signal file holds no samples: " + sPath;
        return false;
    }
    file.samples.resize(nFrames * file.nChannels);
    for (size_t i = 0; i < file.samples.size(); ++i)
        file.samples[i] = static_cast<int16_t>(Le16(pData + 2 * i));
    return true;
}

// ---------------------------------------------------------------------------
// Coding: the codec family of a source, and a coder that turns signal
// samples into packet payloads with the product's encoders, keeping the G.726
// state between the packets of one stream.

enum CmCodingFamily
{
    CODING_PCM,
    CODING_G711,
    CODING_G726
};

struct CmAudioCodingFormat
{
    unsigned nCodecId = 0;
    unsigned nSubtype = 0;
    CmCodingFamily family = CODING_PCM;
    bool bALaw = false;      // G.711
    unsigned nCodeBits = 0;  // G.726: bits per code word
    bool bMsbFirst = false;  // G.726: code words packed most significant bits first
    unsigned nChannels = 1;
    unsigned nSampleRate = 8000;
    unsigned nSampleGranule = 1;  // a packet holds whole multiples of this many samples
};

// The codec families' own rules decide which formats a source may serve.
bool MakeAudioCodingFormat(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nRate,
                           CmAudioCodingFormat& coding, std::string& sError)
{
    coding = CmAudioCodingFormat();
    coding.nCodecId = nCodecId;
    coding.nSubtype = nSubtype;
    coding.nChannels = nChannels;
    coding.nSampleRate = nRate;
    UMC::AudioStreamInfo info;
    if (NmGenericAudio::MakePCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, 16, info))
    {
        coding.family = CODING_PCM;
    }
    else if (NmGenericAudio::MakeG711StreamInfo(nCodecId, nSubtype, nChannels, nRate, 16, info))
    {
        coding.family = CODING_G711;
        coding.bALaw = nSubtype == NmGenericAudio::G711_SUBTYPE_ALAW;
    }
    else if (NmGenericAudio::MakeADPCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, 16, info, &coding.nCodeBits))
    {
        coding.family = CODING_G726;
        coding.bMsbFirst = (nSubtype & NmGenericAudio::ADPCM_SUBTYPE_MSB_FIRST) != 0;
        coding.nSampleGranule = 8;
    }
    else
    {
        sError = "codec " + std::to_string(nCodecId) + " subtype " + std::to_string(nSubtype) + " with " +
                 std::to_string(nChannels) + " channel(s) at " + std::to_string(nRate) +
                 " Hz is not a format the player decodes";
        return false;
    }
    return true;
}

class CmAudioSignalCoder
{
public:
    explicit CmAudioSignalCoder(const CmAudioCodingFormat& coding)
        : m_coding(coding)
    {
        std::string sError;
        m_encoder = NmGenericAudio::CreateAudioEncoder(coding.nCodecId, coding.nSubtype, coding.nChannels,
                                                       coding.nSampleRate, sError);
        if (coding.family == CODING_G726)
            UMC::G726Init(&m_decoder, static_cast<int>(coding.nCodeBits) * 8000);
    }

    bool IsValid() const { return m_encoder != nullptr; }
    // Whether packets depend on the ones before them.
    bool HasState() const { return m_coding.family == CODING_G726; }

    // The payload for interleaved samples; a packet always holds whole groups
    // of G.726 code words, so the encoder keeps nothing back.
    void Encode(const std::vector<int16_t>& pcm, std::vector<unsigned char>& coded)
    {
        coded.clear();
        if (m_encoder)
            m_encoder->Encode(pcm.data(), pcm.size(), coded);
    }

    // What a correct decoder makes of the payload for the samples.
    void EncodeAndDecode(const std::vector<int16_t>& pcm, std::vector<int16_t>& decoded)
    {
        std::vector<unsigned char> coded;
        Encode(pcm, coded);
        decoded.assign(pcm.size(), 0);
        switch (m_coding.family)
        {
            case CODING_PCM:
                for (size_t i = 0; i < decoded.size() && 2 * i + 1 < coded.size(); ++i)
                    decoded[i] = static_cast<int16_t>(coded[2 * i] | (coded[2 * i + 1] << 8));
                break;
            case CODING_G711:
                if (m_coding.bALaw)
                    UMC::G711ExpandALaw(coded.data(), decoded.data(), std::min(coded.size(), decoded.size()));
                else
                    UMC::G711ExpandMuLaw(coded.data(), decoded.data(), std::min(coded.size(), decoded.size()));
                break;
            case CODING_G726: {
                const size_t nGroups = std::min(coded.size() / m_coding.nCodeBits, decoded.size() / 8);
                std::vector<uint8_t> codes(nGroups * 8);
                NmGenericAudio::UnpackCodeWords(coded.data(), nGroups, m_coding.nCodeBits, m_coding.bMsbFirst,
                                                codes.data());
                UMC::G726Decode(&m_decoder, codes.data(), decoded.data(), codes.size());
                break;
            }
        }
    }

private:
    const CmAudioCodingFormat m_coding;
    std::unique_ptr<NmGenericAudio::ImAudioEncoder> m_encoder;
    UMC::G726State m_decoder{};
};

std::unique_ptr<CmAudioSignalCoder> CreateAudioSignalCoder(const CmAudioCodingFormat& coding)
{
    return std::make_unique<CmAudioSignalCoder>(coding);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options

bool ParseAudioSourceOptions(const std::vector<std::string>& args, CmAudioSourceOptions& options,
                             std::vector<std::string>& rest, std::string& sError)
{
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& sName = args[i];
        auto value = [&](std::string& sValue) {
            if (i + 1 >= args.size())
            {
                sError = sName + " needs a value";
                return false;
            }
            sValue = args[++i];
            return true;
        };
        auto number = [&](int64_t llMin, int64_t llMax, int64_t& llValue) {
            std::string sValue;
            if (!value(sValue))
                return false;
            if (!ParseInteger(sValue, llMin, llMax, llValue))
            {
                sError = "bad value for " + sName + ": " + sValue;
                return false;
            }
            return true;
        };
        int64_t n = 0;
        if (sName == "--codec")
        {
            if (!number(0, 0xFFFF, n))
                return false;
            options.nCodecId = static_cast<unsigned>(n);
        }
        else if (sName == "--subtype")
        {
            if (!number(0, 0xFFFF, n))
                return false;
            options.nCodecSubtype = static_cast<unsigned>(n);
        }
        else if (sName == "--channels")
        {
            if (!number(1, 255, n))
                return false;
            options.nChannels = static_cast<unsigned>(n);
        }
        else if (sName == "--rate")
        {
            if (!number(1, 384000, n))
                return false;
            options.nSampleRate = static_cast<unsigned>(n);
        }
        else if (sName == "--packet-ms")
        {
            if (!number(1, 10000, n))
                return false;
            options.nPacketMs = static_cast<unsigned>(n);
        }
        else if (sName == "--signal")
        {
            if (!value(options.sSignal))
                return false;
        }
        else if (sName == "--recording-start")
        {
            if (!number(1, MAX_TIME_MS, n))
                return false;
            options.llRecordingStartMs = n;
        }
        else if (sName == "--recording-length")
        {
            if (!number(1, MAX_TIME_MS, n))
                return false;
            options.llRecordingLengthMs = n;
        }
        else if (sName == "--hole")
        {
            std::string sValue;
            if (!value(sValue))
                return false;
            const size_t nColon = sValue.find(':');
            int64_t llStart = 0, llLength = 0;
            if (nColon == std::string::npos || !ParseInteger(sValue.substr(0, nColon), 0, MAX_TIME_MS, llStart) ||
                !ParseInteger(sValue.substr(nColon + 1), 1, MAX_TIME_MS, llLength))
            {
                sError = "bad value for --hole (START:LENGTH in ms): " + sValue;
                return false;
            }
            options.holes.emplace_back(llStart, llLength);
        }
        else if (sName == "--container")
        {
            options.bContainer = true;
        }
        else
        {
            rest.push_back(sName);
        }
    }
    return true;
}

std::string GetAudioSourceOptionsUsage()
{
    return "  --codec ID             1 PCM, 2 G.711, 3 G.711 mono 8 kHz, 4 G.721, 7 G.723, 9 G.726 (3)\n"
           "  --subtype N            G.711: 1 mu-law, 2 A-law; G.726 family: rate selector, +32768 for\n"
           "                         most-significant-first packing (1)\n"
           "  --channels C           channels (the file's, else 1)\n"
           "  --rate HZ              sample rate (the file's, else 8000)\n"
           "  --packet-ms MS         audio per packet (40)\n"
           "  --signal speech|FILE   built-in speech-like signal, or a WAV or raw 16-bit PCM file (speech)\n"
           "  --container            send every packet inside a packet container\n"
           "  --recording-start MS   start of the recording, ms since 1970 (1700000000000)\n"
           "  --recording-length MS  length of the recording (60000)\n"
           "  --hole START:LEN       no recording from START ms after the recording start for LEN ms;\n"
           "                         may be given more than once\n";
}

// ---------------------------------------------------------------------------
// The source

struct CmAudioMediaSource::CmState
{
    CmAudioSourceOptions options;  // channels and rate resolved
    CmAudioCodingFormat coding;
    unsigned nSamplesPerPacket = 0;  // per channel
    int64_t llSignalOrigin = 0;      // absolute sample index where the signal starts
    CmPcmFile file;
    bool bFile = false;

    struct CmTimeline
    {
        std::vector<CmRecordedInterval> intervals;
        std::vector<int64_t> frameCounts;
        std::vector<int64_t> firstSequence;  // sequence number of each interval's first frame
    };
    CmTimeline recording;

    // The coder of each recorded interval, left after the last frame coded.
    struct CmCoderCursor
    {
        std::unique_ptr<CmAudioSignalCoder> coder;
        int64_t llNextFrame = 0;
    };
    std::vector<CmCoderCursor> recordingCoders;

    // Live: one interval per stream started.
    CmTimeline live;
    std::unique_ptr<CmAudioSignalCoder> liveCoder;
    int64_t llLiveNextMs = 0;
    int64_t llLivePrevMs = 0;

    int16_t Signal(int64_t llIndex, unsigned nChannel) const
    {
        const int64_t m = llIndex - llSignalOrigin;
        if (!bFile)
            return SpeechSample(m, nChannel, options.nSampleRate);
        const int64_t llFrames = static_cast<int64_t>(file.samples.size() / file.nChannels);
        const int64_t f = ((m % llFrames) + llFrames) % llFrames;
        return file.samples[static_cast<size_t>(f) * file.nChannels + nChannel % file.nChannels];
    }

    int64_t FirstSampleOf(int64_t llTimeMs) const { return FloorDiv(llTimeMs * options.nSampleRate, 1000); }

    // Samples per channel recorded in an interval; the G.726 family codes
    // whole groups of eight samples only.
    int64_t SamplesIn(const CmRecordedInterval& interval) const
    {
        int64_t n = FirstSampleOf(interval.llEndMs) - FirstSampleOf(interval.llStartMs);
        return n - n % coding.nSampleGranule;
    }

    int64_t SamplesOfFrame(const CmRecordedInterval& interval, int64_t k) const
    {
        return std::min<int64_t>(nSamplesPerPacket, SamplesIn(interval) - k * nSamplesPerPacket);
    }

    int64_t DurationMs(int64_t llSamples) const { return CeilDiv(llSamples * 1000, options.nSampleRate); }

    void AddInterval(CmTimeline& timeline, const CmRecordedInterval& interval) const
    {
        const int64_t llFrames = CeilDiv(SamplesIn(interval), nSamplesPerPacket);
        if (llFrames <= 0)
            return;
        int64_t llSequence = 0;
        if (!timeline.intervals.empty())
        {
            // One number skipped between streams, so that a client restarts its decoder.
            llSequence = timeline.firstSequence.back() + timeline.frameCounts.back() + 1;
        }
        timeline.intervals.push_back(interval);
        timeline.frameCounts.push_back(llFrames);
        timeline.firstSequence.push_back(llSequence);
    }

    // Interleaved signal samples of frame k of an interval.
    std::vector<int16_t> FrameSignal(const CmRecordedInterval& interval, int64_t k) const
    {
        const int64_t llCount = SamplesOfFrame(interval, k);
        const int64_t llFirst = FirstSampleOf(interval.llStartMs) + k * nSamplesPerPacket;
        std::vector<int16_t> pcm(static_cast<size_t>(llCount) * options.nChannels);
        for (int64_t i = 0; i < llCount; ++i)
            for (unsigned c = 0; c < options.nChannels; ++c)
                pcm[static_cast<size_t>(i) * options.nChannels + c] = Signal(llFirst + i, c);
        return pcm;
    }

    void FillFrame(const CmTimeline& timeline, size_t j, int64_t k, const std::vector<unsigned char>& coded,
                   CmMediaFrame& frame) const
    {
        const CmRecordedInterval& interval = timeline.intervals[j];
        const int64_t llSamples = SamplesOfFrame(interval, k);
        CmAudioPacketFormat format;
        format.nCodecId = static_cast<unsigned short>(options.nCodecId);
        format.nCodecSubtype = static_cast<unsigned short>(options.nCodecSubtype);
        format.nChannels = static_cast<unsigned char>(options.nChannels);
        format.nBitsPerSample = 16;
        format.nSampleRate = options.nSampleRate;
        const uint16_t nSequence = static_cast<uint16_t>(timeline.firstSequence[j] + k);
        CmAudioPacketWriter writer(format, options.bContainer, nSequence);
        frame.payload = writer.Write(coded.data(), coded.size(), static_cast<uint32_t>(llSamples));
        frame.llTimeMs = interval.llStartMs + k * options.nPacketMs;
        frame.llDurationMs = DurationMs(llSamples);

        const size_t nIntervals = timeline.intervals.size();
        if (k > 0)
            frame.llPrevMs = frame.llTimeMs - options.nPacketMs;
        else if (j > 0)
            frame.llPrevMs =
                timeline.intervals[j - 1].llStartMs + (timeline.frameCounts[j - 1] - 1) * options.nPacketMs;
        else
            frame.llPrevMs = 0;
        if (k + 1 < timeline.frameCounts[j])
            frame.llNextMs = frame.llTimeMs + options.nPacketMs;
        else if (j + 1 < nIntervals)
            frame.llNextMs = timeline.intervals[j + 1].llStartMs;
        else
            frame.llNextMs = 0;
    }

    // Decoded samples of the frames of a timeline for [from, to).
    void Reference(const CmTimeline& timeline, int64_t llFromMs, int64_t llToMs, std::vector<int16_t>& out) const
    {
        const unsigned nChannels = options.nChannels;
        const int64_t llFirst = FirstSampleOf(llFromMs);
        const int64_t llEnd = FirstSampleOf(llToMs);
        out.assign(static_cast<size_t>(llEnd - llFirst) * nChannels, 0);
        for (size_t j = 0; j < timeline.intervals.size(); ++j)
        {
            const CmRecordedInterval& interval = timeline.intervals[j];
            const int64_t llBase = FirstSampleOf(interval.llStartMs);
            const int64_t llStop = llBase + SamplesIn(interval);
            if (llStop <= llFirst || llBase >= llEnd)
                continue;
            // The stream is decoded from its start, as a client's decoder would run.
            std::unique_ptr<CmAudioSignalCoder> coder = CreateAudioSignalCoder(coding);
            for (int64_t k = 0; k < timeline.frameCounts[j]; ++k)
            {
                const int64_t llFrameBase = llBase + k * nSamplesPerPacket;
                if (llFrameBase >= llEnd)
                    break;
                std::vector<int16_t> decoded;
                coder->EncodeAndDecode(FrameSignal(interval, k), decoded);
                for (size_t i = 0; i < decoded.size() / nChannels; ++i)
                {
                    const int64_t n = llFrameBase + static_cast<int64_t>(i);
                    if (n < llFirst || n >= llEnd)
                        continue;
                    std::copy_n(decoded.begin() + i * nChannels, nChannels,
                                out.begin() + static_cast<size_t>(n - llFirst) * nChannels);
                }
            }
        }
    }
};

CmAudioMediaSource::CmAudioMediaSource(std::unique_ptr<CmState> state)
    : m_state(std::move(state))
{
}

CmAudioMediaSource::~CmAudioMediaSource() = default;

std::string CmAudioMediaSource::GetGuid() const
{
    CmAutoLock guard(m_lock);
    return m_state->options.sGuid;
}

std::string CmAudioMediaSource::GetDisplayName() const
{
    CmAutoLock guard(m_lock);
    return m_state->options.sDisplayName;
}

unsigned CmAudioMediaSource::GetCodecId() const
{
    return m_state->options.nCodecId;
}
unsigned CmAudioMediaSource::GetCodecSubtype() const
{
    return m_state->options.nCodecSubtype;
}
unsigned CmAudioMediaSource::GetChannels() const
{
    return m_state->options.nChannels;
}
unsigned CmAudioMediaSource::GetSampleRate() const
{
    return m_state->options.nSampleRate;
}
unsigned CmAudioMediaSource::GetPacketMs() const
{
    return m_state->options.nPacketMs;
}

int16_t CmAudioMediaSource::GetSignalSample(int64_t llSampleIndex, unsigned nChannel) const
{
    return m_state->Signal(llSampleIndex, nChannel);
}

bool CmAudioMediaSource::NextLiveFrame(int64_t llNowMs, CmMediaFrame& frame)
{
    CmAutoLock guard(m_lock);
    CmState& s = *m_state;
    const int64_t llPacket = s.options.nPacketMs;
    if (s.live.intervals.empty() || s.llLiveNextMs < llNowMs - LIVE_RESTART_LAG_MS)
    {
        // A new stream: its interval grows by one packet with every frame.
        s.AddInterval(s.live, CmRecordedInterval{llNowMs, llNowMs + llPacket});
        s.live.frameCounts.back() = 0;
        s.liveCoder = CreateAudioSignalCoder(s.coding);
        s.llLiveNextMs = llNowMs;
        s.llLivePrevMs = 0;
    }
    const size_t j = s.live.intervals.size() - 1;
    CmRecordedInterval& interval = s.live.intervals[j];
    const int64_t k = s.live.frameCounts[j];
    interval.llEndMs = interval.llStartMs + (k + 1) * llPacket;
    s.live.frameCounts[j] = k + 1;

    std::vector<unsigned char> coded;
    s.liveCoder->Encode(s.FrameSignal(interval, k), coded);
    s.FillFrame(s.live, j, k, coded, frame);
    frame.llPrevMs = s.llLivePrevMs;
    frame.llNextMs = frame.llTimeMs + llPacket;
    s.llLivePrevMs = frame.llTimeMs;
    s.llLiveNextMs = frame.llTimeMs + llPacket;
    return true;
}

bool CmAudioMediaSource::FindRecordedFrame(int64_t llTimeMs, CmMediaFrame& frame)
{
    CmAutoLock guard(m_lock);
    CmState& s = *m_state;
    const auto& intervals = s.recording.intervals;
    for (size_t j = 0; j < intervals.size(); ++j)
    {
        const CmRecordedInterval& interval = intervals[j];
        const int64_t llFrames = s.recording.frameCounts[j];
        const int64_t llLastStart = interval.llStartMs + (llFrames - 1) * s.options.nPacketMs;
        const int64_t llEnd = llLastStart + s.DurationMs(s.SamplesOfFrame(interval, llFrames - 1));
        if (llTimeMs >= llEnd)
            continue;
        const int64_t k = llTimeMs < interval.llStartMs ? 0 : (llTimeMs - interval.llStartMs) / s.options.nPacketMs;

        // Frames of one interval continue one coder state; a request behind the
        // coder's position codes the interval again from its start.
        CmState::CmCoderCursor& cursor = s.recordingCoders[j];
        if (!cursor.coder || (cursor.coder->HasState() && cursor.llNextFrame > k))
        {
            cursor.coder = CreateAudioSignalCoder(s.coding);
            cursor.llNextFrame = 0;
        }
        std::vector<unsigned char> coded;
        if (cursor.coder->HasState())
        {
            for (; cursor.llNextFrame < k; ++cursor.llNextFrame)
                cursor.coder->Encode(s.FrameSignal(interval, cursor.llNextFrame), coded);
        }
        cursor.coder->Encode(s.FrameSignal(interval, k), coded);
        cursor.llNextFrame = k + 1;
        s.FillFrame(s.recording, j, k, coded, frame);
        return true;
    }
    return false;
}

std::vector<CmRecordedInterval> CmAudioMediaSource::GetRecordedIntervals() const
{
    CmAutoLock guard(m_lock);
    return m_state->recording.intervals;
}

bool CmAudioMediaSource::GetReferencePcm(int64_t llFromMs, int64_t llToMs, std::vector<int16_t>& samples) const
{
    CmAutoLock guard(m_lock);
    if (llToMs <= llFromMs)
        return false;
    m_state->Reference(m_state->recording, llFromMs, llToMs, samples);
    return true;
}

bool CmAudioMediaSource::GetLiveReferencePcm(int64_t llFromMs, int64_t llToMs, std::vector<int16_t>& samples) const
{
    CmAutoLock guard(m_lock);
    if (llToMs <= llFromMs)
        return false;
    m_state->Reference(m_state->live, llFromMs, llToMs, samples);
    return true;
}

std::unique_ptr<CmAudioMediaSource> CreateAudioMediaSource(const CmAudioSourceOptions& options, std::string& sError)
{
    auto state = std::make_unique<CmAudioMediaSource::CmState>();
    CmAudioSourceOptions& o = state->options;
    o = options;

    if (o.sSignal != "speech")
    {
        if (!ReadPcmFile(o.sSignal, o.nChannels == 0 ? 1 : o.nChannels, state->file, sError))
            return nullptr;
        state->bFile = true;
        if (o.nChannels == 0)
            o.nChannels = state->file.nChannels;
        if (o.nSampleRate == 0)
            o.nSampleRate = state->file.nSampleRate;
        if (state->file.nSampleRate != 0 && o.nSampleRate != state->file.nSampleRate)
        {
            sError = "the signal file's sample rate is " + std::to_string(state->file.nSampleRate) + " Hz";
            return nullptr;
        }
    }
    if (o.nChannels == 0)
        o.nChannels = 1;
    if (o.nSampleRate == 0)
        o.nSampleRate = 8000;

    if (!MakeAudioCodingFormat(o.nCodecId, o.nCodecSubtype, o.nChannels, o.nSampleRate, state->coding, sError))
        return nullptr;
    if (!CreateAudioSignalCoder(state->coding)->IsValid())
    {
        sError = "no encoder for codec " + std::to_string(o.nCodecId);
        return nullptr;
    }
    if (o.nSampleRate < 1000 || o.nSampleRate > 384000 || o.nChannels > 255)
    {
        sError = "the sample rate must be 1000 to 384000 Hz, the channels 1 to 255";
        return nullptr;
    }
    if (o.nPacketMs == 0 || (uint64_t(o.nSampleRate) * o.nPacketMs) % 1000 != 0)
    {
        sError = "a packet of " + std::to_string(o.nPacketMs) + " ms is no whole number of samples at " +
                 std::to_string(o.nSampleRate) + " Hz";
        return nullptr;
    }
    state->nSamplesPerPacket = static_cast<unsigned>(uint64_t(o.nSampleRate) * o.nPacketMs / 1000);
    if (state->nSamplesPerPacket % state->coding.nSampleGranule != 0)
    {
        sError = "a packet must hold whole groups of " + std::to_string(state->coding.nSampleGranule) + " samples";
        return nullptr;
    }
    if (o.llRecordingStartMs < 1 || o.llRecordingLengthMs < 1 ||
        o.llRecordingStartMs > MAX_TIME_MS - o.llRecordingLengthMs)
    {
        sError = "the recording must start after 1970 and have a length";
        return nullptr;
    }
    state->llSignalOrigin = state->FirstSampleOf(o.llRecordingStartMs);

    // The recording minus its holes.
    std::vector<CmRecordedInterval> recorded{{o.llRecordingStartMs, o.llRecordingStartMs + o.llRecordingLengthMs}};
    for (const auto& hole : o.holes)
    {
        if (hole.first < 0 || hole.second < 1)
        {
            sError = "a hole needs a start offset of 0 or more and a length";
            return nullptr;
        }
        const int64_t a = o.llRecordingStartMs + std::min(hole.first, o.llRecordingLengthMs);
        const int64_t b = a + std::min(hole.second, MAX_TIME_MS - a);
        std::vector<CmRecordedInterval> next;
        for (const CmRecordedInterval& r : recorded)
        {
            if (b <= r.llStartMs || a >= r.llEndMs)
            {
                next.push_back(r);
                continue;
            }
            if (r.llStartMs < a)
                next.push_back({r.llStartMs, a});
            if (b < r.llEndMs)
                next.push_back({b, r.llEndMs});
        }
        recorded.swap(next);
    }
    for (const CmRecordedInterval& r : recorded)
        state->AddInterval(state->recording, r);
    if (state->recording.intervals.empty())
    {
        sError = "the holes leave nothing recorded";
        return nullptr;
    }
    state->recordingCoders.resize(state->recording.intervals.size());
    return std::unique_ptr<CmAudioMediaSource>(new CmAudioMediaSource(std::move(state)));
}

}  // namespace NmTestServer
