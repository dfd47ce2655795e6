/*
 * Checks that a render which wraps another one also records what is written to it as WAV files. A
 * WavRecording outlives the renders that feed it: sessions of the same format continue one file,
 * and a new format opens the next. Each test goes through Init and, where it writes, hands over
 * pieces by locking and unlocking the input buffer; the files are read back byte by byte. A
 * recording that fails must not stop the playing, and a render that fails must not start a
 * recording.
 */
#include "audio/kit/NULLAudioRender.h"
#include "audio/kit/RecordingAudioRender.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace UMC;

// A file that cannot be opened gives an empty vector, which the size check of ExpectWav then
// reports.
std::vector<uint8_t> ReadFile(const std::string& sPath)
{
    std::ifstream file(sPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    // Lowest byte first: 40 1F 00 00 in hex gives 0x1F40 = 8000. The top byte is widened to
    // unsigned before the shift, because from 0x80 on it would not fit a signed int.
    return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16) | (uint32_t(b[i + 3]) << 24);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t i)
{
    return static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
}

// Writes the bytes as one piece.
void WritePiece(AudioRender& render, const std::vector<uint8_t>& bytes)
{
    AudioData piece;
    // The lock gives the piece its buffer, so it must come before the size check and the copy. The
    // data size set afterwards tells the render how many of those bytes count when the piece is
    // handed back.
    ASSERT_EQ(UMC_OK, render.LockInputBuffer(&piece));
    ASSERT_LE(bytes.size(), piece.GetBufferSize());
    std::copy(bytes.begin(), bytes.end(), piece.GetBufferPointer());
    piece.SetDataSize(bytes.size());
    ASSERT_EQ(UMC_OK, render.UnLockInputBuffer(&piece, UMC_OK));
}

class RecordingAudioRenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // File names taken from the running test keep the tests from touching each other's files.
        // The "-2" name is the one expected for the second file of a recording.
        const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_sPath = std::string(pInfo->name()) + ".wav";
        m_sSecondPath = std::string(pInfo->name()) + "-2.wav";
        // Removes what an interrupted run may have left, so that old files cannot satisfy the
        // checks.
        std::remove(m_sPath.c_str());
        std::remove(m_sSecondPath.c_str());
    }

    void TearDown() override
    {
        std::remove(m_sPath.c_str());
        std::remove(m_sSecondPath.c_str());
    }

    void SetFormat(int nChannels, int nRate)
    {
        m_params.info.nChannels = nChannels;
        m_params.info.nSampleFrequency = nRate;
        m_params.info.nBitPerSample = 16;
    }

    // Checks a finished WAV file: its header and its data.
    void ExpectWav(const std::string& sPath, int nChannels, int nRate, const std::vector<uint8_t>& data)
    {
        const std::vector<uint8_t> file = ReadFile(sPath);
        // Has to be fatal, since the fixed offsets below would otherwise read past the end of a
        // short file.
        ASSERT_EQ(44 + data.size(), file.size()) << sPath;
        EXPECT_EQ("RIFF", std::string(file.begin(), file.begin() + 4));
        // The RIFF size leaves out its own field and the tag before it, 8 of the 44 header bytes.
        // For 10 data bytes it is 46.
        EXPECT_EQ(36 + data.size(), Le32(file, 4));
        EXPECT_EQ("WAVEfmt ", std::string(file.begin() + 8, file.begin() + 16));
        EXPECT_EQ(1, Le16(file, 20));
        EXPECT_EQ(nChannels, Le16(file, 22));
        EXPECT_EQ(uint32_t(nRate), Le32(file, 24));
        // Bytes per second, with 2 bytes a sample: 16000 Hz in stereo gives 64000, and the block
        // size checked next is 4.
        EXPECT_EQ(uint32_t(nRate * nChannels * 2), Le32(file, 28));
        EXPECT_EQ(nChannels * 2, Le16(file, 32));
        EXPECT_EQ(16, Le16(file, 34));
        EXPECT_EQ("data", std::string(file.begin() + 36, file.begin() + 40));
        EXPECT_EQ(data.size(), Le32(file, 40));
        EXPECT_EQ(data, std::vector<uint8_t>(file.begin() + 44, file.end()));
    }

    std::string m_sPath;
    std::string m_sSecondPath;
    AudioRenderParams m_params;
};

TEST_F(RecordingAudioRenderTest, RecordsOneSessionAcrossRendersAndAFileForEachFormat)
{
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> second = {7, 8, 9, 10};
    const std::vector<uint8_t> stereo = {11, 12, 13, 14, 15, 16, 17, 18};
    {
        // The inner block ends the recording before ExpectWav reads the files.
        WavRecording recording(m_sPath);
        SetFormat(1, 8000);
        {
            RecordingAudioRender render(new NULLAudioRender(), &recording);
            ASSERT_EQ(UMC_OK, render.Init(&m_params));
            // Recorded as written, whatever the volume of the output.
            render.SetVolume(0.25f);
            WritePiece(render, first);
            render.Close();
        }
        {
            // A new render for the same format continues the file.
            RecordingAudioRender render(new NULLAudioRender(), &recording);
            ASSERT_EQ(UMC_OK, render.Init(&m_params));
            WritePiece(render, second);
            // A new format finishes the file and starts the next.
            SetFormat(2, 16000);
            ASSERT_EQ(UMC_OK, render.Init(&m_params));
            WritePiece(render, stereo);
        }
        EXPECT_EQ((std::vector<std::string>{m_sPath, m_sSecondPath}), recording.GetFiles());
        EXPECT_FALSE(recording.HasFailed());
    }
    // The first file must hold both mono sessions in order, 6 + 4 = 10 bytes after one header.
    std::vector<uint8_t> both(first);
    both.insert(both.end(), second.begin(), second.end());
    ExpectWav(m_sPath, 1, 8000, both);
    ExpectWav(m_sSecondPath, 2, 16000, stereo);
}

TEST_F(RecordingAudioRenderTest, ARecordingThatCannotBeWrittenLeavesTheRenderPlaying)
{
    WavRecording recording("no-such-directory/x.wav");
    SetFormat(1, 8000);
    RecordingAudioRender render(new NULLAudioRender(), &recording);
    // Init and the writing succeed although the directory does not exist; only HasFailed tells of
    // the error.
    ASSERT_EQ(UMC_OK, render.Init(&m_params));
    WritePiece(render, {1, 2});
    EXPECT_TRUE(recording.HasFailed());
}

TEST_F(RecordingAudioRenderTest, AFailingInnerRenderRecordsNothing)
{
    WavRecording recording(m_sPath);
    // No channels is a format that Init refuses, and the list of files must then stay empty.
    SetFormat(0, 8000);
    RecordingAudioRender render(new NULLAudioRender(), &recording);
    EXPECT_NE(UMC_OK, render.Init(&m_params));
    EXPECT_TRUE(recording.GetFiles().empty());
}

}  // namespace
