/*
 * Tests the diagnostic log through the files it leaves behind: the line format, the rotation at a
 * size limit, writing from several threads, and where the configured path comes from. The log is
 * one shared state for the whole process, so each test opens it on a file in a folder of its own
 * and closes it before reading. TextOf strips the timestamp so that the tests can compare the rest
 * exactly.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/DiagnosticLog.h"

namespace fs = std::filesystem;

namespace
{

// Opened in binary so that a stray carriage return stays visible in the line. A file that cannot
// be opened gives an empty list.
std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string sLine;
    while (std::getline(in, sLine))
        lines.push_back(sLine);
    return lines;
}

// The text of a line, behind its timestamp; empty when the line does not
// start with one.
// (std::regex is not used: GCC 12 warns inside it under the sanitizers.)
std::string TextOf(const std::string& sLine)
{
    // 2026-12-31T20:14:17.123Z text
    const char PATTERN[] = "dddd-dd-ddTdd:dd:dd.dddZ ";
    // Leaves out the terminating null, which makes 25 characters, the space after the Z included.
    const size_t nLength = sizeof(PATTERN) - 1;
    if (sLine.size() < nLength)
        return std::string();
    for (size_t i = 0; i < nLength; ++i)
    {
        const bool bDigit = sLine[i] >= '0' && sLine[i] <= '9';
        // A 'd' in the pattern accepts any digit, and every other character must match itself.
        if (PATTERN[i] == 'd' ? !bDigit : sLine[i] != PATTERN[i])
            return std::string();
    }
    return sLine.substr(nLength);
}

// Reads "thread T line L"; false for any other text.
bool ParseThreadLine(const std::string& sText, int& nThread, int& nLine)
{
    char rest = 0;
    return std::sscanf(sText.c_str(), "thread %d line %d%c", &nThread, &nLine, &rest) == 2;
}

class DiagnosticLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto llTicks = std::chrono::steady_clock::now().time_since_epoch().count();
        m_dir = fs::temp_directory_path() / ("quorvel-log-test-" + std::to_string(llTicks));
        fs::create_directories(m_dir);
        m_file = m_dir / "quorvel.log";
    }
    void TearDown() override
    {
        // The log must let go of its file first, since Windows does not delete an open file. The
        // error_code overload keeps a failed removal from throwing.
        NmDiagnosticLog::Close();
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    fs::path m_dir;
    fs::path m_file;
};

TEST_F(DiagnosticLogTest, IsOffUnlessConfiguredAndWritesOneTimestampedLineEach)
{
    // A machine may have the log configured already, and then its initial state says nothing.
    if (NmDiagnosticLog::ReadConfiguredPath().empty())
    {
        EXPECT_FALSE(NmDiagnosticLog::IsOn());
    }
    ASSERT_TRUE(NmDiagnosticLog::OpenFile(m_file.string()));
    EXPECT_TRUE(NmDiagnosticLog::IsOn());
    const std::time_t before = std::time(nullptr);
    // Each line-break character becomes one space, so "\r\n" gives two and the message stays on
    // one line.
    NmDiagnosticLog::Write("first\r\nsecond");
    NmDiagnosticLog::Write("third");
    NmDiagnosticLog::Close();
    EXPECT_FALSE(NmDiagnosticLog::IsOn());
    NmDiagnosticLog::Write("after the close");

    const std::vector<std::string> lines = ReadLines(m_file);
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("first  second", TextOf(lines[0]));
    EXPECT_EQ("third", TextOf(lines[1]));
    // The date in UTC, as the C library has it (the same day, unless the test
    // ran across midnight).
    char date[16];
    std::strftime(date, sizeof(date), "%Y-%m-%d", std::gmtime(&before));
    EXPECT_EQ(date, lines[0].substr(0, 10));
}

TEST_F(DiagnosticLogTest, FullFileRotatesSoThatTwoFilesHoldTheNewestLines)
{
    // A line takes 25 characters of timestamp and at least 6 of text, so 200 lines come to more
    // than 6200 bytes. That forces several rotations, after which there must still be only two
    // files.
    const size_t MAX_BYTES = 1000;
    ASSERT_TRUE(NmDiagnosticLog::OpenFile(m_file.string(), MAX_BYTES));
    const int LINES = 200;
    for (int i = 0; i < LINES; ++i)
        NmDiagnosticLog::Write("line " + std::to_string(i));
    NmDiagnosticLog::Close();

    const fs::path older = m_dir / "quorvel.log.1";
    EXPECT_LE(fs::file_size(m_file), MAX_BYTES);
    EXPECT_LE(fs::file_size(older), MAX_BYTES);
    EXPECT_FALSE(fs::exists(m_dir / "quorvel.log.2"));
    const std::vector<std::string> newest = ReadLines(m_file);
    const std::vector<std::string> before = ReadLines(older);
    ASSERT_FALSE(newest.empty());
    ASSERT_FALSE(before.empty());
    EXPECT_EQ("line " + std::to_string(LINES - 1), TextOf(newest.back()));
    // Nothing lost at the rotation: the new file goes on from the old one.
    const int nLastBefore = std::stoi(TextOf(before.back()).substr(5));
    EXPECT_EQ("line " + std::to_string(nLastBefore + 1), TextOf(newest.front()));
}

TEST_F(DiagnosticLogTest, LinesFromManyThreadsArriveWholeAndInTheirOrder)
{
    ASSERT_TRUE(NmDiagnosticLog::OpenFile(m_file.string()));
    const int THREADS = 8;
    const int LINES = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
    {
        // Captures t by value, because the loop changes it while the threads run.
        threads.emplace_back([t]() {
            for (int i = 0; i < LINES; ++i)
                NmDiagnosticLog::Write("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    NmDiagnosticLog::Close();

    // Holds the line number expected next from each thread. Lines of different threads may
    // interleave freely, but a lost, repeated or swapped line within one thread breaks its count.
    std::vector<int> next(THREADS, 0);
    for (const std::string& sLine : ReadLines(m_file))
    {
        int t = -1;
        int nLine = -1;
        ASSERT_TRUE(ParseThreadLine(TextOf(sLine), t, nLine)) << sLine;
        // Guards the index into next.
        ASSERT_TRUE(t >= 0 && t < THREADS) << sLine;
        EXPECT_EQ(next[t], nLine) << sLine;
        ++next[t];
    }
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(LINES, next[t]) << "thread " << t;
}

TEST_F(DiagnosticLogTest, FileThatCannotBeOpenedLeavesTheLogOff)
{
    EXPECT_FALSE(NmDiagnosticLog::OpenFile((m_dir / "no-such-folder" / "quorvel.log").string()));
    EXPECT_FALSE(NmDiagnosticLog::IsOn());
}

TEST_F(DiagnosticLogTest, EnvironmentNamesTheFile)
{
    // On POSIX systems putenv keeps the pointer instead of copying the text, so the string has to
    // outlive this function.
    static std::string s_sSetting;
    s_sSetting = "QUORVEL_LOG=" + m_file.string();
    ASSERT_EQ(0, putenv(const_cast<char*>(s_sSetting.c_str())));
    EXPECT_EQ(m_file.string(), NmDiagnosticLog::ReadConfiguredPath());
    static char s_clear[] = "QUORVEL_LOG=";
    putenv(s_clear);
}

#ifdef _WIN32
// Windows only: the registry has no counterpart elsewhere.
TEST_F(DiagnosticLogTest, RegistryValueNamesTheFileWhenTheEnvironmentDoesNot)
{
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Quorvel", 0, nullptr, 0, KEY_SET_VALUE,
                                             nullptr, &hKey, nullptr));
    const std::string sPath = m_file.string();
    // The size of a REG_SZ value includes its terminating null.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(hKey, "LogFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(sPath.c_str()),
                                            static_cast<DWORD>(sPath.size() + 1)));
    EXPECT_EQ(sPath, NmDiagnosticLog::ReadConfiguredPath());
    // The value lives in the user's real registry, so it has to go again; the last check relies on
    // that too.
    RegDeleteValueA(hKey, "LogFile");
    RegCloseKey(hKey);
    EXPECT_EQ("", NmDiagnosticLog::ReadConfiguredPath());
}
#endif

}  // namespace
