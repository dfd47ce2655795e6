/*
 * Builds audio packets with the packet writer and reads them back through the packet classes, so
 * that writer and reader check each other. One test takes several codecs, bare and in a container,
 * through a write and a parse and compares the fields. The others check the wrap of the sequence
 * counter, the byte layout of a multi packet and the inputs that are answered with an empty
 * vector.
 */
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "audio/PacketWriter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace NmGenericByteData;

namespace
{

typedef std::vector<unsigned char> Bytes;

// The bytes count up from 0x80, so a payload that is shifted or cut short fails the comparison.
// After 128 bytes the cast wraps the value, 0x80 + 128 becoming 0.
Bytes Coded(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(0x80 + i);
    return b;
}

}  // namespace

TEST(PacketWriterTest, WrittenPacketsReadBackWithTheirFields)
{
    struct Case
    {
        CmAudioPacketFormat format;
        bool container;
        uint32_t samples;
        // Bytes of all channels together, while samples counts per channel: 441 stereo samples of
        // 16 bits take 441 * 4 = 1764 bytes, and 320 mono samples in 200 bytes are 5 bits each.
        size_t coded;
    } cases[] = {
        {{AUDIO_CODEC_PCM, 0, 2, 16, 44100}, false, 441, 441 * 4},
        {{AUDIO_CODEC_G711, 2, 2, 16, 16000}, true, 640, 1280},
        {{AUDIO_CODEC_G711_MONO_8K, 1, 1, 16, 8000}, false, 320, 320},
        {{AUDIO_CODEC_G721, 0, 1, 16, 8000}, true, 320, 160},
        {{AUDIO_CODEC_G723, 2, 1, 16, 8000}, false, 320, 200},
        {{AUDIO_CODEC_G726, 0x8001, 1, 16, 8000}, true, 320, 80},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format.nCodecId);
        CmAudioPacketWriter writer(c.format, c.container, 41);
        const Bytes coded = Coded(c.coded);
        const Bytes block = writer.Write(coded.data(), coded.size(), c.samples);
        // One Write moves the counter on by one, but the packet still carries the 41 it started
        // from, as checked below.
        EXPECT_EQ(42, writer.GetNextSequenceNumber());

        CmGenericByteData received(block.data(), static_cast<unsigned>(block.size()));
        ASSERT_EQ(block.size(), received.GetTotalSize());
        EXPECT_EQ(c.container, received.IsMultiPacket());
        CmSharedPtr<CmGenericByteData> out(nullptr);
        // In the container cases received is a multi packet, so this call must also reach the
        // audio packet inside it.
        ASSERT_TRUE(MakeAudioPacket(&received, true, out));
        const auto* p = dynamic_cast<const CmGenericAudioStreamDataPacket*>(out.Get());
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.format.nCodecId, p->GetCodecId());
        EXPECT_EQ(c.format.nCodecSubtype, p->GetCodecSubtype());
        EXPECT_EQ(c.format.nChannels, p->GetChannels());
        EXPECT_EQ(c.format.nBitsPerSample, p->GetBitsPerSample());
        EXPECT_EQ(c.format.nSampleRate, p->GetSampleRate());
        EXPECT_EQ(c.samples, p->GetSampleCount());
        EXPECT_EQ(41, p->GetSequenceNumber());
        ASSERT_EQ(c.coded, p->GetPayloadSize());
        EXPECT_EQ(coded, Bytes(p->GetPayload(), p->GetPayload() + p->GetPayloadSize()));
    }
}

TEST(PacketWriterTest, SequenceNumbersCountUpAndWrap)
{
    CmAudioPacketFormat format;
    format.nCodecId = AUDIO_CODEC_G711_MONO_8K;
    format.nCodecSubtype = 1;
    CmAudioPacketWriter writer(format, false, 65534);
    const Bytes coded = Coded(8);
    // The counter has 16 bits, so 65535 is followed by 0.
    unsigned short expected[] = {65534, 65535, 0, 1};
    for (unsigned short e : expected)
    {
        const Bytes block = writer.Write(coded.data(), coded.size(), 8);
        CmGenericAudioStreamDataPacket p(block.data(), static_cast<unsigned>(block.size()));
        EXPECT_EQ(e, p.GetSequenceNumber());
    }
}

TEST(PacketWriterTest, ContainerHoldsItsPacketsBackToBack)
{
    const Bytes a = CmAudioPacketWriter::MakeGenericPacket(40, Coded(5).data(), 5);
    const Bytes b = CmAudioPacketWriter::MakeGenericPacket(41, Coded(1).data(), 1);
    const Bytes container = CmAudioPacketWriter::MakeMultiPacket({a, b});
    // A 16-byte header comes before the first packet, and b starts right where a ends.
    ASSERT_EQ(16 + a.size() + b.size(), container.size());
    EXPECT_EQ(0xFE, container[0]);
    EXPECT_EQ(0xF0, container[1]);
    // The total size is stored high byte first.
    EXPECT_EQ(container.size(), size_t(container[4]) << 8 | container[5]);
    EXPECT_EQ(2, container[7]);
    EXPECT_EQ(a, Bytes(container.begin() + 16, container.begin() + 16 + a.size()));

    CmGenericByteDataMultiPacket multi(container.data(), static_cast<unsigned>(container.size()));
    const unsigned char* data = nullptr;
    unsigned size = 0;
    ASSERT_TRUE(multi.FindSubPacket(41, 0, data, size));
    EXPECT_EQ(b, Bytes(data, data + size));
}

TEST(PacketWriterTest, RefusesWhatCannotBeFramed)
{
    EXPECT_TRUE(CmAudioPacketWriter::MakeGenericPacket(40, nullptr, 3).empty());
    EXPECT_TRUE(CmAudioPacketWriter::MakeAudioStreamPacket(CmAudioPacketFormat(), 0, 0, nullptr, 1).empty());
    // 65536 packets are one more than 16 bits can count.
    EXPECT_TRUE(CmAudioPacketWriter::MakeMultiPacket(std::vector<Bytes>(0x10000, Bytes(6, 0))).empty());
}
