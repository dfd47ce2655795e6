// quorvel-testserver and quorvel-codec as programs: the help, the version and
// an unknown option (native build only: the programs run through the shell).

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// Runs the two command line programs through the shell and compares what they leave behind with a
// table. RunTool sends both output streams to temporary files, reads them back through ReadText
// and returns them with the exit code in an SmRun. The test then checks the start of standard
// output and the whole of standard error.
struct SmRun
{
    int nExit = -1;
    std::string sOut;
    std::string sErr;
};

// A file that cannot be opened gives an empty string, just like a program that printed nothing.
std::string ReadText(const std::string& sPath)
{
    std::ifstream file(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

SmRun RunTool(const std::string& sProgram, const std::string& sArguments)
{
    // The process id keeps test programs running side by side apart; runs within one process
    // follow each other and reuse the names.
    const std::string sBase = ::testing::TempDir() + "quorvel-tool-" + std::to_string(getpid());
    // The paths are quoted but the arguments are not, so the shell splits them into words.
    // Standard input is empty, so a program that reads it does not wait.
    const std::string sCommand =
        "'" + sProgram + "' " + sArguments + " >'" + sBase + ".out' 2>'" + sBase + ".err' </dev/null";
    SmRun run;
    const int nStatus = std::system(sCommand.c_str());
    // Stays -1 when the shell was ended by a signal or could not be started.
    run.nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    run.sOut = ReadText(sBase + ".out");
    run.sErr = ReadText(sBase + ".err");
    std::remove((sBase + ".out").c_str());
    std::remove((sBase + ".err").c_str());
    return run;
}

TEST(TestServerToolTest, HelpVersionAndUnknownOptionsOfTheServerAndTheCodecTool)
{
    const std::string sServer = QUORVEL_TESTSERVER_TOOL;
    const std::string sCodec = QUORVEL_CODEC_TOOL;
    const struct
    {
        std::string sProgram;
        const char* pszArguments;
        int nExit;
        const char* pszOut;  // the start of standard output; null: nothing there
        const char* pszErr;  // the whole of standard error; null: nothing there
    } cases[] = {
        {sServer, "-h", 0, "usage: quorvel-testserver [options]   (a test image server on 127.0.0.1)\n", nullptr},
        {sServer, "--help", 0, "usage: quorvel-testserver ", nullptr},
        {sServer, "--port 0 --help", 0, "usage: quorvel-testserver ", nullptr},
        {sServer, "--version", 0, "quorvel-testserver 1.", nullptr},
        {sServer, "--loud", 2, nullptr,
         "quorvel-testserver: unknown option --loud (quorvel-testserver --help lists the options)\n"},
        {sCodec, "--help", 0, "usage: quorvel-codec decode|encode ", nullptr},
        {sCodec, "-h", 0, "usage: quorvel-codec decode|encode ", nullptr},
        {sCodec, "--version", 0, "quorvel-codec 1.", nullptr},
        {sCodec, "decode --codec 9 --loud a b", 2, nullptr,
         "quorvel-codec: unknown option --loud (quorvel-codec --help lists the options)\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sProgram + " " + c.pszArguments);
        const SmRun run = RunTool(c.sProgram, c.pszArguments);
        EXPECT_EQ(c.nExit, run.nExit);
        if (c.pszOut != nullptr)
        {
            EXPECT_EQ(0u, run.sOut.find(c.pszOut)) << run.sOut;
        }
        else
        {
            EXPECT_TRUE(run.sOut.empty()) << run.sOut;
        }
        // A null entry turns into an empty text, so those runs must leave standard error silent.
        EXPECT_EQ(c.pszErr != nullptr ? c.pszErr : "", run.sErr);
    }
}

}  // namespace
