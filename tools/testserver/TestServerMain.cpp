// quorvel-testserver: the test image server as a program.
//
// Prints "port N" as its first line once it listens, then serves until
// --duration has passed or it is interrupted.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/Content.h"
#include "tools/testserver/TestServer.h"

using namespace NmTestServer;

namespace
{

// The type a signal handler may write; the wait loop in main polls it.
volatile std::sig_atomic_t g_bInterrupted = 0;

void OnSignal(int)
{
    g_bInterrupted = 1;
}

const char* const USAGE = "usage: quorvel-testserver [options]   (a test image server on 127.0.0.1)\n"
                          "  --address A            listen on this IPv4 address (default 127.0.0.1)\n"
                          "  --port P               TCP port; 0 (default) picks a free one\n"
                          "  --user U               user name clients log in with (default empty)\n"
                          "  --password-env VAR     password from the environment variable VAR\n"
                          "  --password-file FILE   password from the first line of FILE\n"
                          "                         (without either, the password is empty)\n"
                          "  --source GUID          id of the audio source\n"
                          "  --display-name NAME    display name of the audio source\n"
                          "  --live-package-ms MS   interval of live packages (1000)\n"
                          "  --duration S           stop after S seconds (default: when interrupted)\n"
                          "  --verbose              log connections and requests to standard error\n"
                          "audio content: coded audio packets as below, or payloads as they are with\n"
                          "  --payload-file FILE    payloads cut from FILE, recorded from --recording-start\n"
                          "  --frame-bytes N        bytes per payload (320)\n"
                          "  --frame-ms MS          duration of one payload (40)\n";

const char* const FAULTS_USAGE = "faults (frames count from 1 on every connection):\n"
                                 "  --refuse-login  --close-after-frames N  --close-after-ms MS\n"
                                 "  --stall-after-frames N  --one-byte-writes  --damage-trailer FRAME\n"
                                 "  --garbage  --huge-length FRAME\n"
                                 "a server that answers wrongly (\"every N\": the Nth, 2Nth, ... on a connection):\n"
                                 "  --huge-payload-every N     every Nth frame as long as a frame may be (16 MiB)\n"
                                 "  --huge-payload-bytes B     ... or this long\n"
                                 "  --lying-format-every N     every Nth frame's packet claims 255 channels\n"
                                 "  --lying-channels C         ... or C channels\n"
                                 "  --ignore-goto-every N      every Nth goto goes unanswered (1: all)\n"
                                 "  --wrong-id-every N         every Nth goto answer comes after a frame of\n"
                                 "                             another time with a request id nobody sent\n"
                                 "  --repeat-every N           every Nth frame is sent --repeat-count times (2)\n"
                                 "  --repeat-count C\n"
                                 "  --silent-login-ms MS       answer a login only MS ms after it came; -1: never\n"
                                 "  --silent-logins N          ... only the first N logins (default: all)\n";

const char* const LINK_USAGE = "the link, played by the server (each way, order kept):\n"
                               "  --delay-ms MS          requests are taken up, and answers leave, MS late\n"
                               "  --jitter-ms MS         plus a random delay from 0 to MS, drawn for each\n"
                               "  --gotos-out-of-order   answer gotos in pairs, the later first\n";

void PrintUsage(std::ostream& out)
{
    out << USAGE << GetAudioSourceOptionsUsage() << FAULTS_USAGE << LINK_USAGE;
}

bool ParseInteger(const std::string& sText, int64_t llMin, int64_t& llValue)
{
    if (sText.empty())
    {
        return false;
    }
    char* pEnd = nullptr;
    const long long llParsed = std::strtoll(sText.c_str(), &pEnd, 10);
    if (*pEnd != '\0' || llParsed < llMin)
    {
        return false;
    }
    llValue = llParsed;
    return true;
}

bool ReadPasswordFile(const std::string& sPath, std::string& sPassword)
{
    std::ifstream file(sPath, std::ios::binary);
    if (!file)
    {
        return false;
    }
    std::getline(file, sPassword);
    while (!sPassword.empty() && (sPassword.back() == '\r' || sPassword.back() == '\n'))
    {
        sPassword.pop_back();
    }
    return true;
}

// The faults of a server that answers wrongly; false when sOption is none of
// them. number(min, value) reads the option's value.
template <typename Number>
bool ParseWrongAnswerOption(const std::string& sOption, Number& number, CmFaultInjection& faults, bool& bOk)
{
    const int64_t INT_LIMIT = 0x7FFFFFFF;
    int64_t llNumber = 0;
    auto count = [&](int64_t llMin, int& nValue) {
        bOk = number(llMin, llNumber) && llNumber <= INT_LIMIT;
        nValue = static_cast<int>(llNumber);
    };
    if (sOption == "--huge-payload-every")
        count(1, faults.nHugePayloadEvery);
    else if (sOption == "--huge-payload-bytes")
        bOk =
            number(64, faults.llHugePayloadBytes) && faults.llHugePayloadBytes <= CmFaultInjection::HUGE_PAYLOAD_BYTES;
    else if (sOption == "--lying-format-every")
        count(1, faults.nLyingFormatEvery);
    else if (sOption == "--lying-channels")
    {
        bOk = number(0, llNumber) && llNumber <= 255;
        faults.nLyingChannels = static_cast<unsigned>(llNumber);
    }
    else if (sOption == "--ignore-goto-every")
        count(1, faults.nIgnoreGotoEvery);
    else if (sOption == "--wrong-id-every")
        count(1, faults.nWrongRequestIdEvery);
    else if (sOption == "--repeat-every")
        count(1, faults.nRepeatEvery);
    else if (sOption == "--repeat-count")
        count(1, faults.nRepeatCount);
    else if (sOption == "--silent-login-ms")
        bOk = number(-1, faults.llSilentLoginMs) && faults.llSilentLoginMs != 0;
    else if (sOption == "--silent-logins")
        count(1, faults.nSilentLogins);
    else
        return false;
    return true;
}

int Fail(const std::string& sMessage)
{
    std::cerr << "quorvel-testserver: " << sMessage << "\n";
    return 2;
}

// -h, --help and --version answer before anything else is read.
bool AnswersAtOnce(const std::vector<std::string>& args, int& nExit)
{
    for (const std::string& sArg : args)
    {
        if (sArg == "-h" || sArg == "--help")
        {
            PrintUsage(std::cout);
            nExit = 0;
            return true;
        }
        if (sArg == "--version")
        {
            std::cout << "quorvel-testserver " << QUORVEL_VERSION_TEXT << "\n";
            nExit = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    CmTestServerConfig config;
    CmAudioSourceOptions audio;
    CmPayloadFileOptions payloadFile;
    int64_t llDurationS = 0;
    bool bVerbose = false;

    // The audio source takes its own options first; the rest are the server's.
    std::vector<std::string> args(argv + 1, argv + argc);
    int nExit = 0;
    if (AnswersAtOnce(args, nExit))
    {
        return nExit;
    }
    std::vector<std::string> rest;
    std::string sError;
    if (!ParseAudioSourceOptions(args, audio, rest, sError))
    {
        return Fail(sError);
    }
    payloadFile.sGuid = audio.sGuid;
    payloadFile.sDisplayName = audio.sDisplayName;

    const size_t nCount = rest.size();
    for (size_t i = 0; i < nCount; ++i)
    {
        const std::string sOption = rest[i];
        auto value = [&](std::string& sValue) {
            if (i + 1 >= nCount)
            {
                return false;
            }
            sValue = rest[++i];
            return true;
        };
        auto number = [&](int64_t llMin, int64_t& llValue) {
            std::string sValue;
            return value(sValue) && ParseInteger(sValue, llMin, llValue);
        };
        int64_t llNumber = 0;
        std::string sText;
        bool bOk = true;
        if (sOption == "--password")
        {
            return Fail("a password is never given on the command line; use --password-env or "
                        "--password-file");
        }
        else if (sOption == "--address")
        {
            bOk = value(config.sAddress);
        }
        else if (sOption == "--port")
        {
            bOk = number(0, llNumber) && llNumber <= 65535;
            config.nPort = static_cast<uint16_t>(llNumber);
        }
        else if (sOption == "--user")
        {
            bOk = value(config.sUser);
        }
        else if (sOption == "--password-env")
        {
            bOk = value(sText);
            const char* pPassword = bOk ? std::getenv(sText.c_str()) : nullptr;
            if (bOk && pPassword == nullptr)
            {
                return Fail("the environment variable " + sText + " is not set");
            }
            if (bOk)
            {
                config.sPassword = pPassword;
            }
        }
        else if (sOption == "--password-file")
        {
            bOk = value(sText);
            if (bOk && !ReadPasswordFile(sText, config.sPassword))
            {
                return Fail("cannot read the password file " + sText);
            }
        }
        else if (sOption == "--source")
        {
            bOk = value(audio.sGuid);
            payloadFile.sGuid = audio.sGuid;
        }
        else if (sOption == "--display-name")
        {
            bOk = value(audio.sDisplayName);
            payloadFile.sDisplayName = audio.sDisplayName;
        }
        else if (sOption == "--payload-file")
        {
            bOk = value(payloadFile.sPath);
        }
        else if (sOption == "--frame-bytes")
        {
            bOk = number(1, llNumber) && llNumber <= (1 << 24);
            payloadFile.nFrameBytes = static_cast<int>(llNumber);
        }
        else if (sOption == "--frame-ms")
        {
            bOk = number(1, payloadFile.llFrameMs);
        }
        else if (sOption == "--live-package-ms")
        {
            bOk = number(1, config.llLivePackageIntervalMs);
        }
        else if (sOption == "--duration")
        {
            bOk = number(1, llDurationS);
        }
        else if (sOption == "--verbose")
        {
            bVerbose = true;
        }
        // The link.
        else if (sOption == "--delay-ms")
        {
            bOk = number(0, config.link.llRequestDelayMs);
            config.link.llAnswerDelayMs = config.link.llRequestDelayMs;
        }
        else if (sOption == "--jitter-ms")
        {
            bOk = number(0, config.link.llRequestJitterMs);
            config.link.llAnswerJitterMs = config.link.llRequestJitterMs;
        }
        else if (sOption == "--gotos-out-of-order")
        {
            config.link.bGotosOutOfOrder = true;
        }
        // Faults.
        else if (sOption == "--refuse-login")
        {
            config.faults.bRefuseLogin = true;
        }
        else if (sOption == "--close-after-frames")
        {
            bOk = number(1, llNumber);
            config.faults.nCloseAfterFrames = static_cast<int>(llNumber);
        }
        else if (sOption == "--close-after-ms")
        {
            bOk = number(1, config.faults.llCloseAfterMs);
        }
        else if (sOption == "--stall-after-frames")
        {
            bOk = number(1, llNumber);
            config.faults.nStallAfterFrames = static_cast<int>(llNumber);
        }
        else if (sOption == "--one-byte-writes")
        {
            config.faults.bOneBytePieces = true;
        }
        else if (sOption == "--damage-trailer")
        {
            bOk = number(1, llNumber);
            config.faults.nDamagedTrailerFrame = static_cast<int>(llNumber);
        }
        else if (sOption == "--garbage")
        {
            config.faults.bGarbageBetweenBlocks = true;
        }
        else if (sOption == "--huge-length")
        {
            bOk = number(1, llNumber);
            config.faults.nHugeLengthFrame = static_cast<int>(llNumber);
        }
        else if (ParseWrongAnswerOption(sOption, number, config.faults, bOk))
        {
        }
        else
        {
            return Fail("unknown option " + sOption + " (quorvel-testserver --help lists the options)");
        }
        if (!bOk)
        {
            return Fail("missing or bad value for " + sOption);
        }
    }

    std::shared_ptr<ImMediaSource> source;
    if (!payloadFile.sPath.empty())
    {
        payloadFile.llRecordingStartMs = audio.llRecordingStartMs;
        source = CreatePayloadFileSource(payloadFile, sError);
    }
    else
    {
        source = CreateAudioMediaSource(audio, sError);
    }
    if (!source)
    {
        return Fail(sError);
    }
    config.sources.push_back(source);
    if (bVerbose)
    {
        config.log = [](const std::string& sLine) { std::cerr << sLine << std::endl; };
    }

    CmTestServer server(config);
    if (!server.Start())
    {
        return Fail("cannot listen: " + server.GetError());
    }
    std::cout << "port " << server.GetPort() << std::endl;

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(llDurationS);
    while (!g_bInterrupted && (llDurationS == 0 || std::chrono::steady_clock::now() < end))
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    server.Stop();
    return 0;
}
