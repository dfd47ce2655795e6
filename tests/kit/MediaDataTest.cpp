/*
 * Checks the buffer, memory, parameter and code path helpers of the kit. The MediaData tests
 * follow a data window, a pointer and a size, inside a buffer that the object either allocated or
 * was given, and pin down which moves and sizes are refused. The others cover aligned allocation,
 * checked copying, casts that depend on the real class of an object, and the counting of code path
 * selections.
 */
#include "audio/kit/AudioCodec.h"
#include "audio/kit/MediaData.h"
#include "audio/kit/Memory.h"
#include "audio/kit/Processor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace UMC;

bool IsAligned(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) % KIT_BUFFER_ALIGNMENT == 0;
}

TEST(MediaDataTest, AnOwnedBufferStartsEmptyAndAligned)
{
    MediaData data(100);
    ASSERT_NE(nullptr, data.GetBufferPointer());
    EXPECT_TRUE(IsAligned(data.GetBufferPointer()));
    EXPECT_EQ(100u, data.GetBufferSize());
    EXPECT_EQ(data.GetBufferPointer(), data.GetDataPointer());
    EXPECT_EQ(0u, data.GetDataSize());
}

TEST(MediaDataTest, AnOutsideBufferIsAllData)
{
    uint8_t aBytes[10] = {};
    // The object starts with a buffer of its own, so this also covers replacing an owned buffer by
    // an outside one.
    MediaData data(16);
    ASSERT_EQ(UMC_OK, data.SetBufferPointer(aBytes, sizeof(aBytes)));
    EXPECT_EQ(aBytes, data.GetBufferPointer());
    EXPECT_EQ(aBytes, data.GetDataPointer());
    EXPECT_EQ(10u, data.GetBufferSize());
    EXPECT_EQ(10u, data.GetDataSize());
    EXPECT_EQ(UMC_ERR_NULL_PTR, data.SetBufferPointer(nullptr, 4));
}

TEST(MediaDataTest, TheDataWindowStaysInsideTheBuffer)
{
    uint8_t aBytes[10] = {};
    MediaData data;
    ASSERT_EQ(UMC_OK, data.SetBufferPointer(aBytes, sizeof(aBytes)));
    // A refused move changes nothing: the move by 4 that follows still counts from the start of
    // the buffer and leaves 10 - 4 = 6 bytes.
    EXPECT_EQ(UMC_ERR_FAILED, data.MoveDataPointer(11));
    ASSERT_EQ(UMC_OK, data.MoveDataPointer(4));
    EXPECT_EQ(aBytes + 4, data.GetDataPointer());
    EXPECT_EQ(6u, data.GetDataSize());
    // Six bytes remain after the data pointer.
    EXPECT_EQ(UMC_ERR_FAILED, data.SetDataSize(7));
    EXPECT_EQ(UMC_OK, data.SetDataSize(6));
    EXPECT_EQ(UMC_OK, data.SetDataSize(0));
    // The limit is the data, not the buffer: six bytes of buffer still follow the pointer, but the
    // data size is now 0.
    EXPECT_EQ(UMC_ERR_FAILED, data.MoveDataPointer(1));

    ASSERT_EQ(UMC_OK, data.SetTime(1.5, 2.5));
    ASSERT_EQ(UMC_OK, data.Reset());
    // Start values other than 0.0, so the checks pass only if GetTime writes both.
    double dStart = -1.0, dEnd = -1.0;
    data.GetTime(dStart, dEnd);
    EXPECT_EQ(0.0, dStart);
    EXPECT_EQ(0.0, dEnd);
    EXPECT_EQ(aBytes, data.GetDataPointer());
    EXPECT_EQ(0u, data.GetDataSize());
    // Reset empties the window but keeps the buffer, so all 10 bytes can be used again.
    EXPECT_EQ(UMC_OK, data.SetDataSize(10));
}

TEST(MediaDataTest, CloseForgetsTheBuffer)
{
    AudioData data(64);
    data.Close();
    EXPECT_EQ(nullptr, data.GetBufferPointer());
    EXPECT_EQ(0u, data.GetBufferSize());
    EXPECT_EQ(UMC_OK, data.SetDataSize(0));
    EXPECT_EQ(UMC_ERR_FAILED, data.SetDataSize(1));
}

TEST(MemoryTest, AllocationsAreAlignedAndUsable)
{
    // A size of 0 must also give a pointer that can be freed. The sizes 31, 32 and 33 lie on both
    // sides of a multiple of 32.
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(4097)})
    {
        uint8_t* p = static_cast<uint8_t*>(AllocAligned(n));
        ASSERT_NE(nullptr, p) << n;
        EXPECT_TRUE(IsAligned(p)) << n;
        std::memset(p, 0xA5, n);
        FreeAligned(p);
    }
    FreeAligned(nullptr);
}

TEST(MemoryTest, CopyAndZeroCheckTheirPointers)
{
    uint8_t aSrc[4] = {1, 2, 3, 4};
    uint8_t aDst[4] = {};
    ASSERT_EQ(UMC_OK, CopyBytes(aSrc, aDst, 4));
    EXPECT_EQ(0, std::memcmp(aSrc, aDst, 4));
    // Clears three of the four bytes; the fourth must keep its 4, which shows that nothing is
    // written past the count.
    ASSERT_EQ(UMC_OK, ZeroBytes(aDst, 3));
    EXPECT_EQ(0, aDst[2]);
    EXPECT_EQ(4, aDst[3]);
    EXPECT_EQ(UMC_ERR_NULL_PTR, CopyBytes(nullptr, aDst, 1));
    EXPECT_EQ(UMC_ERR_NULL_PTR, CopyBytes(aSrc, nullptr, 1));
    EXPECT_EQ(UMC_ERR_NULL_PTR, ZeroBytes(nullptr, 1));
    EXPECT_EQ(UMC_OK, CopyBytes(nullptr, nullptr, 0));
}

TEST(CodecParamsTest, CastsFollowTheClassHierarchy)
{
    AudioCodecParams audio;
    BaseCodecParams base;
    // Seen through a base pointer, so that the cast has to go by the object and not by the type of
    // the pointer.
    BaseCodecParams* pAudioAsBase = &audio;
    EXPECT_EQ(&audio, DynamicCast<AudioCodecParams>(pAudioAsBase));
    EXPECT_EQ(pAudioAsBase, DynamicCast<BaseCodecParams>(pAudioAsBase));
    EXPECT_EQ(nullptr, DynamicCast<AudioCodecParams>(&base));
    EXPECT_EQ(nullptr, DynamicCast<AudioCodecParams>(static_cast<BaseCodecParams*>(nullptr)));
    EXPECT_TRUE(audio.IsKindOf("BaseCodecParams"));
    EXPECT_FALSE(base.IsKindOf("AudioCodecParams"));
    EXPECT_FALSE(audio.IsKindOf(nullptr));
}

TEST(ProcessorTest, SelectionAcceptsEveryLevelButNegativeOnes)
{
    // The count may not be zero at this point, so only the increase is checked. The refused level
    // -1 adds nothing, hence 2 for three calls.
    const int nBefore = GetCodePathSelectionCount();
    EXPECT_EQ(UMC_OK, SelectCodePath(0));
    EXPECT_EQ(UMC_OK, SelectCodePath(6));
    EXPECT_EQ(UMC_ERR_FAILED, SelectCodePath(-1));
    EXPECT_EQ(nBefore + 2, GetCodePathSelectionCount());
    EXPECT_EQ(0, GetProcessorType());
}

}  // namespace
