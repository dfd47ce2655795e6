/*
 * Runs the codec tool as a separate process through the shell and judges it by its exit code, its
 * error output and the files it writes. Each test works in a temporary directory that SetUp makes
 * and TearDown removes. Run replaces m_sErrors on each call, so a message must be checked before
 * the next run. Results are compared with reference files or with what the G.711 functions give
 * when called directly.
 */
#include "audio/kit/G711.h"
#include "tests/kit/KitTestData.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

class CodecToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time apart; tests within one
        // process use the directory one after another.
        m_dir = fs::temp_directory_path() / ("quorvel-codec-test-" + std::to_string(getpid()));
        fs::create_directories(m_dir);
    }

    void TearDown() override
    {
        std::error_code error;
        // The overload with an error code does not throw, so a failed removal does not fail the
        // test.
        fs::remove_all(m_dir, error);
    }

    std::string Temp(const std::string& sName) const { return (m_dir / sName).string(); }

    static std::string Data(const std::string& sName) { return std::string(QUORVEL_TEST_DATA) + "/" + sName; }

    // Runs the tool with the arguments; its exit code, and its error output in
    // m_sErrors.
    int Run(const std::string& sArguments)
    {
        const std::string sErrors = Temp("stderr.txt");
        // The single quotes keep blanks in paths together, which is why callers quote their file
        // arguments too; a path must not contain a single quote itself.
        const std::string sCommand = std::string("'") + QUORVEL_CODEC_TOOL + "' " + sArguments + " 2>'" + sErrors + "'";
        const int nStatus = std::system(sCommand.c_str());
        m_sErrors = ReadText(sErrors);
        // std::system returns a wait status, from which the exit code has to be unpacked. -1
        // cannot be mistaken for an exit code, as those run from 0 to 255.
        return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    }

    // A file that cannot be opened gives an empty vector and no failure of its own, unlike
    // ReadTestFile, so callers have to check size or content.
    static std::vector<uint8_t> ReadBytes(const std::string& sPath)
    {
        std::ifstream file(sPath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    static std::string ReadText(const std::string& sPath)
    {
        const std::vector<uint8_t> bytes = ReadBytes(sPath);
        return std::string(bytes.begin(), bytes.end());
    }

    fs::path m_dir;
    std::string m_sErrors;
};

// Little-endian, as WAV headers store numbers: 40 1F 00 00 gives 0x1F40 = 8000. The top byte is
// widened first, since shifting it by 24 as an int could overflow. nOffset + 3 must lie within
// bytes.
uint32_t Read32(const std::vector<uint8_t>& bytes, size_t nOffset)
{
    return bytes[nOffset] | (bytes[nOffset + 1] << 8) | (bytes[nOffset + 2] << 16) |
           (uint32_t(bytes[nOffset + 3]) << 24);
}

TEST_F(CodecToolTest, DecodesPackedG726IntoAWavFile)
{
    ASSERT_EQ(0, Run("decode --codec 9 --subtype 0x8003 '" + Data("g726/speech4.msb") + "' '" + Temp("out.wav") + "'"))
        << m_sErrors;
    const std::vector<uint8_t> wav = ReadBytes(Temp("out.wav"));
    // The fixed offsets below need the 44 header bytes: 12 for RIFF and WAVE, 24 for the fmt
    // chunk, 8 for the start of the data chunk.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ("RIFFWAVEfmt data", std::string(wav.begin(), wav.begin() + 4) +
                                      std::string(wav.begin() + 8, wav.begin() + 16) +
                                      std::string(wav.begin() + 36, wav.begin() + 40));
    EXPECT_EQ(1, wav[22]);  // channels
    EXPECT_EQ(8000u, Read32(wav, 24));
    EXPECT_EQ(16, wav[34]);  // bits per sample
    std::vector<uint8_t> expected = NmKitTest::ReadTestFile("g726/speech4.pcm");
    // Cuts the reference to the decoded length. The fixed count of 50856 samples below keeps a
    // shortened output from passing because of this.
    expected.resize(wav.size() - 44);
    EXPECT_EQ(expected.size(), Read32(wav, 40));
    EXPECT_EQ(50856u * 2, expected.size());
    EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, std::vector<uint8_t>(wav.begin() + 44, wav.end())));
}

TEST_F(CodecToolTest, EncodesRawPcmIntoPackedG726)
{
    ASSERT_EQ(0, Run("encode --codec 9 --subtype 3 '" + Data("speech8k.pcm") + "' '" + Temp("out.g726") + "'"))
        << m_sErrors;
    const std::vector<uint8_t> coded = ReadBytes(Temp("out.g726"));
    const std::vector<uint8_t> expected = NmKitTest::ReadTestFile("g726/speech4.lsb");
    // The last two samples are completed to a group of their own.
    ASSERT_EQ(expected.size() + 4, coded.size());
    // The completed group has no counterpart in the reference, so its four bytes are left out.
    EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, std::vector<uint8_t>(coded.begin(), coded.end() - 4)));
}

TEST_F(CodecToolTest, G711ThroughWavFilesMatchesTheKit)
{
    // Each run reads the file the one before it wrote, so a failure must stop the test here.
    ASSERT_EQ(0, Run("decode --codec 1 '" + Data("speech8k.pcm") + "' '" + Temp("speech.wav") + "'")) << m_sErrors;
    ASSERT_EQ(0, Run("encode --codec 3 --subtype 2 '" + Temp("speech.wav") + "' '" + Temp("speech.alaw") + "'"))
        << m_sErrors;
    ASSERT_EQ(0, Run("decode --codec 3 --subtype 2 '" + Temp("speech.alaw") + "' '" + Temp("speech.raw") + "'"))
        << m_sErrors;

    const std::vector<int16_t> speech = NmKitTest::ReadTestPcm("speech8k.pcm");
    std::vector<uint8_t> codes(speech.size());
    ASSERT_EQ(UMC::UMC_OK, UMC::G711CompressALaw(speech.data(), codes.data(), speech.size()));
    std::vector<int16_t> expected(speech.size());
    ASSERT_EQ(UMC::UMC_OK, UMC::G711ExpandALaw(codes.data(), expected.data(), codes.size()));
    // Equal codes also show that the WAV header was skipped: its 44 bytes taken as samples would
    // put 22 extra codes in front.
    EXPECT_EQ(codes, ReadBytes(Temp("speech.alaw")));
    // The .raw output is read as samples from its first byte, so it must carry no header.
    EXPECT_EQ(-1, NmKitTest::FirstDifference(expected, NmKitTest::ToSamples(ReadBytes(Temp("speech.raw")))));
}

TEST_F(CodecToolTest, ErrorsExitWithTwoAndSayWhy)
{
    const std::string sIn = "'" + Data("g726/speech4.lsb") + "'";
    const std::string sOut = "'" + Temp("never") + "'";
    struct Case
    {
        std::string sArguments;
        const char* pszMessage;
    };
    // In the row with .wav after sIn, the shell joins the quoted path and the suffix into one
    // name, of a file that is not there. The "/y" row fails because no directory x was made.
    const Case CASES[] = {
        {"decode --codec 5 " + sIn + " " + sOut, "unknown codec 5"},
        {"encode --codec 12 " + sIn + " " + sOut, "unknown codec 12"},
        {"decode --codec 9 --subtype 7 " + sIn + " " + sOut, "not a format"},
        {"encode --codec 4 --subtype 1 --rate 16000 " + sIn + " " + sOut, "not a format"},
        {"decode --codec 3 --subtype 1 --channels 2 " + sIn + " " + sOut, "not a format"},
        {"decode --codec 9 --subtype 3 '" + Temp("missing") + "' " + sOut, "cannot open"},
        {"encode --codec 2 --subtype 1 " + sIn + ".wav " + sOut, "cannot open"},
        {"encode --codec 2 --subtype 1 '" + Data("g726/speech4.pcm") + "' '" + Temp("x") + "/y'", "cannot write"},
        {"decode --subtype 3 " + sIn + " " + sOut, "--codec is missing"},
        {"decode --codec nine " + sIn + " " + sOut, "needs a number"},
        {"play --codec 9 " + sIn + " " + sOut, "unknown command"},
    };
    for (const Case& c : CASES)
    {
        SCOPED_TRACE(c.sArguments);
        EXPECT_EQ(2, Run(c.sArguments));
        EXPECT_NE(std::string::npos, m_sErrors.find(c.pszMessage)) << m_sErrors;
    }
    // All rows but the "cannot write" one name this output, and a refused run must not leave even
    // an empty file behind.
    EXPECT_FALSE(fs::exists(Temp("never")));
}

}  // namespace
