/*
 * Checks a source of test audio from its options to the samples a client hears. Helpers create a
 * source, read a frame's payload back as an audio packet and lay the decoded samples out on a
 * timeline, which is compared sample for sample with the reference PCM that the source gives. The
 * tests that read a whole recording start at START_MS and follow llNextMs from frame to frame
 * until it is 0. Others cover rejected options and formats, holes, code words compared with stored
 * files, live frames and WAV input.
 */
#include "tools/testserver/AudioMediaSource.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/GenericAudioDecoder.h"

using namespace NmTestServer;
using NmGenericByteData::CmGenericAudioStreamDataPacket;
using NmGenericByteData::CmGenericByteData;

namespace
{

// A whole number of seconds, so that START_MS * rate / 1000 leaves no remainder, even at 22050 Hz.
const int64_t START_MS = 1700000000000LL;

typedef std::vector<unsigned char> Bytes;

// A file that can't be opened gives an empty result; the caller's size check then fails before any
// bytes are compared.
Bytes ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TempPath(const std::string& sName)
{
    const char* pDir = std::getenv("TMPDIR");
    if (pDir == nullptr)
        pDir = std::getenv("TEMP");
    return std::string(pDir != nullptr ? pDir : ".") + "/quorvel-" + sName;
}

// A failed creation is reported here with its message but still returns null, since ASSERT can't
// be used in a function that returns a value. Callers assert on the pointer before they use it.
std::unique_ptr<CmAudioMediaSource> Make(const CmAudioSourceOptions& options)
{
    std::string sError;
    std::unique_ptr<CmAudioMediaSource> source = CreateAudioMediaSource(options, sError);
    EXPECT_NE(nullptr, source) << sError;
    return source;
}

// Fields not set here keep their defaults; tests that leave nPacketMs alone count on packets of 40
// ms.
CmAudioSourceOptions Options(unsigned nCodec, unsigned nSubtype, unsigned nChannels = 1, unsigned nRate = 8000)
{
    CmAudioSourceOptions options;
    options.nCodecId = nCodec;
    options.nCodecSubtype = nSubtype;
    options.nChannels = nChannels;
    options.nSampleRate = nRate;
    options.llRecordingStartMs = START_MS;
    return options;
}

// The audio packet a frame carries, read back as a client reads it.
CmSharedPtr<CmGenericByteData> PacketOf(const CmMediaFrame& frame)
{
    CmGenericByteData received(frame.payload.data(), static_cast<unsigned>(frame.payload.size()));
    CmSharedPtr<CmGenericByteData> packet;
    EXPECT_TRUE(NmGenericByteData::MakeAudioPacket(&received, true, packet));
    return packet;
}

// The packet must not be null. One of another type throws std::bad_cast, which fails the test. The
// reference doesn't keep the packet alive, so the shared pointer has to last while it is used; a
// temporary lasts to the end of the full expression.
const CmGenericAudioStreamDataPacket& Audio(const CmSharedPtr<CmGenericByteData>& packet)
{
    return dynamic_cast<const CmGenericAudioStreamDataPacket&>(*packet);
}

// Decodes frames with the product's decoder into a timeline of samples that
// starts at llFromMs, the way the reference describes them.
class CmTimelineDecoder
{
public:
    // The timeline starts out as zeros, so a stretch that no frame covers reads as silence. Its
    // length counts the values of all channels: 900 ms of stereo at 22050 Hz are 19845 * 2 =
    // 39690.
    CmTimelineDecoder(const CmAudioMediaSource& source, int64_t llFromMs, int64_t llToMs)
        : m_source(source),
          m_llFirst(llFromMs * source.GetSampleRate() / 1000),
          m_samples(static_cast<size_t>((llToMs - llFromMs) * source.GetSampleRate() / 1000) * source.GetChannels())
    {
    }

    // One decoder takes all the frames of a timeline, so they have to be added in stream order. A
    // failed ASSERT leaves only this method: the caller's loop goes on, but the test is marked as
    // failed.
    void Add(const CmMediaFrame& frame)
    {
        bool bProduced = false;
        ASSERT_TRUE(m_decoder.DecodePacket(PacketOf(frame), true, bProduced));
        ASSERT_TRUE(bProduced);
        unsigned nBytes = 0, nSamples = 0;
        ASSERT_TRUE(m_decoder.ReadDecoded(nBytes, nSamples));
        std::vector<int16_t> pcm(nBytes / 2);
        ASSERT_TRUE(m_decoder.ReadDecodedPart(reinterpret_cast<unsigned char*>(pcm.data()), nBytes, nBytes, 0, nBytes,
                                              nSamples));
        // Position by the frame's time, not by what was added before, so gaps keep their length.
        // At 22050 Hz a frame 20 ms after the start lands at 441, which in stereo is index 882.
        const int64_t llAt = frame.llTimeMs * m_source.GetSampleRate() / 1000 - m_llFirst;
        for (size_t i = 0; i < pcm.size(); ++i)
        {
            const int64_t n = llAt * m_source.GetChannels() + static_cast<int64_t>(i);
            // A frame that reaches over either end of the timeline adds only the samples that fall
            // inside it.
            if (n >= 0 && n < static_cast<int64_t>(m_samples.size()))
                m_samples[static_cast<size_t>(n)] = pcm[i];
        }
    }

    const std::vector<int16_t>& Samples() const { return m_samples; }

private:
    // Held by reference: the source must outlive this object.
    const CmAudioMediaSource& m_source;
    // Index of the timeline's first sample, counted per channel from time 0.
    const int64_t m_llFirst;
    std::vector<int16_t> m_samples;
    NmGenericAudio::CmGenericAudioDecoder m_decoder;
};

}  // namespace

TEST(AudioSourceOptionsTest, ParsesItsOptionsAndLeavesTheRest)
{
    // --port with its value and --verbose are not audio options and must come back in rest, in
    // their order. --verbose right after --container also shows that --container takes no value.
    const std::vector<std::string> args = {"--port",
                                           "0",
                                           "--codec",
                                           "9",
                                           "--subtype",
                                           "32771",
                                           "--channels",
                                           "1",
                                           "--rate",
                                           "8000",
                                           "--packet-ms",
                                           "20",
                                           "--signal",
                                           "voice.wav",
                                           "--recording-start",
                                           "1000",
                                           "--recording-length",
                                           "5000",
                                           "--hole",
                                           "100:50",
                                           "--hole",
                                           "900:10",
                                           "--container",
                                           "--verbose"};
    CmAudioSourceOptions options;
    std::vector<std::string> rest;
    std::string sError;
    ASSERT_TRUE(ParseAudioSourceOptions(args, options, rest, sError)) << sError;
    EXPECT_EQ((std::vector<std::string>{"--port", "0", "--verbose"}), rest);
    EXPECT_EQ(9u, options.nCodecId);
    // The decimal 32771 is 32768 + 3, that is 0x8003.
    EXPECT_EQ(0x8003u, options.nCodecSubtype);
    EXPECT_EQ(1u, options.nChannels);
    EXPECT_EQ(8000u, options.nSampleRate);
    EXPECT_EQ(20u, options.nPacketMs);
    EXPECT_EQ("voice.wav", options.sSignal);
    EXPECT_EQ(1000, options.llRecordingStartMs);
    EXPECT_EQ(5000, options.llRecordingLengthMs);
    // --hole may be repeated; each one is a start and a length in milliseconds, kept in the order
    // given.
    EXPECT_EQ((std::vector<std::pair<int64_t, int64_t>>{{100, 50}, {900, 10}}), options.holes);
    EXPECT_TRUE(options.bContainer);
}

TEST(AudioSourceOptionsTest, RejectsBadValues)
{
    // Each row breaks one option: a missing value, text that isn't a number or goes on after it
    // (9x, 1e3), a zero, negative or too large number, or a hole with no length, a length of 0 or
    // a negative start.
    const std::vector<std::vector<std::string>> cases = {
        {"--codec"},
        {"--codec", "x"},
        {"--codec", "9x"},
        {"--rate", "0"},
        {"--channels", "256"},
        {"--packet-ms", "-3"},
        {"--hole", "5"},
        {"--hole", "5:0"},
        {"--hole", "-1:5"},
        {"--recording-start", "0"},
        {"--recording-length", "1e3"},
    };
    for (const auto& args : cases)
    {
        // Fresh for each row, so that a message left by an earlier row can't satisfy the check
        // below.
        CmAudioSourceOptions options;
        std::vector<std::string> rest;
        std::string sError;
        EXPECT_FALSE(ParseAudioSourceOptions(args, options, rest, sError)) << args[0];
        EXPECT_FALSE(sError.empty());
    }
}

TEST(AudioMediaSourceTest, AcceptsOnlyFormatsTheCodecCarries)
{
    // The rejected rows hold unknown codecs or subtypes, and channels or rates that the codec
    // doesn't take: 3/1 passes as mono at 8000 Hz but not as stereo or at 16000 Hz. In the last
    // row a packet would need 11025 * 30 / 1000 = 330.75 samples, which is not a whole number.
    struct Case
    {
        unsigned codec, subtype, channels, rate, packetMs;
        bool ok;
    } cases[] = {
        {1, 0, 2, 44100, 40, true},      {2, 2, 2, 16000, 40, true},     {3, 1, 1, 8000, 40, true},
        {4, 0, 1, 8000, 40, true},       {4, 0x8001, 1, 8000, 40, true}, {7, 2, 1, 8000, 40, true},
        {9, 0x8004, 1, 8000, 40, true},  {5, 1, 1, 8000, 40, false},     {2, 3, 1, 8000, 40, false},
        {3, 1, 2, 8000, 40, false},      {3, 1, 1, 16000, 40, false},    {4, 2, 1, 8000, 40, false},
        {4, 0x8000, 1, 8000, 40, false}, {7, 3, 1, 8000, 40, false},     {9, 5, 1, 8000, 40, false},
        {9, 1, 2, 8000, 40, false},      {9, 1, 1, 16000, 40, false},    {1, 0, 1, 11025, 30, false},
    };
    for (const Case& c : cases)
    {
        CmAudioSourceOptions options = Options(c.codec, c.subtype, c.channels, c.rate);
        options.nPacketMs = c.packetMs;
        std::string sError;
        const bool ok = CreateAudioMediaSource(options, sError) != nullptr;
        EXPECT_EQ(c.ok, ok) << c.codec << "/" << c.subtype << " " << c.channels << "x" << c.rate << ": " << sError;
        // A message comes with a failure and only then.
        EXPECT_EQ(c.ok, sError.empty());
    }

    CmAudioSourceOptions options = Options(3, 1);
    options.llRecordingLengthMs = 1000;
    // The holes overlap and the second runs past the end: 0 to 600 and 500 to 1200 together cover
    // the whole 1000 ms.
    options.holes = {{0, 600}, {500, 700}};  // nothing left
    std::string sError;
    EXPECT_EQ(nullptr, CreateAudioMediaSource(options, sError));
    // Set up anew, since the holes above would make the creation fail whatever the signal file is.
    options = Options(3, 1);
    options.sSignal = TempPath("does-not-exist.wav");
    EXPECT_EQ(nullptr, CreateAudioMediaSource(options, sError));
}

TEST(AudioMediaSourceTest, RecordedFramesFollowTheTimelineAcrossHoles)
{
    CmAudioSourceOptions options = Options(3, 1);
    options.llRecordingLengthMs = 1000;
    // The hole runs from 290 to 500 and leaves two intervals, 0 to 290 and 500 to 1000. Neither is
    // a multiple of 40 ms, so both end in a short frame.
    options.holes = {{290, 210}};
    options.bContainer = true;
    std::unique_ptr<CmAudioMediaSource> source = Make(options);
    ASSERT_NE(nullptr, source);
    const std::vector<CmRecordedInterval> intervals = source->GetRecordedIntervals();
    ASSERT_EQ(2u, intervals.size());
    EXPECT_EQ(START_MS + 290, intervals[0].llEndMs);
    EXPECT_EQ(START_MS + 500, intervals[1].llStartMs);

    // Times are relative to START_MS; -1 stands for no neighbour, which the frame reports as 0.
    // Seven full frames (0 to 6) fill 280 ms and the 10 ms rest is number 7. Number 8 is left out
    // for the hole, so the frame at 500 is 9, and twelve full frames later the one at 980 is 21.
    struct Case
    {
        int64_t lookup, time, duration, prev, next;
        unsigned short sequence;
    } cases[] = {
        {-500, 0, 40, -1, 40, 0},                                  // before the recording: its first frame
        {39, 0, 40, -1, 40, 0},      {285, 280, 10, 240, 500, 7},  // the short frame before the hole
        {290, 500, 40, 280, 540, 9},  // in the hole: the first frame after it; one number skipped
        {999, 980, 20, 940, -1, 21},  // 500 ms after the hole: 12.5 frames
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lookup);
        CmMediaFrame frame;
        ASSERT_TRUE(source->FindRecordedFrame(START_MS + c.lookup, frame));
        EXPECT_EQ(START_MS + c.time, frame.llTimeMs);
        EXPECT_EQ(c.duration, frame.llDurationMs);
        EXPECT_EQ(c.prev < 0 ? 0 : START_MS + c.prev, frame.llPrevMs);
        EXPECT_EQ(c.next < 0 ? 0 : START_MS + c.next, frame.llNextMs);
        ASSERT_GE(frame.payload.size(), 2u);
        EXPECT_EQ(0xFE, frame.payload[0]);  // inside a container
        EXPECT_EQ(0xF0, frame.payload[1]);
        CmSharedPtr<CmGenericByteData> packet = PacketOf(frame);
        ASSERT_FALSE(packet.IsNull());
        const CmGenericAudioStreamDataPacket& audio = Audio(packet);
        EXPECT_EQ(3, audio.GetCodecId());
        EXPECT_EQ(1, audio.GetCodecSubtype());
        EXPECT_EQ(1, audio.GetChannels());
        EXPECT_EQ(8000u, audio.GetSampleRate());
        EXPECT_EQ(c.sequence, audio.GetSequenceNumber());
        // 8000 Hz makes 8 samples per millisecond, so the 10 ms frame holds 80.
        EXPECT_EQ(static_cast<unsigned>(c.duration * 8), audio.GetSampleCount());
        EXPECT_EQ(c.duration, audio.GetDuration().GetTotalMilliseconds());
    }
    CmMediaFrame frame;
    // The end is exclusive: 999 still finds the last frame, 1000 finds none.
    EXPECT_FALSE(source->FindRecordedFrame(START_MS + 1000, frame));
}

TEST(AudioMediaSourceTest, G726PayloadsMatchTheConformantEncoding)
{
    // The speech file coded from the recording start: the payloads of the
    // frames one after another are the packed reference code words.
    struct Case
    {
        // The subtypes with 0x8000 set go with the .msb files, the others with the .lsb files. The
        // rest of the subtype is one less than the bits of a code word: 0x8002 has 3.
        unsigned subtype, bits;
        const char* file;
    } cases[] = {
        {1, 2, "speech2.lsb"},      {0x8002, 3, "speech3.msb"}, {3, 4, "speech4.lsb"},
        {0x8003, 4, "speech4.msb"}, {0x8004, 5, "speech5.msb"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        CmAudioSourceOptions options = Options(9, c.subtype);
        options.sSignal = std::string(QUORVEL_TEST_DATA) + "/speech8k.pcm";
        options.llRecordingLengthMs = 6000;
        std::unique_ptr<CmAudioMediaSource> source = Make(options);
        ASSERT_NE(nullptr, source);
        Bytes coded;
        CmMediaFrame frame;
        int64_t t = START_MS;
        do
        {
            ASSERT_TRUE(source->FindRecordedFrame(t, frame));
            CmSharedPtr<CmGenericByteData> packet = PacketOf(frame);
            coded.insert(coded.end(), packet->GetPayload(), packet->GetPayload() + packet->GetPayloadSize());
            // The next frame's exact start, also the end mark: 0 after the last frame.
            t = frame.llNextMs;
        } while (t != 0);
        const Bytes expected = ReadFile(std::string(QUORVEL_TEST_DATA) + "/g726/" + c.file);
        // At 3 bits that is 18000 bytes. A 40 ms packet has 320 code words, 120 bytes at 3 bits,
        // so packets end on whole bytes and their payloads join without padding.
        ASSERT_EQ(6000u * c.bits, coded.size());  // 48000 code words
        // The stored file may be longer than the recording. This check must come before
        // std::equal, which reads as many bytes from expected as coded has.
        ASSERT_GE(expected.size(), coded.size());
        EXPECT_TRUE(std::equal(coded.begin(), coded.end(), expected.begin()));
    }
}

TEST(AudioMediaSourceTest, ReferenceIsWhatADecoderOfEveryPacketPlays)
{
    struct Case
    {
        unsigned codec, subtype, channels, rate, packetMs;
    } cases[] = {
        {1, 0, 2, 22050, 20}, {2, 2, 2, 16000, 40},     {3, 1, 1, 8000, 40},
        {4, 0, 1, 8000, 40},  {7, 0x8002, 1, 8000, 30}, {9, 1, 1, 8000, 50},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.codec) + "/" + std::to_string(c.subtype));
        CmAudioSourceOptions options = Options(c.codec, c.subtype, c.channels, c.rate);
        options.nPacketMs = c.packetMs;
        options.llRecordingLengthMs = 900;
        // The hole, 310 to 510, starts at no multiple of any packet length in the table, so each
        // case also decodes a shortened frame before it: 300 to 310 with packets of 20 ms, 280 to
        // 310 with 40 ms.
        options.holes = {{310, 200}};
        std::unique_ptr<CmAudioMediaSource> source = Make(options);
        ASSERT_NE(nullptr, source);

        CmTimelineDecoder decoded(*source, START_MS, START_MS + 900);
        CmMediaFrame frame;
        int64_t t = START_MS;
        do
        {
            ASSERT_TRUE(source->FindRecordedFrame(t, frame));
            decoded.Add(frame);
            t = frame.llNextMs;
        } while (t != 0);

        std::vector<int16_t> reference;
        ASSERT_TRUE(source->GetReferencePcm(START_MS, START_MS + 900, reference));
        ASSERT_EQ(decoded.Samples().size(), reference.size());
        // Equal to the last bit for the lossy codecs too, so the reference has to be the signal as
        // coded and decoded, not as it was before coding.
        EXPECT_TRUE(decoded.Samples() == reference);
        // Sound in the recording, silence in the hole.
        const size_t nPerMs = c.rate / 1000 * c.channels;
        // Two silent results would also compare equal; the sum over the recording rules that out.
        int64_t llEnergy = 0, llHole = 0;
        for (int16_t x : reference)
            llEnergy += std::abs(x);
        // The 5 ms margins make room for nPerMs being rounded down: 22050 Hz stereo gives 44
        // instead of 44.1, so the range is really about 314.3 to 503.9 ms, still inside the hole.
        for (size_t i = 315 * nPerMs; i < 505 * nPerMs; ++i)
            llHole += std::abs(reference[i]);
        EXPECT_GT(llEnergy, 0);
        EXPECT_EQ(0, llHole);
    }
}

TEST(AudioMediaSourceTest, LiveFramesFollowOnAndRestartAfterALongPause)
{
    std::unique_ptr<CmAudioMediaSource> source = Make(Options(9, 2));
    ASSERT_NE(nullptr, source);
    const int64_t T = 1800000000000LL;
    // The calls build on each other and must stay in this order. A frame starts where the last one
    // ended, even ahead of now: the call at T + 10 gives T + 40. At T + 5000 the next frame would
    // be the one at T + 120, 4880 ms behind, so the stream starts again at now, without a previous
    // frame and with number 3 left out.
    struct Case
    {
        int64_t now, time, prev;
        unsigned short sequence;
    } cases[] = {
        {T, T, 0, 0},
        {T + 10, T + 40, T, 1},
        {T + 50, T + 80, T + 40, 2},
        {T + 5000, T + 5000, 0, 4},  // more than a second behind: a new stream
        {T + 5000, T + 5040, T + 5000, 5},
    };
    // One timeline for each stream, three frames (120 ms) and two (80 ms), as their references are
    // fetched separately.
    CmTimelineDecoder first(*source, T, T + 120), second(*source, T + 5000, T + 5080);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.now - T);
        CmMediaFrame frame;
        ASSERT_TRUE(source->NextLiveFrame(c.now, frame));
        EXPECT_EQ(c.time, frame.llTimeMs);
        EXPECT_EQ(40, frame.llDurationMs);
        EXPECT_EQ(c.prev, frame.llPrevMs);
        // A live frame always names a next one, as no recording end limits it.
        EXPECT_EQ(c.time + 40, frame.llNextMs);
        EXPECT_EQ(c.sequence, Audio(PacketOf(frame)).GetSequenceNumber());
        (c.time < T + 5000 ? first : second).Add(frame);
    }
    std::vector<int16_t> reference;
    ASSERT_TRUE(source->GetLiveReferencePcm(T, T + 120, reference));
    EXPECT_TRUE(first.Samples() == reference);
    ASSERT_TRUE(source->GetLiveReferencePcm(T + 5000, T + 5080, reference));
    EXPECT_TRUE(second.Samples() == reference);
}

TEST(AudioMediaSourceTest, WavFileSamplesAreSentAsTheyAre)
{
    // 16-bit stereo at 16 kHz, a ramp of 100 frames.
    std::vector<int16_t> samples;
    // Runs from -15000 to 14850 without repeating a value, so samples that are shifted or have
    // their channels swapped can't match.
    for (int i = 0; i < 200; ++i)
        samples.push_back(static_cast<int16_t>(i * 150 - 15000));
    // Appends the low n bytes of v, lowest first: 16000 (0x3E80) in 4 bytes becomes 80 3E 00 00.
    auto le = [](Bytes& b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    Bytes wav = {'R', 'I', 'F', 'F'};
    // The size of what follows this field: 36 for the usual headers, 400 of data (100 frames of 4
    // bytes) and 12 for the extra LIST chunk.
    le(wav, 36 + 400 + 12, 4);
    // A LIST chunk ahead of the format makes the reader step over a chunk it has no use for.
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T'});
    le(wav, 4, 4);
    wav.insert(wav.end(), {'x', 'y', 'z', 'w', 'f', 'm', 't', ' '});
    le(wav, 16, 4);
    le(wav, 1, 2);
    le(wav, 2, 2);
    le(wav, 16000, 4);
    // Bytes per second, 16000 frames of 4 bytes; the two fields after it are the frame size and
    // the bits per sample.
    le(wav, 64000, 4);
    le(wav, 4, 2);
    le(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    le(wav, 400, 4);
    for (int16_t s : samples)
        le(wav, static_cast<uint16_t>(s), 2);
    const std::string sPath = TempPath("ramp.wav");
    {
        // The inner block closes the stream, so the bytes are written out before the source opens
        // the file.
        std::ofstream out(sPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }

    CmAudioSourceOptions options = Options(1, 0, 0, 0);  // channels and rate from the file
    options.sSignal = sPath;
    options.nPacketMs = 5;
    std::unique_ptr<CmAudioMediaSource> source = Make(options);
    ASSERT_NE(nullptr, source);
    EXPECT_EQ(2u, source->GetChannels());
    EXPECT_EQ(16000u, source->GetSampleRate());
    CmMediaFrame frame;
    ASSERT_TRUE(source->FindRecordedFrame(START_MS + 1, frame));  // the first frame: samples 0..79
    CmSharedPtr<CmGenericByteData> packet = PacketOf(frame);
    ASSERT_EQ(80u * 2 * 2, packet->GetPayloadSize());
    // The samples are the last 400 bytes of the file, and the packet must hold the first 320 of
    // them unchanged.
    EXPECT_TRUE(std::equal(packet->GetPayload(), packet->GetPayload() + 80 * 2 * 2,
                           wav.begin() + static_cast<long>(wav.size() - 400)));
    // START_MS * 16 is a multiple of the file's 100 frames, so 120 further on is frame 20 of the
    // second pass; its left value is samples[40], -9000.
    EXPECT_EQ(samples[20 * 2], source->GetSignalSample(START_MS * 16 + 120, 0));  // the file repeats

    // A rate that differs from the file's is refused, not converted.
    options.nSampleRate = 8000;  // not the file's
    std::string sError;
    EXPECT_EQ(nullptr, CreateAudioMediaSource(options, sError));
    EXPECT_FALSE(sError.empty());

    // The header still says 400 bytes but 399 are left.
    wav.resize(wav.size() - 1);  // the data chunk claims more than there is
    {
        std::ofstream out(sPath, std::ios::binary);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
    }
    // Back to the file's own rate, so that the cut data is the only reason left to fail.
    options.nSampleRate = 0;
    EXPECT_EQ(nullptr, CreateAudioMediaSource(options, sError));
    std::remove(sPath.c_str());
}
