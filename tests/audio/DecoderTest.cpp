/*
 * Drives CmGenericAudioDecoder with packets built in memory and compares its PCM with reference
 * files, a second decoder or worked-out sizes. A packet reaches the codec directly through
 * DecodePacket or DecodeLiveNow, or waits in the live queue after PushLive until DecodeNext takes
 * it. Either way the result stays in the decoder, where ReadDecoded tells its size and
 * ReadDecodedPart copies it out. Sequence numbers and refusals by a full queue decide whether
 * codec state runs on or restarts, so the order of packets matters within a test. The tests build
 * their own decoders and share none.
 */
#include "audio/ByteDataAudio.h"
#include "audio/GenericAudioDecoder.h"
#include "audio/PacketWriter.h"
#include "foundation/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace NmGenericAudio;
using namespace NmGenericByteData;

namespace
{

typedef std::vector<unsigned char> Bytes;
typedef std::vector<int16_t> Pcm;

Bytes ReadData(const std::string& name)
{
    // A file that cannot be opened yields no bytes, which the check below reports by name. The
    // test still goes on with an empty vector, so later failures may only be a consequence of
    // that.
    std::ifstream in(std::string(QUORVEL_TEST_DATA) + "/" + name, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

// 16-bit little-endian samples.
Pcm ReadPcm(const std::string& name)
{
    const Bytes b = ReadData(name);
    Pcm pcm(b.size() / 2);
    // The bytes are joined by shifting, so the result does not depend on the host's byte order:
    // 0x34 0x12 becomes 0x1234. An odd last byte is dropped by the division above.
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
    return pcm;
}

// The cases fill this by position, so the order of the members matters. The defaults mean mono, 8
// kHz and 16 bits, and a case needs to name only what departs from them.
struct Format
{
    unsigned short codec, subtype;
    unsigned char channels = 1;
    uint32_t rate = 8000;
    unsigned char bits = 16;
};

CmSharedPtr<CmGenericByteData> Packet(const Format& f, unsigned short sequence, const unsigned char* coded, size_t size,
                                      uint32_t samples = 0)
{
    CmAudioPacketFormat format;
    format.nCodecId = f.codec;
    format.nCodecSubtype = f.subtype;
    format.nChannels = f.channels;
    format.nSampleRate = f.rate;
    format.nBitsPerSample = f.bits;
    const Bytes bytes = CmAudioPacketWriter::MakeAudioStreamPacket(format, sequence, samples, coded, size);
    // Both bytes and source are destroyed on return, so the packet handed out must not depend on
    // either. A test that builds a packet over foreign memory has to keep that memory alive
    // itself.
    CmGenericByteData source(bytes.data(), static_cast<unsigned>(bytes.size()));
    CmSharedPtr<CmGenericByteData> packet;
    EXPECT_TRUE(MakeAudioPacket(&source, true, packet));
    return packet;
}

CmSharedPtr<CmGenericByteData> Packet(const Format& f, unsigned short sequence, const Bytes& coded)
{
    return Packet(f, sequence, coded.data(), coded.size());
}

// The PCM of the last decoding step.
Pcm Output(CmGenericAudioDecoder& decoder)
{
    // ReadDecoded is asked first because its byte count sizes the vector. That count then serves
    // as both capacity and requested length, so anything less than a full copy shows up in the
    // comparison with copied.
    unsigned bytes = 0, samples = 0;
    if (!decoder.ReadDecoded(bytes, samples))
        return Pcm();
    Pcm pcm(bytes / 2);
    unsigned copied = 0;
    EXPECT_TRUE(
        decoder.ReadDecodedPart(reinterpret_cast<unsigned char*>(pcm.data()), bytes, bytes, 0, copied, samples));
    EXPECT_EQ(bytes, copied);
    return pcm;
}

// Decodes one packet in playback mode and returns its PCM (empty when
// nothing was produced).
Pcm Play(CmGenericAudioDecoder& decoder, const CmSharedPtr<CmGenericByteData>& packet, bool check = true)
{
    // A refused packet fails the test here, whereas an accepted one that is too short to decode
    // simply gives an empty result. Tests that expect a refusal therefore call DecodePacket
    // themselves.
    bool produced = false;
    EXPECT_TRUE(decoder.DecodePacket(packet, check, produced));
    return produced ? Output(decoder) : Pcm();
}

// The range is half open and is not checked: from must not exceed to, and to must not exceed the
// size.
Bytes Slice(const Bytes& b, size_t from, size_t to)
{
    return Bytes(b.begin() + from, b.begin() + to);
}

Pcm Slice(const Pcm& p, size_t from, size_t to)
{
    return Pcm(p.begin() + from, p.begin() + to);
}

}  // namespace

TEST(DecoderTest, G711SubtypeSelectsTheLaw)
{
    // The payload holds each byte value once, in rising order, so sample i of the output is the
    // decoded value of code i and the whole law is compared in one packet.
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    CmGenericAudioDecoder decoder;
    // The numbers run on through both codec ids, so the changes of law and id happen within one
    // unbroken sequence on one decoder.
    unsigned short sequence = 0;
    for (unsigned short codec : {AUDIO_CODEC_G711, AUDIO_CODEC_G711_MONO_8K})
    {
        SCOPED_TRACE(codec);
        EXPECT_EQ(ReadPcm("g711/ulaw.pcm"), Play(decoder, Packet({codec, 1}, sequence++, all)));
        EXPECT_EQ(ReadPcm("g711/alaw.pcm"), Play(decoder, Packet({codec, 2}, sequence++, all)));
    }
}

TEST(DecoderTest, G726StreamsInPacketsOfAnySizeDecodeLikeTheReference)
{
    // Packet sizes that split code-word groups, leave input for the next
    // packet, and exceed half a second of output.
    const size_t sizes[] = {7, 1, 13, 3, 250, 2, 1100, 40, 2600, 5, 1};
    // The high bit of the subtype goes with the files packed from the most significant bit. The
    // two speech4 rows that differ in packing, codec id and subtype must give the same PCM.
    struct Case
    {
        unsigned short codec, subtype;
        const char* packed;
        const char* decoded;
    } cases[] = {
        {AUDIO_CODEC_G726, 1, "g726/speech2.lsb", "g726/speech2.pcm"},
        {AUDIO_CODEC_G726, 0x8002, "g726/speech3.msb", "g726/speech3.pcm"},
        {AUDIO_CODEC_G721, 0, "g726/speech4.lsb", "g726/speech4.pcm"},
        {AUDIO_CODEC_G726, 0x8003, "g726/speech4.msb", "g726/speech4.pcm"},
        {AUDIO_CODEC_G723, 0x8002, "g726/speech5.msb", "g726/speech5.pcm"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.packed);
        const Bytes packed = ReadData(c.packed);
        const Pcm reference = ReadPcm(c.decoded);
        CmGenericAudioDecoder decoder;
        Pcm decoded;
        // The first number is not zero, and it rises by one a packet, so the sequence check sees
        // no break and the codec state carries across the splits.
        unsigned short sequence = 100;
        for (size_t at = 0, i = 0; at < packed.size(); ++i)
        {
            // The sizes are used in rotation, and the last packet is cut to what remains of the
            // stream.
            const size_t n = std::min(sizes[i % (sizeof sizes / sizeof sizes[0])], packed.size() - at);
            const Pcm pcm = Play(decoder, Packet({c.codec, c.subtype}, sequence++, packed.data() + at, n));
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
            at += n;
        }
        // 50856 samples are 6357 groups of eight code words. At 2 bits a word they take 12714
        // bytes, at 5 bits 31785, so streams of different length end at the same sample count.
        ASSERT_EQ(50856u, decoded.size());
        EXPECT_TRUE(decoded == Slice(reference, 0, 50856));
    }
}

TEST(DecoderTest, ShortPacketsAreJoinedWithTheNext)
{
    // Bytes that do not fill a step wait for the next packet. At 32 kbit/s a group of eight 4-bit
    // words takes 4 bytes: 7 bytes give 8 samples and leave 3, 1 more completes a group, the next
    // 3 are too few, and 5 more make 8 bytes, hence 16 samples.
    struct Step
    {
        size_t bytes;
        bool produced;
        unsigned samples;
    };
    struct Case
    {
        const char* name;
        Format format;
        std::vector<Step> steps;
    } cases[] = {
        {"G.711 stereo, one byte at a time", {AUDIO_CODEC_G711, 1, 2}, {{1, false, 0}, {1, true, 1}, {3, true, 1}}},
        {"G.726 at 32 kbit/s", {AUDIO_CODEC_G726, 3}, {{7, true, 8}, {1, true, 8}, {3, false, 0}, {5, true, 16}}},
        {"G.726 at 40 kbit/s", {AUDIO_CODEC_G723, 2}, {{4, false, 0}, {4, true, 8}, {12, true, 24}}},
        {"16-bit stereo PCM", {AUDIO_CODEC_PCM, 0, 2}, {{3, false, 0}, {3, true, 1}, {6, true, 2}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmGenericAudioDecoder decoder;
        unsigned short sequence = 0;
        for (const Step& s : c.steps)
        {
            const Bytes coded(s.bytes, 0x55);
            // Starting from true shows that the decoder itself clears the flag when a packet is
            // only stored.
            bool produced = true;
            EXPECT_TRUE(decoder.DecodePacket(Packet(c.format, sequence++, coded), true, produced));
            EXPECT_EQ(s.produced, produced) << s.bytes;
            unsigned bytes = 0, samples = 0;
            if (s.produced)
            {
                ASSERT_TRUE(decoder.ReadDecoded(bytes, samples));
                EXPECT_EQ(s.samples, samples) << s.bytes;
                // Samples are counted per channel, at two bytes each: one stereo sample is 4
                // bytes.
                EXPECT_EQ(s.samples * 2u * c.format.channels, bytes);
            }
        }
    }
}

TEST(DecoderTest, FormatChangesAreReportedOnce)
{
    // 16 bytes are a whole number of steps in the formats below, so each packet produces output
    // and nothing is left over when the format changes.
    const Bytes coded(16, 0x2A);
    // A step is judged against the one before it, so the order of the rows matters: inserting or
    // moving one changes what the next should report.
    struct Step
    {
        const char* name;
        Format format;
        bool changed;
        int rate, channels;
    } steps[] = {
        {"first packet", {AUDIO_CODEC_G711, 1}, true, 8000, 1},
        {"same format", {AUDIO_CODEC_G711, 1}, false, 8000, 1},
        {"subtype alone", {AUDIO_CODEC_G711, 2}, true, 8000, 1},
        {"rate alone", {AUDIO_CODEC_G711, 2, 1, 16000}, true, 16000, 1},
        {"channels alone", {AUDIO_CODEC_G711, 2, 2, 16000}, true, 16000, 2},
        {"same again", {AUDIO_CODEC_G711, 2, 2, 16000}, false, 16000, 2},
        {"codec id alone", {AUDIO_CODEC_PCM, 2, 2, 16000}, true, 16000, 2},
    };
    CmGenericAudioDecoder decoder;
    EXPECT_TRUE(decoder.TakeFormatChanged());  // nothing decoded yet
    EXPECT_TRUE(decoder.TakeFormatChanged());
    unsigned short sequence = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(Play(decoder, Packet(s.format, sequence++, coded)).empty());
        EXPECT_EQ(s.changed, decoder.TakeFormatChanged());
        // Asking takes the report away, so a second call without a packet in between must answer
        // false. Before the first packet, by contrast, the answer stays true however often it is
        // asked.
        EXPECT_FALSE(decoder.TakeFormatChanged());
        UMC::AudioStreamInfo out;
        ASSERT_TRUE(decoder.GetStreamInfo(out, false));
        EXPECT_EQ(s.rate, out.nSampleFrequency);
        EXPECT_EQ(s.channels, out.nChannels);
        // The output side is 16 bits even for G.711, whose coded samples have 8.
        EXPECT_EQ(16, out.nBitPerSample);
        UMC::AudioStreamInfo in;
        ASSERT_TRUE(decoder.GetStreamInfo(in, true));
        EXPECT_EQ(s.channels, in.nChannels);
    }
    // Reset brings back the state of a new decoder as seen from outside: the format counts as
    // changed again and the last output is gone.
    decoder.Reset();
    EXPECT_TRUE(decoder.TakeFormatChanged());
    unsigned bytes = 0, samples = 0;
    EXPECT_FALSE(decoder.ReadDecoded(bytes, samples));
}

TEST(DecoderTest, SequenceBreaksRestartTheCodecState)
{
    // Three consecutive pieces of a G.726 stream, numbered 5, 6 and then as
    // the case says. Decoding the third right after the others continues the
    // reference; a restarted codec decodes it as a fresh stream.
    const Format format{AUDIO_CODEC_G726, 3};
    const Bytes packed = ReadData("g726/speech4.lsb");
    const Pcm reference = ReadPcm("g726/speech4.pcm");
    const Bytes pieces[] = {Slice(packed, 0, 400), Slice(packed, 400, 800), Slice(packed, 800, 1200)};
    // Each 400-byte piece holds 800 samples of 4 bits, so the third piece covers samples 1600 to
    // 2400 of the reference.
    const Pcm continued = Slice(reference, 1600, 2400);
    CmGenericAudioDecoder fresh;
    const Pcm restarted = Play(fresh, Packet(format, 0, pieces[2]));
    // If both results were equal, the cases below could not tell a restart from a continuation.
    ASSERT_NE(continued, restarted);

    enum Mode
    {
        LIVE,
        PLAYBACK,
        PLAYBACK_UNCHECKED
    };
    struct Case
    {
        const char* name;
        Mode mode;
        unsigned short third;
        // A repeated number is a break just like a gap: after 6, only 7 lets the codec state run
        // on, unless the check is off.
        bool restart;
    } cases[] = {
        {"live, successor", LIVE, 7, false},
        {"live, one packet missing", LIVE, 8, true},
        {"live, number repeated", LIVE, 6, true},
        {"playback, successor", PLAYBACK, 7, false},
        {"playback, one packet missing", PLAYBACK, 8, true},
        {"playback without the check", PLAYBACK_UNCHECKED, 9, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmGenericAudioDecoder decoder;
        const unsigned short sequences[] = {5, 6, c.third};
        Pcm out;
        for (int i = 0; i < 3; ++i)
        {
            const CmSharedPtr<CmGenericByteData> packet = Packet(format, sequences[i], pieces[i]);
            if (c.mode == LIVE)
            {
                bool produced = false;
                // The live path has no check argument; the queue's packets are compared by
                // sequence number when DecodeNext takes them.
                ASSERT_TRUE(decoder.PushLive(packet.Get()));
                ASSERT_TRUE(decoder.DecodeNext(produced));
                ASSERT_TRUE(produced);
                out = Output(decoder);
            }
            else
            {
                out = Play(decoder, packet, c.mode == PLAYBACK);
            }
            // Pieces 5 and 6 follow each other in all the cases, so they must match the reference
            // in any mode. This also proves that the state was intact before the third piece.
            if (i < 2)
            {
                EXPECT_EQ(Slice(reference, 800u * i, 800u * (i + 1)), out);
            }
        }
        EXPECT_EQ(c.restart ? restarted : continued, out);
    }
}

TEST(DecoderTest, FullLiveQueueRefusesAndTheNextPacketRestarts)
{
    const Format format{AUDIO_CODEC_G726, 3};
    const Bytes packed = ReadData("g726/speech4.lsb");
    const Pcm reference = ReadPcm("g726/speech4.pcm");
    CmGenericAudioDecoder decoder;
    // Five places are just enough for packets 1 to 5 below, which makes packet 6 the first to be
    // refused.
    ASSERT_TRUE(decoder.SetQueueCapacity(5));
    NmThread::CmEvent& event = decoder.GetDataEvent();
    // Wait(0) polls without blocking. The event is expected to be set exactly while packets are
    // queued.
    EXPECT_FALSE(event.Wait(0));

    bool produced = false;
    ASSERT_TRUE(decoder.PushLive(Packet(format, 0, Slice(packed, 0, 400)).Get()));
    EXPECT_TRUE(event.Wait(0));
    ASSERT_TRUE(decoder.DecodeNext(produced));
    EXPECT_FALSE(event.Wait(0));
    // Five successors fill the queue; the sixth is refused, silently.
    for (unsigned short k = 1; k <= 6; ++k)
        EXPECT_TRUE(decoder.PushLive(Packet(format, k, Slice(packed, 400u * k, 400u * (k + 1))).Get()));

    // A new decoder supplies the PCM that packet 1 gives without any history from packet 0.
    CmGenericAudioDecoder fresh;
    const Pcm restarted = Play(fresh, Packet(format, 1, Slice(packed, 400, 800)));
    ASSERT_TRUE(decoder.DecodeNext(produced));
    ASSERT_TRUE(produced);
    EXPECT_EQ(restarted, Output(decoder));  // after the refusal: restarted, though its number follows
    for (unsigned short k = 2; k <= 5; ++k)
    {
        // The event has to be set again on each pass although nothing is pushed here, because
        // packets are still waiting.
        EXPECT_TRUE(event.Wait(0));
        ASSERT_TRUE(decoder.DecodeNext(produced));
        EXPECT_TRUE(produced);
    }
    EXPECT_FALSE(event.Wait(0));
    // An empty queue is no error: the call succeeds and reports through produced, which is still
    // true from packet 5 and must be cleared.
    ASSERT_TRUE(decoder.DecodeNext(produced));  // the sixth was never queued
    EXPECT_FALSE(produced);
}

TEST(DecoderTest, PacketsRefusedByTheFullLiveQueueAreCountedWhereTheyWere)
{
    const Format format{AUDIO_CODEC_G726, 3};
    const Bytes packed = ReadData("g726/speech4.lsb");
    CmGenericAudioDecoder decoder;
    ASSERT_TRUE(decoder.SetQueueCapacity(2));
    bool produced = false;
    // PushLive answers true even for a packet that the full queue refuses, so its result cannot be
    // used to count losses.
    auto push = [&](unsigned short k) {
        EXPECT_TRUE(decoder.PushLive(Packet(format, k, Slice(packed, 400u * k, 400u * (k + 1))).Get()));
    };
    // 0 and 1 fill the queue, 2 and 3 are refused; 4 follows them once
    // there is room, then 5 is refused and 6 follows it.
    push(0);
    push(1);
    push(2);
    push(3);
    // The count belongs to the packet at the front. Packets 2 and 3 were refused behind 0 and 1,
    // so nothing is missing before 0.
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());
    ASSERT_TRUE(decoder.DecodeNext(produced));  // 0
    push(4);
    push(5);
    // The queue now holds 1 and 4. The two refusals are tied to 4 and the refusal of 5 to whatever
    // comes later, so 1 still has none before it.
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());
    ASSERT_TRUE(decoder.DecodeNext(produced));  // 1
    push(6);
    EXPECT_EQ(2u, decoder.TakeRefusedBeforeNext());  // 2 and 3, before 4
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());  // told once
    ASSERT_TRUE(decoder.DecodeNext(produced));       // 4
    EXPECT_EQ(1u, decoder.TakeRefusedBeforeNext());  // 5, before 6
    ASSERT_TRUE(decoder.DecodeNext(produced));       // 6
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());  // nothing queued

    // Dropped as behind at a start, nothing is owed for them; a cleared
    // queue forgets what it refused.
    push(7);
    push(8);
    push(9);
    // Packet 9 was refused before this call and 10 arrives after it, so a count surviving the drop
    // would wrongly be charged to 10.
    decoder.DropStaleQueued(2);
    push(10);
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());
    push(11);
    push(12);
    decoder.ClearQueue();
    push(13);
    EXPECT_EQ(0u, decoder.TakeRefusedBeforeNext());
}

TEST(DecoderTest, DecodeLiveNowDecodesAPacketOnlyWhenNothingWaitsBeforeIt)
{
    const Format format{AUDIO_CODEC_G726, 3};
    const Bytes packed = ReadData("g726/speech4.lsb");
    auto packet = [&](unsigned short k) { return Packet(format, k, Slice(packed, 400u * k, 400u * (k + 1))); };
    CmGenericAudioDecoder decoder;
    // This decoder takes the long way, PushLive and then DecodeNext, and its output is the measure
    // for the direct way.
    CmGenericAudioDecoder queued;  // the same packets through the queue
    // With a single place, one waiting packet is enough to fill the queue and make the next push a
    // refusal.
    ASSERT_TRUE(decoder.SetQueueCapacity(1));
    bool decoded = false;
    bool produced = false;
    // 0 and 1 at once, as the queue would have decoded them: the codec's
    // state runs on from one to the next.
    for (unsigned short k = 0; k <= 1; ++k)
    {
        EXPECT_TRUE(decoder.DecodeLiveNow(packet(k), decoded, produced));
        EXPECT_TRUE(decoded);
        EXPECT_TRUE(produced);
        // A packet decoded at once never enters the queue, so the data event must stay unset.
        EXPECT_FALSE(decoder.GetDataEvent().Wait(0));
        ASSERT_TRUE(queued.PushLive(packet(k)));
        ASSERT_TRUE(queued.DecodeNext(produced));
        EXPECT_EQ(Output(queued), Output(decoder)) << "packet " << k;
    }
    // Behind a queued packet, and behind one that the full queue refused,
    // a packet is left for the queue.
    ASSERT_TRUE(decoder.PushLive(packet(2)));
    // The call succeeds with decoded false: that is no failure but tells the caller to queue the
    // packet, so that it cannot overtake packet 2.
    EXPECT_TRUE(decoder.DecodeLiveNow(packet(3), decoded, produced));
    EXPECT_FALSE(decoded);
    ASSERT_TRUE(decoder.PushLive(packet(3)));  // refused: the queue holds 2
    ASSERT_TRUE(decoder.DecodeNext(produced));
    // The queue is empty again, yet the refused packet 3 still counts. Packet 4 has to go through
    // the queue, where the refusal before it is taken into account.
    EXPECT_TRUE(decoder.DecodeLiveNow(packet(4), decoded, produced));
    EXPECT_FALSE(decoded);
    // What is no audio packet is left for the queue to refuse.
    CmGenericAudioDecoder fresh;
    EXPECT_TRUE(fresh.DecodeLiveNow(CmSharedPtr<CmGenericByteData>(), decoded, produced));
    EXPECT_FALSE(decoded);
}

TEST(DecoderTest, AnAudioPacketOfACodecNotDecodedIsNeitherDecodedAtOnceNorQueued)
{
    struct
    {
        unsigned short codec;  // as written in the header
        bool decodable;
    } const cases[] = {
        {AUDIO_CODEC_G711_MONO_8K, true},
        {5, false},   // a codec id the packet knows, not decoded here
        {13, false},  // one the packet reads as 0
        {0, false},
    };
    for (const auto& c : cases)
    {
        CmAudioPacketFormat format;
        format.nCodecId = c.codec;
        format.nCodecSubtype = 1;
        format.nChannels = 1;
        format.nSampleRate = 8000;
        format.nBitsPerSample = 16;
        const Bytes coded(160, 0xFF);
        const Bytes bytes = CmAudioPacketWriter::MakeAudioStreamPacket(format, 1, 160, coded.data(), coded.size());
        // A view of the bytes, which outlive it.
        const CmSharedPtr<CmGenericByteData> packet(
            new CmGenericAudioStreamDataPacket(bytes.data(), static_cast<unsigned>(bytes.size())));
        // This rules out that the refusals below come merely from an empty packet.
        ASSERT_FALSE(packet->IsEmpty()) << c.codec;
        CmGenericAudioDecoder decoder;
        bool decoded = false;
        bool produced = false;
        // The call stands left of &&, so decoded is read only after it has been set.
        EXPECT_EQ(c.decodable, decoder.DecodeLiveNow(packet, decoded, produced) && decoded) << c.codec;
        EXPECT_EQ(c.decodable, produced) << c.codec;
        CmGenericAudioDecoder queued;
        EXPECT_EQ(c.decodable, queued.PushLive(packet)) << c.codec;
        EXPECT_EQ(c.decodable, queued.HasLivePackets()) << c.codec;
        CmGenericAudioDecoder pushed;
        // With false as the third argument the packet goes to the queue even though nothing waits
        // before it, where DecodeLiveNow above decoded it at once.
        EXPECT_EQ(c.decodable, pushed.DecodeLiveNowOrPush(packet, packet->GetTotalSize(), false, decoded, produced))
            << c.codec;
        EXPECT_FALSE(decoded) << c.codec;
        EXPECT_EQ(c.decodable, pushed.HasLivePackets()) << c.codec;
    }
}

TEST(DecoderTest, LiveQueueCapacityAndClearing)
{
    const Format format{AUDIO_CODEC_G711_MONO_8K, 1};
    CmGenericAudioDecoder decoder;
    EXPECT_FALSE(decoder.SetQueueCapacity(0));
    // The payloads are 8, 16, 24 and 32 bytes long, so the sample count identifies the packet:
    // this codec gives one sample a byte. After packets 0 and 1 are dropped, the next must give
    // 24.
    for (unsigned short k = 0; k < 4; ++k)
        ASSERT_TRUE(decoder.PushLive(Packet(format, k, Bytes(8u * (k + 1), 0xFF)).Get()));
    ASSERT_TRUE(decoder.SetQueueCapacity(2));  // drops the two oldest
    bool produced = false;
    unsigned bytes = 0, samples = 0;
    ASSERT_TRUE(decoder.DecodeNext(produced));
    ASSERT_TRUE(decoder.ReadDecoded(bytes, samples));
    EXPECT_EQ(24u, samples);

    // Bytes without a decodable audio packet are not queued.
    const Bytes other = CmAudioPacketWriter::MakeGenericPacket(40, Bytes(8, 1).data(), 8);
    CmGenericByteData generic(other.data(), static_cast<unsigned>(other.size()));
    EXPECT_FALSE(decoder.PushLive(&generic));
    EXPECT_FALSE(decoder.PushLive(nullptr));

    decoder.ClearQueue();
    EXPECT_FALSE(decoder.GetDataEvent().Wait(0));
    ASSERT_TRUE(decoder.DecodeNext(produced));
    EXPECT_FALSE(produced);
    // Something must be queued before Reset, or the unset event afterwards would prove nothing.
    ASSERT_TRUE(decoder.PushLive(Packet(format, 9, Bytes(8, 0xFF)).Get()));
    decoder.Reset();
    EXPECT_FALSE(decoder.GetDataEvent().Wait(0));
}

TEST(DecoderTest, ArrivalSignalIsSetByAPacketComingToTheEmptyQueueOnly)
{
    const Format format{AUDIO_CODEC_G711_MONO_8K, 1};
    CmGenericAudioDecoder decoder;
    // A successful Wait(0) uses this event up, so the checks below see one arrival at a time
    // without resetting it.
    NmThread::CmEvent signal(false, false);
    decoder.SetArrivalSignal(&signal);
    bool produced = false;

    ASSERT_TRUE(decoder.PushLive(Packet(format, 0, Bytes(8, 0xFF)).Get()));
    EXPECT_TRUE(decoder.HasLivePackets());
    EXPECT_TRUE(signal.Wait(0));
    ASSERT_TRUE(decoder.PushLive(Packet(format, 1, Bytes(8, 0xFF)).Get()));
    EXPECT_FALSE(signal.Wait(0));  // the queue was not empty

    // Decoding never resets it: a command raised on the same event stays.
    signal.Set();
    ASSERT_TRUE(decoder.DecodeNext(produced));
    ASSERT_TRUE(decoder.DecodeNext(produced));
    EXPECT_FALSE(decoder.HasLivePackets());
    EXPECT_TRUE(signal.Wait(0));

    ASSERT_TRUE(decoder.PushLive(Packet(format, 2, Bytes(8, 0xFF)).Get()));
    EXPECT_TRUE(signal.Wait(0));  // empty again before it came
    // The queue is emptied first, so packet 3 again comes to an empty queue and would raise the
    // signal if it were still attached. The decoder's own data event has to work without it.
    decoder.ClearQueue();
    // The decoder was given a plain pointer, and signal is destroyed before it, being declared
    // later. Detaching ends that use in time.
    decoder.SetArrivalSignal(nullptr);
    ASSERT_TRUE(decoder.PushLive(Packet(format, 3, Bytes(8, 0xFF)).Get()));
    EXPECT_FALSE(signal.Wait(0));
    EXPECT_TRUE(decoder.GetDataEvent().Wait(0));
}

TEST(DecoderTest, ReadDecodedPartCopiesTheRequestedRange)
{
    CmGenericAudioDecoder decoder;
    unsigned char out[64];
    unsigned bytes = 99, samples = 99;
    EXPECT_FALSE(decoder.ReadDecodedPart(out, sizeof out, 16, 0, bytes, samples));  // nothing decoded yet

    // Eight different A-law codes give eight different samples, so a copy from a wrong offset
    // cannot pass unnoticed.
    Bytes coded(8);
    for (int i = 0; i < 8; ++i)
        coded[i] = static_cast<unsigned char>(0x80 + i);
    const Pcm all = Play(decoder, Packet({AUDIO_CODEC_G711_MONO_8K, 2}, 0, coded));
    ASSERT_EQ(8u, all.size());
    const unsigned char* whole = reinterpret_cast<const unsigned char*>(all.data());
    // The output is 16 bytes, and the copy is the smallest of capacity, count and what lies behind
    // the offset: offset 10 leaves 6. An offset at or past the end succeeds with 0 bytes, while a
    // capacity of 0 is an error.
    struct Case
    {
        unsigned capacity, count, offset;
        bool ok;
        unsigned copied;
    } cases[] = {
        {64, 64, 0, true, 16}, {4, 64, 0, true, 4},   {64, 6, 2, true, 6},  {64, 64, 10, true, 6},
        {64, 64, 16, true, 0}, {64, 64, 40, true, 0}, {0, 64, 0, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.count) + "/" + std::to_string(c.offset));
        // The filler makes an overrun visible: the byte just behind the copied range must still be
        // 0xEE. At most 16 of the 64 bytes are written, so that index stays inside the buffer.
        std::fill(out, out + sizeof out, 0xEE);
        EXPECT_EQ(c.ok, decoder.ReadDecodedPart(out, c.capacity, c.count, c.offset, bytes, samples));
        if (!c.ok)
            continue;
        EXPECT_EQ(c.copied, bytes);
        EXPECT_EQ(c.copied / 2, samples);
        EXPECT_TRUE(std::equal(out, out + c.copied, whole + c.offset));
        EXPECT_EQ(0xEE, out[c.copied]);
    }
    EXPECT_FALSE(decoder.ReadDecodedPart(nullptr, 64, 64, 0, bytes, samples));
}

TEST(DecoderTest, RefusedFormatsFailAndCloseTheCodec)
{
    const Bytes coded(2048, 0x11);  // at least one step of every format below
    // In the last row half a second is about 2147483647 steps of 1020 bytes, some 2.19 million
    // million bytes. That is far beyond 32 bits, so a wrapped product must not pass for a small
    // buffer.
    struct Case
    {
        const char* name;
        Format format;
    } cases[] = {
        {"G.726 at 16 kHz", {AUDIO_CODEC_G726, 3, 1, 16000}},
        {"G.726 in stereo", {AUDIO_CODEC_G721, 0, 2}},
        {"G.726 subtype without a rate", {AUDIO_CODEC_G721, 2}},
        {"G.711 subtype 3", {AUDIO_CODEC_G711, 3}},
        {"G.711 mono 8 kHz in stereo", {AUDIO_CODEC_G711_MONO_8K, 1, 2}},
        {"G.711 with 8-bit output", {AUDIO_CODEC_G711, 1, 1, 8000, 8}},
        {"no channels", {AUDIO_CODEC_PCM, 0, 0}},
        {"no rate", {AUDIO_CODEC_PCM, 0, 1, 0}},
        {"no bits", {AUDIO_CODEC_PCM, 0, 1, 8000, 0}},
        {"half a second beyond any buffer", {AUDIO_CODEC_PCM, 0, 255, 0xFFFFFFFFu, 32}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CmGenericAudioDecoder decoder;
        // A good packet comes first so that there is a codec to close and an old output to
        // discard. Without it the failing ReadDecoded below would say nothing.
        ASSERT_FALSE(Play(decoder, Packet({AUDIO_CODEC_G711, 1}, 0, coded)).empty());
        bool produced = true;
        EXPECT_FALSE(decoder.DecodePacket(Packet(c.format, 1, coded), true, produced));
        EXPECT_FALSE(produced);
        unsigned bytes = 0, samples = 0;
        EXPECT_FALSE(decoder.ReadDecoded(bytes, samples));
        // A good packet afterwards decodes again.
        EXPECT_FALSE(Play(decoder, Packet({AUDIO_CODEC_G711, 1}, 2, coded)).empty());
    }
}

TEST(DecoderTest, OutputBufferGrowsWhenAStepDoesNotFit)
{
    // Four channels of 12-bit samples at 2 Hz: half a second of output is 4
    // bytes, one step 8, so the buffer grows twice by 2 bytes.
    CmGenericAudioDecoder decoder;
    const Bytes coded = {1, 2, 3, 4, 5, 6, 7, 8};
    const Pcm pcm = Play(decoder, Packet({AUDIO_CODEC_PCM, 0, 4, 2, 12}, 0, coded));
    // The eight coded bytes come out as four 16-bit values. The next check compares them as bytes,
    // so it holds for any byte order of the host.
    ASSERT_EQ(4u, pcm.size());
    EXPECT_TRUE(std::equal(coded.begin(), coded.end(), reinterpret_cast<const unsigned char*>(pcm.data())));
}

TEST(DecoderTest, LongPacketsDecodeWholeUpToTheOutputLimitAndBeyondItAreRefused)
{
    // The output limit is 16 MiB of PCM: 8 Mi samples of G.711, 4 Mi bytes of
    // G.721 (G.726 at 32 kbit/s, two samples a byte).
    struct Case
    {
        const char* pName;
        Format format;
        size_t nCoded;
        bool bDecoded;
        size_t nSamples;  // when decoded
    };
    // 8 Mi samples of two bytes make exactly 16 MiB. The row with 16 Mi - 42 coded bytes would
    // need nearly twice the limit.
    const size_t MI = 1u << 20;
    const Case cases[] = {
        {"G.711, 10 s", {AUDIO_CODEC_G711, 1}, 80000, true, 80000},
        {"G.711 at the limit", {AUDIO_CODEC_G711, 1}, 8 * MI, true, 8 * MI},
        {"G.711 a byte over it", {AUDIO_CODEC_G711, 1}, 8 * MI + 1, false, 0},
        {"G.711 at 16 MiB", {AUDIO_CODEC_G711, 2}, 16 * MI - 42, false, 0},
        {"G.721 at the limit", {AUDIO_CODEC_G721, 0}, 4 * MI, true, 8 * MI},
        {"G.721 over it", {AUDIO_CODEC_G721, 0}, 4 * MI + 1, false, 0},
    };
    // The G.721 row over the limit has one surplus byte, less than a 4-byte group, and is refused
    // all the same. The closing check uses 160 bytes for G.721 and 320 for G.711, since both give
    // 320 samples.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        CmGenericAudioDecoder decoder;
        const Bytes coded(c.nCoded, 0x55);
        bool produced = false;
        EXPECT_EQ(c.bDecoded, decoder.DecodePacket(Packet(c.format, 0, coded), false, produced));
        unsigned bytes = 0, samples = 0;
        // A refusal leaves nothing to read, and samples is then expected to keep its initial 0.
        EXPECT_EQ(c.bDecoded, decoder.ReadDecoded(bytes, samples));
        EXPECT_EQ(c.nSamples, samples);
        // After a refused packet the next ordinary one plays.
        EXPECT_EQ(320u,
                  Play(decoder, Packet(c.format, 1, Bytes(c.format.codec == AUDIO_CODEC_G721 ? 160 : 320, 0x55)), false)
                      .size());
    }
}

TEST(DecoderTest, ArbitraryPacketsNeverReadOrWriteOutOfBounds)
{
    // Random formats and payloads of decodable codecs; a sanitizer build
    // catches any stray access.
    uint32_t state = 777;
    // The start value is fixed, so each run sees the same rounds. The arithmetic wraps at 32 bits,
    // and the shift drops the low bits, which repeat quickly in such a generator and would make
    // the remainders below too regular.
    auto next = [&]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    const unsigned short codecs[] = {1, 2, 3, 4, 7, 9};
    const uint32_t rates[] = {0, 1, 8000, 11025, 16000, 48000, 1000000};
    // One decoder serves the whole loop, so leftovers, formats and codec state of one round meet
    // the unrelated packet of the next.
    CmGenericAudioDecoder decoder;
    for (int round = 0; round < 1500; ++round)
    {
        Format f;
        f.codec = codecs[next() % 6];
        // About one value in four is taken from the full range; the rest lie between 0 and 5, so
        // many packets get past the format checks and reach the codecs.
        f.subtype = static_cast<unsigned short>(next() % 4 == 0 ? next() : next() % 6);
        f.channels = static_cast<unsigned char>(next() % 4 == 0 ? next() : 1 + next() % 2);
        f.rate = rates[next() % 7];
        f.bits = static_cast<unsigned char>(next() % 5 == 0 ? next() : 16);
        // The payload has 1 to 300 bytes and is never empty.
        Bytes coded(1 + next() % 300);
        for (auto& b : coded)
            b = static_cast<unsigned char>(next());
        const CmSharedPtr<CmGenericByteData> packet = Packet(f, static_cast<unsigned short>(next()), coded);
        bool produced = false;
        if (round % 2 == 0)
        {
            // The result is ignored because a refusal is as good an outcome as success here. Even
            // rounds take the direct path and odd ones the live queue.
            decoder.DecodePacket(packet, next() % 2 == 0, produced);
        }
        else
        {
            decoder.PushLive(packet.Get());
            decoder.DecodeNext(produced);
        }
        unsigned bytes = 0, samples = 0;
        if (produced && decoder.ReadDecoded(bytes, samples))
        {
            // The buffer is one byte larger than the output and the whole of it is requested, so
            // the decoder has to stop at its own end and report just bytes.
            std::vector<unsigned char> out(bytes + 1);
            unsigned copied = 0;
            EXPECT_TRUE(decoder.ReadDecodedPart(out.data(), bytes + 1, bytes + 1, 0, copied, samples));
            EXPECT_EQ(bytes, copied);
        }
        decoder.TakeFormatChanged();
    }
}
