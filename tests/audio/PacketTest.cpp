/*
 * Builds byte blocks in memory and checks how the packet classes frame them, read their header
 * fields, search containers and hand out decodable audio. Blocks come from CmAudioPacketWriter or
 * are laid down by hand with Put16 and Put32, which lets a test damage one field and leave the
 * rest valid. A packet object attached to a block points into it instead of copying, so each Bytes
 * variable has to outlive the views made from it. The later tests cover MakeAudioPacket, then
 * ownership of the bytes, and the last one feeds mutated and random blocks through the same calls.
 * The tests share no state, only the helpers at the top.
 */
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/PacketWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace NmGenericByteData;

namespace
{

typedef std::vector<unsigned char> Bytes;

// Stores the high byte first, so 0xFEF0 becomes FE F0. It overwrites in place and does not check
// bounds: the block must already hold at + 2 bytes.
void Put16(Bytes& b, size_t at, unsigned v)
{
    b[at] = static_cast<unsigned char>(v >> 8);
    b[at + 1] = static_cast<unsigned char>(v);
}

// Writes the high half and then the low half, which keeps all four bytes big-endian. The block
// must already hold at + 4 bytes.
void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, v >> 16);
    Put16(b, at + 2, v & 0xFFFF);
}

// A block of `size` bytes starting with a type code and a 32-bit length.
Bytes Block(size_t size, unsigned type, uint32_t declared)
{
    // The filler is not zero, so a field that was not written does not pass for a declared length
    // of 0, which has a meaning of its own: take the whole block.
    Bytes b(size, 0x5A);
    if (size >= 2)
        Put16(b, 0, type);
    // A block of 2 to 5 bytes gets its type but no length, since the length field ends at byte 6.
    // Block(5, 40, 0) therefore holds the type and three filler bytes.
    if (size >= 6)
        Put32(b, 2, declared);
    return b;
}

// Makes a complete audio packet through the writer. The sample count and the coded size are
// independent here: nothing ties `samples` to `codedSize`, so a test can claim 400 samples over
// 100 bytes.
Bytes AudioPacket(unsigned short codec, unsigned short subtype, unsigned short sequence, uint32_t samples,
                  size_t codedSize, uint32_t rate = 8000, unsigned char channels = 1)
{
    CmAudioPacketFormat format;
    format.nCodecId = codec;
    format.nCodecSubtype = subtype;
    format.nChannels = channels;
    format.nSampleRate = rate;
    Bytes coded(codedSize);
    // Gives 1, 8, 15 and so on, cut to a byte. Neighbouring bytes differ, so a payload read from a
    // shifted offset would not look the same.
    for (size_t i = 0; i < codedSize; ++i)
        coded[i] = static_cast<unsigned char>(i * 7 + 1);
    return CmAudioPacketWriter::MakeAudioStreamPacket(format, sequence, samples, coded.data(), coded.size());
}

// Selects the packet class under test, because the same block can frame differently in each: type
// 32 has a 42-byte header as Audio but a 6-byte one as Generic.
enum class Kind
{
    Generic,
    Audio,
    Multi
};

// The object returned refers to the bytes of `b`, so a non-empty `b` must live as long as it does.
std::unique_ptr<CmGenericByteData> MakeView(Kind kind, const Bytes& b)
{
    const unsigned size = static_cast<unsigned>(b.size());
    // data() of an empty vector may or may not be null, so null is passed explicitly to get the
    // same start each time.
    const unsigned char* data = b.empty() ? nullptr : b.data();
    switch (kind)
    {
        case Kind::Audio:
            return std::make_unique<CmGenericAudioStreamDataPacket>(data, size);
        case Kind::Multi:
            return std::make_unique<CmGenericByteDataMultiPacket>(data, size);
        default:
            return std::make_unique<CmGenericByteData>(data, size);
    }
}

}  // namespace

// Each row attaches one block to an empty packet of the given class. A block is accepted only if
// at least one payload byte remains after the header and the declared length lies within the
// block.
TEST(ByteDataTest, AttachFramesOrRejectsBlocks)
{
    Bytes frameType(60, 0);
    Put16(frameType, 0, 3);  // frame type: header 36 + 4
    Put16(frameType, 2, 4);
    Put32(frameType, 8, 10);  // total 50 of 60
    Bytes frameWrap(60, 0);
    Put16(frameWrap, 0, 1);
    Put32(frameWrap, 8, 0xFFFFFFFFu - 35);  // 36 + this wraps to 0 in 32 bits
    Bytes jpeg(6, 0);
    // The remaining four bytes stay zero. A JPEG block has no packet header to strip, so its row
    // expects header 0 and all 6 bytes as payload.
    Put16(jpeg, 0, BYTE_DATA_TYPE_JPEG);

    struct Case
    {
        const char* name;
        Kind kind;
        Bytes block;
        bool ok;
        // Expected sizes in bytes. Declared 45 in a 50-byte audio block gives 42 + 3, and the last
        // 5 bytes are left out. Rejected rows use 0 and 0, so that the sum below also demands a
        // total size of 0.
        unsigned header, payload;
    } cases[] = {
        {"5 bytes", Kind::Generic, Block(5, 40, 0), false, 0, 0},
        {"6-byte audio block is shorter than its header", Kind::Audio, Block(6, 32, 0), false, 0, 0},
        {"6-byte generic block leaves no payload", Kind::Generic, Block(6, 40, 0), false, 0, 0},
        {"audio, declared 0 takes the whole block", Kind::Audio, Block(50, 32, 0), true, 42, 8},
        {"audio, declared 42 has no payload", Kind::Audio, Block(50, 32, 42), false, 0, 0},
        {"audio, declared beyond the block", Kind::Audio, Block(50, 32, 51), false, 0, 0},
        {"audio, bytes after the declared length ignored", Kind::Audio, Block(50, 32, 45), true, 42, 3},
        {"audio block seen by the generic class", Kind::Generic, Block(50, 32, 0), true, 6, 44},
        {"declared 0xFFFFFFFF", Kind::Generic, Block(50, 40, 0xFFFFFFFFu), false, 0, 0},
        {"multi-packet header is 16 bytes", Kind::Multi, Block(20, 0xFEF0, 0), true, 16, 4},
        {"multi-packet shorter than its header", Kind::Multi, Block(12, 0xFEF0, 0), false, 0, 0},
        {"bare JPEG of 6 bytes is taken whole", Kind::Generic, jpeg, true, 0, 6},
        {"frame type with header extension", Kind::Generic, frameType, true, 40, 10},
        {"frame type whose length does not fit 32 bits", Kind::Generic, frameWrap, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The packet starts without data, so whatever it holds afterwards comes from Attach. The
        // temporary Bytes may go at once because an empty block is passed on as null.
        std::unique_ptr<CmGenericByteData> p = MakeView(c.kind, Bytes());
        const bool ok = p->Attach(c.block.data(), static_cast<unsigned>(c.block.size()));
        EXPECT_EQ(c.ok, ok);
        EXPECT_EQ(c.ok, !p->IsEmpty());
        EXPECT_EQ(c.header + c.payload, p->GetTotalSize());
        EXPECT_EQ(c.payload, p->GetPayloadSize());
        if (ok)
        {
            EXPECT_EQ(c.block.data(), p->GetData());
            EXPECT_EQ(c.block.data() + c.header, p->GetPayload());
        }
        else
        {
            EXPECT_EQ(nullptr, p->GetPayload());
        }
    }
}

TEST(ByteDataTest, NullDataIsRejected)
{
    // The size of 100 must not count when there is no data behind it.
    CmGenericByteData packet(nullptr, 100);
    EXPECT_TRUE(packet.IsEmpty());
}

// The type of an empty packet reads as the container type, not as 0. Code that branches on
// IsMultiPacket has to test IsEmpty as well, or it will take an empty packet for a container.
TEST(ByteDataTest, EmptyPacketReadsAsMultiPacket)
{
    CmGenericByteData empty;
    EXPECT_EQ(0xFEF0, empty.GetType());
    EXPECT_TRUE(empty.IsMultiPacket());
    EXPECT_FALSE(empty.IsGenericType());
    EXPECT_EQ(nullptr, empty.GetPayload());
    EXPECT_EQ(0u, empty.GetTotalSize());
}

TEST(ByteDataTest, AcceptedTypesDependOnTheClass)
{
    // The values sit on the edges of the accepted ranges: 10 passes and 11 fails for the generic
    // class, and 0xFDFF passes where 0xFE00 fails for the generic and single classes.
    struct Case
    {
        unsigned type;
        bool generic, single, multi, audio;
    } cases[] = {
        {1, true, false, false, false},       {10, true, false, false, false},    {11, false, false, false, false},
        {16, true, true, false, false},       {32, true, true, false, true},      {0xFDFF, true, true, false, false},
        {0xFE00, false, false, false, false}, {0xFEF0, true, false, true, false}, {0xFFD8, true, false, false, false},
    };
    // The four packets stay empty throughout: the answer depends on the class and the type passed
    // in, not on attached bytes.
    CmGenericByteData generic;
    CmGenericByteDataSinglePacket single;
    CmGenericByteDataMultiPacket multi;
    CmGenericAudioStreamDataPacket audio;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.generic, generic.IsAcceptedType(c.type));
        EXPECT_EQ(c.single, single.IsAcceptedType(c.type));
        EXPECT_EQ(c.multi, multi.IsAcceptedType(c.type));
        EXPECT_EQ(c.audio, audio.IsAcceptedType(c.type));
    }
}

TEST(AudioPacketTest, HeaderFieldsAreReadBigEndian)
{
    // The two bytes of 0x1234 differ, so reading them in the wrong order would give 0x3412. The
    // subtype 0x8003 has its top bit set and would turn negative if it were read as a signed
    // 16-bit value.
    const Bytes b = AudioPacket(9, 0x8003, 0x1234, 400, 100, 8000, 1);
    CmGenericAudioStreamDataPacket p(b.data(), static_cast<unsigned>(b.size()));
    EXPECT_TRUE(p.IsAudioStream());
    EXPECT_EQ(9, p.GetCodecId());
    EXPECT_EQ(0x1234, p.GetSequenceNumber());
    EXPECT_EQ(0x1233, p.GetPreviousSequenceNumber());
    EXPECT_EQ(400u, p.GetSampleCount());
    EXPECT_EQ(1, p.GetChannels());
    // AudioPacket does not set a sample width, so this is the value that results when the caller
    // leaves it alone.
    EXPECT_EQ(16, p.GetBitsPerSample());
    EXPECT_EQ(8000u, p.GetSampleRate());
    EXPECT_EQ(0x8003, p.GetCodecSubtype());
    EXPECT_EQ(100u, p.GetPayloadSize());
}

TEST(AudioPacketTest, CodecIdOutsideTheKnownRangesReadsAsZero)
{
    struct Case
    {
        // `stored` is what the header holds and `read` what GetCodecId returns. The rows probe the
        // ends of the two known ranges, 1 to 12 and 16 to 20, and the values just outside them.
        unsigned short stored, read;
    } cases[] = {{0, 0}, {1, 1}, {5, 5}, {12, 12}, {13, 0}, {15, 0}, {16, 16}, {20, 20}, {21, 0}, {0xFFFF, 0}};
    for (const Case& c : cases)
    {
        const Bytes b = AudioPacket(c.stored, 1, 0, 8, 8);
        CmGenericAudioStreamDataPacket p(b.data(), static_cast<unsigned>(b.size()));
        EXPECT_EQ(c.read, p.GetCodecId()) << c.stored;
    }
}

// Sequence numbers are 16 bits wide, so the one before 0 is 65535 and not -1.
TEST(AudioPacketTest, PreviousSequenceNumberWraps)
{
    const Bytes b = AudioPacket(2, 1, 0, 8, 8);
    CmGenericAudioStreamDataPacket p(b.data(), static_cast<unsigned>(b.size()));
    EXPECT_EQ(65535, p.GetPreviousSequenceNumber());
}

// A partial millisecond counts as a whole one: 401 samples at 8000 Hz last 50.125 ms and read as
// 51. A rate of 0 must give 0 instead of a division by zero. The last row needs 64-bit arithmetic,
// as 4294967295 samples times 1000 does not fit 32 bits.
TEST(AudioPacketTest, DurationRoundsUpToWholeMilliseconds)
{
    struct Case
    {
        uint32_t samples, rate;
        int64_t ms;
    } cases[] = {{400, 8000, 50},
                 {401, 8000, 51},
                 {1, 8000, 1},
                 {441, 11025, 40},
                 {0, 8000, 0},
                 {400, 0, 0},
                 {0xFFFFFFFFu, 1, 4294967295000LL}};
    for (const Case& c : cases)
    {
        const Bytes b = AudioPacket(1, 0, 0, c.samples, 2, c.rate);
        CmGenericAudioStreamDataPacket p(b.data(), static_cast<unsigned>(b.size()));
        EXPECT_EQ(c.ms, p.GetDuration().GetTotalMilliseconds()) << c.samples << " at " << c.rate;
    }
}

TEST(AudioPacketTest, ReadersGiveZeroForPacketsThatAreNotFramedAudio)
{
    // A type-40 block frames with the generic header in the audio class, but
    // its fields are not audio fields.
    Bytes other = AudioPacket(2, 1, 7, 400, 100);
    // Only the type changes. Codec 2, sequence 7 and 400 samples are still in the bytes, so the
    // zeros below show that the readers look at the type first.
    Put16(other, 0, 40);
    CmGenericAudioStreamDataPacket wrongType(other.data(), static_cast<unsigned>(other.size()));
    ASSERT_FALSE(wrongType.IsEmpty());
    CmGenericAudioStreamDataPacket empty;
    for (const CmGenericAudioStreamDataPacket* p : {&wrongType, &empty})
    {
        EXPECT_FALSE(p->IsAudioStream());
        EXPECT_EQ(0, p->GetCodecId());
        EXPECT_EQ(0, p->GetSequenceNumber());
        // Must be 0 and not 65535: the wrap from sequence 0 applies only to a real audio packet.
        EXPECT_EQ(0, p->GetPreviousSequenceNumber());
        EXPECT_EQ(0u, p->GetSampleCount());
        EXPECT_EQ(0u, p->GetSampleRate());
        EXPECT_EQ(0, p->GetChannels());
        EXPECT_EQ(0, p->GetCodecSubtype());
        EXPECT_EQ(0, p->GetDuration().GetTotalMilliseconds());
    }
}

// The index counts matches of the wanted type, not positions in the container. With the order
// other, audio, audio2, type 32 at index 0 is the second packet held.
TEST(MultiPacketTest, FindSubPacketCountsOnlyPacketsOfTheWantedType)
{
    const Bytes other = CmAudioPacketWriter::MakeGenericPacket(40, reinterpret_cast<const unsigned char*>("abcd"), 4);
    const Bytes audio = AudioPacket(2, 1, 1, 8, 8);
    const Bytes audio2 = AudioPacket(2, 1, 2, 8, 8);
    Bytes container = CmAudioPacketWriter::MakeMultiPacket({other, audio, audio2});
    // The first packet follows the 16-byte container header, and the audio comes right after it.
    const size_t audioAt = 16 + other.size();

    CmGenericByteDataMultiPacket multi(container.data(), static_cast<unsigned>(container.size()));
    ASSERT_FALSE(multi.IsEmpty());
    struct Case
    {
        unsigned type, index;
        bool found;
        // Offset from the start of the container, and full size of the sub-packet including its
        // own header.
        size_t at, size;
    } cases[] = {
        {32, 0, true, audioAt, audio.size()},
        {32, 1, true, audioAt + audio.size(), audio2.size()},
        {40, 0, true, 16, other.size()},
        {32, 2, false, 0, 0},  // only two audio packets
        {32, 3, false, 0, 0},  // index beyond the count fails at once
        {41, 0, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.index));
        const unsigned char* data = nullptr;
        unsigned size = 0;
        EXPECT_EQ(c.found, multi.FindSubPacket(c.type, c.index, data, size));
        if (c.found)
        {
            EXPECT_EQ(container.data() + c.at, data);
            EXPECT_EQ(c.size, size);
        }
    }

    const unsigned char* data = nullptr;
    unsigned size = 0;
    // Has to agree with a search for type 32 at index 0, passing over the type-40 packet in front.
    EXPECT_TRUE(multi.FindFirstAudioSubPacket(data, size));
    EXPECT_EQ(container.data() + audioAt, data);
}

// Each container has a single defect, and the search must fail on it and also clear its output
// arguments.
TEST(MultiPacketTest, DamagedContainersFindNothing)
{
    const Bytes audio = AudioPacket(2, 1, 1, 8, 8);
    const Bytes good = CmAudioPacketWriter::MakeMultiPacket({audio});

    Bytes noCount = good;
    // The count is a 16-bit field at offset 6. With 0 there, the intact audio packet behind it
    // must not be found.
    Put16(noCount, 6, 0);
    Bytes overlong = good;  // the sub-packet claims more than the container holds
    // The sub-packet starts at 16 and its length field 2 bytes later. The container ends with this
    // packet, so one byte more than its size already reaches past the end.
    Put32(overlong, 16 + 2, static_cast<uint32_t>(audio.size() + 1));
    Bytes countTooHigh = CmAudioPacketWriter::MakeMultiPacket(
        {CmAudioPacketWriter::MakeGenericPacket(40, reinterpret_cast<const unsigned char*>("x"), 1)});
    // After the one packet the search still expects two more and has to stop at the end of the
    // block.
    Put16(countTooHigh, 6, 3);  // says three packets, holds one (not audio)
    Bytes notContainer = good;
    // The contents are still valid. Only the type is wrong, and that alone must prevent a search.
    Put16(notContainer, 0, 40);

    for (const Bytes* b : {&noCount, &overlong, &countTooHigh, &notContainer})
    {
        CmGenericByteDataMultiPacket multi(b->data(), static_cast<unsigned>(b->size()));
        // Starts with values that are not null and not 0, so that the checks below prove they were
        // cleared. The pointer is only compared, never read through.
        const unsigned char* data = reinterpret_cast<const unsigned char*>(1);
        unsigned size = 1;
        EXPECT_FALSE(multi.FindFirstAudioSubPacket(data, size));
        EXPECT_EQ(nullptr, data);
        EXPECT_EQ(0u, size);
    }
}

// MakeAudioPacket takes either a bare audio packet or a container, and in both cases the codec
// must be one that can be decoded. A valid header alone is not enough, as codec 5 shows.
TEST(MakeAudioPacketTest, AcceptsOnlyDecodableAudio)
{
    const Bytes g711 = AudioPacket(2, 1, 1, 8, 8);
    const Bytes codec5 = AudioPacket(5, 1, 1, 8, 8);
    const Bytes codec13 = AudioPacket(13, 1, 1, 8, 8);
    // The payload is itself a complete audio packet. It must not be found, because only containers
    // are searched for packets inside.
    const Bytes generic = CmAudioPacketWriter::MakeGenericPacket(40, g711.data(), g711.size());
    // The audio comes second, so the search has to step over the generic packet to reach codec 9.
    const Bytes inContainer = CmAudioPacketWriter::MakeMultiPacket({generic, AudioPacket(9, 2, 1, 8, 3)});
    const Bytes codec5InContainer = CmAudioPacketWriter::MakeMultiPacket({codec5});
    const Bytes noAudioInContainer = CmAudioPacketWriter::MakeMultiPacket({generic});
    Bytes jpeg(20, 0);
    Put16(jpeg, 0, BYTE_DATA_TYPE_JPEG);

    struct Case
    {
        const char* name;
        const Bytes* block;
        bool ok;
        unsigned codec;
    } cases[] = {
        {"bare G.711 packet", &g711, true, 2},
        {"codec 5 is valid but not decoded", &codec5, false, 0},
        {"codec 13 reads as 0", &codec13, false, 0},
        {"generic packet of another type", &generic, false, 0},
        {"first audio packet in a container", &inContainer, true, 9},
        {"undecodable packet in a container", &codec5InContainer, false, 0},
        {"container without audio", &noAudioInContainer, false, 0},
        {"bare JPEG", &jpeg, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Acceptance must not depend on whether the bytes are copied or shared.
        for (bool copy : {false, true})
        {
            CmGenericByteData source(c.block->data(), static_cast<unsigned>(c.block->size()));
            ASSERT_FALSE(source.IsEmpty());
            // A placeholder object, so that a refused call can be seen to leave the pointer as it
            // was. Only its address matters here.
            CmSharedPtr<CmGenericByteData> out(new CmGenericByteData(g711.data(), 10));
            CmGenericByteData* before = out.Get();
            EXPECT_EQ(c.ok, MakeAudioPacket(&source, copy, out));
            if (!c.ok)
            {
                EXPECT_EQ(before, out.Get()) << "out must stay untouched";
                continue;
            }
            // The result is handed back through the base class, but the object has to be of the
            // audio class for callers to read the header fields.
            auto* audio = dynamic_cast<CmGenericAudioStreamDataPacket*>(out.Get());
            ASSERT_NE(nullptr, audio);
            EXPECT_EQ(c.codec, audio->GetCodecId());
        }
    }
    // A null source and an empty one are refused without touching `out`, which therefore stays
    // null.
    CmSharedPtr<CmGenericByteData> out(nullptr);
    CmGenericByteData empty;
    EXPECT_FALSE(MakeAudioPacket(nullptr, true, out));
    EXPECT_FALSE(MakeAudioPacket(&empty, true, out));
    EXPECT_TRUE(out.IsNull());
}

TEST(MakeAudioPacketTest, CopyOwnsItsBytesAndViewSharesTheSource)
{
    Bytes block = AudioPacket(3, 2, 9, 16, 16);
    CmGenericByteData source(block.data(), static_cast<unsigned>(block.size()));
    CmSharedPtr<CmGenericByteData> copy(nullptr), view(nullptr);
    ASSERT_TRUE(MakeAudioPacket(&source, true, copy));
    ASSERT_TRUE(MakeAudioPacket(&source, false, view));

    EXPECT_EQ(block.data(), view->GetData());
    EXPECT_NE(block.data(), copy->GetData());
    EXPECT_EQ(0, std::memcmp(block.data(), copy->GetData(), block.size()));

    // The copy keeps the bytes it had; the view sees the source change.
    block[AUDIO_STREAM_HEADER_SIZE] ^= 0xFF;
    // The flipped byte is the first of the payload, behind the header, so the packets stay valid
    // and differ in this one byte.
    EXPECT_EQ(block[AUDIO_STREAM_HEADER_SIZE], view->GetPayload()[0]);
    EXPECT_NE(block[AUDIO_STREAM_HEADER_SIZE], copy->GetPayload()[0]);

    // Dropping the view must not free bytes it does not own (a sanitizer
    // build reports the bad free); the copy frees its own.
    view.Reset();
    copy.Reset();
    EXPECT_EQ(block.data(), source.GetData());
}

// Sharing is requested with false, yet the result must not point into the container. Its data has
// to lie outside the container's range of addresses.
TEST(MakeAudioPacketTest, ContainedPacketIsAlwaysCopied)
{
    const Bytes container = CmAudioPacketWriter::MakeMultiPacket({AudioPacket(2, 1, 1, 8, 8)});
    CmGenericByteData source(container.data(), static_cast<unsigned>(container.size()));
    CmSharedPtr<CmGenericByteData> out(nullptr);
    ASSERT_TRUE(MakeAudioPacket(&source, false, out));
    const unsigned char* begin = container.data();
    const unsigned char* end = begin + container.size();
    EXPECT_FALSE(out->GetData() >= begin && out->GetData() < end);
}

TEST(ByteDataTest, CopyIsDeepAndSelfAssignmentKeepsTheBytes)
{
    Bytes block = AudioPacket(1, 0, 3, 4, 8);
    CmGenericAudioStreamDataPacket view(block.data(), static_cast<unsigned>(block.size()));
    CmGenericAudioStreamDataPacket copy(view);
    // Same size, so the vector keeps its buffer and the view's pointer stays valid while the bytes
    // under it turn to zero. The copy must still read sequence 3.
    block.assign(block.size(), 0);
    EXPECT_EQ(3, copy.GetSequenceNumber());
    EXPECT_EQ(view.GetTotalSize(), copy.GetTotalSize());

    // An assignment that released its old bytes before copying would read freed memory here.
    copy = copy;
    EXPECT_EQ(3, copy.GetSequenceNumber());
    CmGenericAudioStreamDataPacket assigned;
    assigned = copy;
    // Assignment is deep too: equal addresses would mean two packets sharing one buffer.
    EXPECT_NE(copy.GetData(), assigned.GetData());
    EXPECT_EQ(4u, assigned.GetSampleCount());

    CmGenericByteData empty;
    CmGenericByteData emptyCopy(empty);
    EXPECT_TRUE(emptyCopy.IsEmpty());
}

// A packet frees bytes handed to it with SetReleaseOnDestroy and SetDeleteData. They must come
// from new[], as they do here.
TEST(ByteDataTest, HandedOverBytesAreFreedOnDestructionAndOnReattach)
{
    // Leaks show in a sanitizer build.
    const Bytes model = AudioPacket(2, 1, 1, 8, 8);
    auto* owned = new unsigned char[model.size()];
    std::memcpy(owned, model.data(), model.size());
    {
        CmGenericAudioStreamDataPacket packet(owned, static_cast<unsigned>(model.size()));
        packet.SetReleaseOnDestroy(true);
        packet.SetDeleteData(true);
        auto* second = new unsigned char[model.size()];
        std::memcpy(second, model.data(), model.size());
        // Attaching the second block has to free the first, since nothing else still refers to it
        // for that purpose.
        ASSERT_TRUE(packet.Attach(second, static_cast<unsigned>(model.size())));
        // Not owned after a fresh Attach until handed over again.
        packet.SetReleaseOnDestroy(true);
        packet.SetDeleteData(true);
        EXPECT_EQ(1, packet.GetSequenceNumber());
    }
}

TEST(ByteDataTest, ArbitraryBytesNeverReadOutsideTheBlock)
{
    // Mutations of valid packets and containers plus plain noise; a sanitizer
    // build catches any access outside the block.
    const Bytes seeds[] = {
        AudioPacket(2, 1, 1, 8, 8),
        CmAudioPacketWriter::MakeMultiPacket(
            {CmAudioPacketWriter::MakeGenericPacket(40, reinterpret_cast<const unsigned char*>("xy"), 2),
             AudioPacket(9, 3, 2, 16, 8)}),
    };
    // A fixed start value makes every run go through the same blocks, so a failing round can be
    // repeated.
    uint32_t state = 12345;
    auto next = [&]() {
        state = state * 1103515245u + 12345u;
        // Uses the upper 16 bits, because the low bits of such a generator repeat after short
        // periods. Results lie between 0 and 65535.
        return state >> 16;
    };
    for (int round = 0; round < 4000; ++round)
    {
        Bytes b;
        // Rounds go by threes: remainders 0 and 1 pick the seed of that index, the bare packet or
        // the container, and 2 makes noise of 0 to 79 bytes.
        if (round % 3 == 2)
        {
            b.resize(next() % 80);
            for (auto& x : b)
                x = static_cast<unsigned char>(next());
        }
        else
        {
            b = seeds[round % 3];
            for (int k = 0; k < 3; ++k)
                b[next() % b.size()] = static_cast<unsigned char>(next());
            // Cuts the block to anything from 0 bytes to its full length. This must follow the
            // mutations, since the modulo above would divide by zero on an empty block.
            b.resize(next() % (b.size() + 1));
        }
        // An exact-size heap copy so that reading one byte too far is caught.
        std::unique_ptr<unsigned char[]> heap(new unsigned char[b.size()]);
        // data() may be null for an empty vector, and memcpy must not be given a null pointer even
        // for 0 bytes.
        if (!b.empty())
            std::memcpy(heap.get(), b.data(), b.size());
        const unsigned size = static_cast<unsigned>(b.size());

        CmGenericByteData source(heap.get(), size);
        // Holds for rejected blocks too, whose total size is 0.
        EXPECT_LE(source.GetTotalSize(), size);
        // Declared after `heap` and so destroyed before it, which matters in the odd rounds, where
        // the result may be a view into those bytes.
        CmSharedPtr<CmGenericByteData> out(nullptr);
        if (MakeAudioPacket(&source, round % 2 == 0, out))
        {
            auto* audio = dynamic_cast<CmGenericAudioStreamDataPacket*>(out.Get());
            ASSERT_NE(nullptr, audio);
            EXPECT_LE(audio->GetTotalSize(), size);
            EXPECT_TRUE(IsDecodableAudioCodec(audio->GetCodecId()));
            EXPECT_GT(audio->GetPayloadSize(), 0u);
        }
        CmGenericByteDataMultiPacket multi(heap.get(), size);
        const unsigned char* data = nullptr;
        unsigned subSize = 0;
        for (unsigned index = 0; index < 3; ++index)
        {
            // A hit must lie wholly inside the block, whatever count and lengths the damaged
            // header claims.
            if (multi.FindSubPacket(32, index, data, subSize))
            {
                EXPECT_GE(data, heap.get());
                EXPECT_LE(data + subSize, heap.get() + size);
            }
        }
    }
}
