// The fault soak: one component plays live audio from the test image server
// (quorvel-testserver, a process of its own) with auto-reconnect on, while
// the server fails again and again:
//
//   restarts   the server is killed (SIGKILL) or stopped in order (SIGTERM),
//              by turns, stays down for a time spread evenly over 0 to 3 s
//              (in shuffled order) and starts again on the same port;
//   stalls     the server sends a second of audio on each connection and
//              then nothing more, without closing: the component's live
//              silence watch (shortened through its test hook) must give the
//              connection up and connect again.
//
// For every fault it counts the events the host receives, whether live sound
// came back, how long that took and how long the listener heard nothing; at
// the end the process's memory and thread count against their values before
// the first fault. A restart must bring one lost event first and one
// succeeded event last, with nothing between them but the failed attempts
// made while the server was down (their number depends on the reconnect
// schedule and is only counted); a stall must bring one succeeded event and
// nothing else (the watch gives the connection up without a lost event).
//
//   quorvel-bench-soak [--restarts N] [--stalls N] [--silence-ms MS]
//                      [--max-down-ms MS] [--quick] [--verbose]
//
// Defaults: 100 restarts, 100 stalls, a silence limit of 1500 ms, down times
// up to 3000 ms; --quick runs 10 of each. Exits 1 when a fault was not
// recovered from or brought other events than expected.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "tools/play/RenderTap.h"

extern char** environ;

using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

typedef std::chrono::steady_clock Clock;

const char* const USER = "viewer";
const char* const SOURCE = "{5D1C7A20-3B4E-4F6A-8C9D-0E1F2A3B4C5D}";
const char* const PASSWORD_VARIABLE = "QUORVEL_SOAK_PASSWORD";
const int NULL_RENDER = 0;
// Generous bound for anything the soak waits for; reaching it counts as a
// fault not recovered from.
const int WAIT_MS = 30000;
// Frames of 40 ms the stalling server sends on each connection.
const int STALL_AFTER_FRAMES = 25;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A password for this run's loopback server only; it reaches the server
// through its environment and is never shown.
std::string MakePassword()
{
    std::random_device random;
    std::string s;
    for (int i = 0; i < 20; ++i)
        s += static_cast<char>('a' + random() % 26);
    return s;
}

// A value of /proc/self/status ("VmRSS:", "Threads:"), -1 when missing.
long ReadStatus(const char* pszField)
{
    std::ifstream status("/proc/self/status");
    std::string sLine;
    const size_t nField = std::strlen(pszField);
    while (std::getline(status, sLine))
        if (sLine.compare(0, nField, pszField) == 0)
            return std::atol(sLine.c_str() + nField);
    return -1;
}

// The test image server as a child process.
class CmServerProcess
{
public:
    explicit CmServerProcess(std::string sProgram)
        : m_sProgram(std::move(sProgram))
    {
    }
    ~CmServerProcess() { Stop(SIGKILL); }

    // Starts it on nPort (0: any free port); false when it does not say
    // which port it listens on.
    bool Start(uint16_t nPort, int nStallAfterFrames)
    {
        int output[2];
        if (pipe(output) != 0)
            return false;
        std::vector<std::string> args = {m_sProgram,        "--port",   std::to_string(nPort),
                                         "--user",          USER,       "--password-env",
                                         PASSWORD_VARIABLE, "--source", SOURCE};
        if (nStallAfterFrames > 0)
        {
            args.push_back("--stall-after-frames");
            args.push_back(std::to_string(nStallAfterFrames));
        }
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, output[0]);
        posix_spawn_file_actions_addclose(&actions, output[1]);
        const int nResult = posix_spawn(&m_pid, m_sProgram.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        if (nResult != 0)
        {
            m_pid = -1;
            close(output[0]);
            return false;
        }
        // "port N" on its first line.
        std::string sLine;
        char c = 0;
        while (read(output[0], &c, 1) == 1 && c != '\n')
            sLine += c;
        close(output[0]);
        unsigned nListening = 0;
        if (std::sscanf(sLine.c_str(), "port %u", &nListening) != 1 || nListening == 0)
        {
            Stop(SIGKILL);
            return false;
        }
        m_nPort = static_cast<uint16_t>(nListening);
        return true;
    }

    // Ends it with the signal and waits for it.
    void Stop(int nSignal)
    {
        if (m_pid <= 0)
            return;
        kill(m_pid, nSignal);
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
    }

    uint16_t GetPort() const { return m_nPort; }

private:
    std::string m_sProgram;
    pid_t m_pid = -1;
    uint16_t m_nPort = 0;
};

// One host: a component with its events, on the NULL render, seen through a
// tap that a thread of its own looks at every few milliseconds, noting when
// sound was last heard and the longest time without sound.
class CmHost
{
public:
    CmHost()
        : tap(nullptr, std::string()),
          component(&callbacks),
          m_watch([this] { Watch(); })
    {
    }
    ~CmHost()
    {
        m_bStop = true;
        m_watch.join();
        callbacks.StopDelivery();
        component.Close();
    }

    bool Open(uint16_t nPort, const std::string& sPassword)
    {
        component.Init();
        component.SetAutoReconnectStatus(true);
        return component.SetRenderDecorator(&tap) && component.SetPreferredAudioRender(NULL_RENDER, 0) &&
               component.Connect(USER, sPassword.c_str(), "127.0.0.1", nPort, SOURCE);
    }

    size_t CountEvents() { return callbacks.GetCodes().size(); }
    size_t Count(int nCode)
    {
        const std::vector<int> codes = callbacks.GetCodes();
        return static_cast<size_t>(std::count(codes.begin(), codes.end(), nCode));
    }
    std::vector<int> EventsSince(size_t nFirst)
    {
        const std::vector<int> codes = callbacks.GetCodes();
        return std::vector<int>(codes.begin() + std::min(nFirst, codes.size()), codes.end());
    }

    // Sound heard after the moment.
    bool HeardSince(Clock::time_point moment) { return Clock::time_point(Clock::duration(m_llLastSound)) > moment; }
    // The longest time without sound since the last call, in ms, counting
    // only silences that have ended.
    double TakeLongestSilenceMs()
    {
        return std::chrono::duration<double, std::milli>(Clock::duration(m_llLongestSilence.exchange(0))).count();
    }

    NmPlay::CmRenderTap tap;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component;

private:
    void Watch()
    {
        Clock::time_point last = Clock::now();
        while (!m_bStop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (tap.TakeSnapshot().nPeak == 0)
                continue;
            const Clock::time_point now = Clock::now();
            const Clock::duration::rep llSilence = (now - last).count();
            Clock::duration::rep llLongest = m_llLongestSilence.load();
            while (llSilence > llLongest && !m_llLongestSilence.compare_exchange_weak(llLongest, llSilence))
            {
            }
            last = now;
            m_llLastSound = now.time_since_epoch().count();
        }
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<Clock::duration::rep> m_llLastSound{0};
    std::atomic<Clock::duration::rep> m_llLongestSilence{0};
    std::thread m_watch;
};

struct CmFigures
{
    std::vector<double> detectMs;   // fault to the lost event
    std::vector<double> recoverMs;  // server back (or stall) to live sound again
    std::vector<double> silenceMs;  // last sound before the fault to the first after it
    int nRecovered = 0;
    int nUnexpectedEvents = 0;  // faults whose events were not as expected
    int nFailedAttempts = 0;    // attempt-failed events while the server was down
    std::map<std::string, int> eventPatterns;
};

std::string Describe(const std::vector<int>& codes)
{
    std::string s;
    for (int nCode : codes)
    {
        if (!s.empty())
            s += ",";
        s += nCode == COMPONENT_EVENT_CONNECTION_LOST        ? "lost"
             : nCode == COMPONENT_EVENT_CONNECTION_SUCCEEDED ? "succeeded"
             : nCode == COMPONENT_EVENT_CONNECTION_FAILED    ? "failed"
                                                             : "other";
    }
    return s.empty() ? "none" : s;
}

// A restart: lost first, succeeded last, only failed attempts between them.
// A stall: succeeded alone.
void NoteEvents(CmFigures& figures, const std::vector<int>& codes, bool bRestart)
{
    ++figures.eventPatterns[Describe(codes)];
    bool bExpected = false;
    if (bRestart)
    {
        bExpected = codes.size() >= 2 && codes.front() == COMPONENT_EVENT_CONNECTION_LOST &&
                    codes.back() == COMPONENT_EVENT_CONNECTION_SUCCEEDED;
        for (size_t i = 1; bExpected && i + 1 < codes.size(); ++i)
            bExpected = codes[i] == COMPONENT_EVENT_CONNECTION_FAILED;
        if (bExpected)
            figures.nFailedAttempts += static_cast<int>(codes.size()) - 2;
    }
    else
    {
        bExpected = codes.size() == 1 && codes[0] == COMPONENT_EVENT_CONNECTION_SUCCEEDED;
    }
    if (!bExpected)
        ++figures.nUnexpectedEvents;
}

void PrintTimes(const char* pszName, std::vector<double> values)
{
    if (values.empty())
    {
        std::printf("  %-26s -\n", pszName);
        return;
    }
    std::sort(values.begin(), values.end());
    double dSum = 0;
    for (double d : values)
        dSum += d;
    std::printf("  %-26s mean %7.0f  median %7.0f  p95 %7.0f  max %7.0f ms (%zu)\n", pszName, dSum / values.size(),
                values[values.size() / 2], values[std::min(values.size() - 1, values.size() * 95 / 100)], values.back(),
                values.size());
}

void PrintFigures(const char* pszPhase, int nFaults, const CmFigures& figures, double dWallS)
{
    std::printf("%s: %d faults, %d recovered, %d with unexpected events, %d failed attempts while down, %.0f s\n",
                pszPhase, nFaults, figures.nRecovered, figures.nUnexpectedEvents, figures.nFailedAttempts, dWallS);
    for (const auto& pattern : figures.eventPatterns)
        std::printf("  events %-30s %d\n", pattern.first.c_str(), pattern.second);
    PrintTimes("fault to lost event", figures.detectMs);
    PrintTimes("back to live sound", figures.recoverMs);
    PrintTimes("silence heard", figures.silenceMs);
    std::fflush(stdout);
}

// Waits until sound is heard after the moment.
bool WaitForSoundAfter(CmHost& host, Clock::time_point moment)
{
    return WaitUntil([&] { return host.HeardSince(moment); }, WAIT_MS);
}

// Starts the server again on its port; the port may take a moment to be
// free after a kill.
bool Restart(CmServerProcess& server, uint16_t nPort, int nStallAfterFrames)
{
    for (int nTry = 0; nTry < 50; ++nTry)
    {
        if (server.Start(nPort, nStallAfterFrames))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "soak: the server does not start again on port %u\n", nPort);
    return false;
}

bool RunRestarts(int nCount, int nMaxDownMs, bool bVerbose, CmHost& host, CmServerProcess& server, CmFigures& figures)
{
    // Down times spread evenly over 0 to the maximum, in shuffled order.
    std::vector<int> downMs;
    for (int i = 0; i < nCount; ++i)
        downMs.push_back(nCount > 1 ? i * nMaxDownMs / (nCount - 1) : 0);
    std::mt19937 random(15);
    std::shuffle(downMs.begin(), downMs.end(), random);
    const uint16_t nPort = server.GetPort();

    for (int i = 0; i < nCount; ++i)
    {
        // Live audio for a second, as a listener would have it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        host.TakeLongestSilenceMs();
        const size_t nEventsBefore = host.CountEvents();
        const size_t nLostBefore = host.Count(COMPONENT_EVENT_CONNECTION_LOST);
        const size_t nSucceededBefore = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
        const bool bKill = i % 2 == 0;

        const Clock::time_point fault = Clock::now();
        server.Stop(bKill ? SIGKILL : SIGTERM);
        if (WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_LOST) > nLostBefore; }, WAIT_MS))
            figures.detectMs.push_back(MsSince(fault));
        const int nRemaining = downMs[i] - static_cast<int>(MsSince(fault));
        if (nRemaining > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(nRemaining));

        if (!Restart(server, nPort, 0))
            return false;
        const Clock::time_point restarted = Clock::now();
        bool bBack =
            WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceededBefore; }, WAIT_MS);
        // Sound after the event comes from the player started again: the
        // player is stopped before the lost event is posted.
        const Clock::time_point connected = Clock::now();
        bBack = bBack && WaitForSoundAfter(host, connected);
        if (bBack)
        {
            ++figures.nRecovered;
            figures.recoverMs.push_back(MsSince(restarted));
            figures.silenceMs.push_back(host.TakeLongestSilenceMs());
        }
        // Late events of this fault still count for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<int> codes = host.EventsSince(nEventsBefore);
        NoteEvents(figures, codes, true);
        if (bVerbose)
            std::fprintf(stderr, "restart %3d: %s, down %4d ms, %s, silence %.0f ms, %s\n", i + 1,
                         bKill ? "kill" : "stop", downMs[i], bBack ? "recovered" : "NOT RECOVERED",
                         bBack ? figures.silenceMs.back() : 0.0, Describe(codes).c_str());
    }
    return true;
}

bool RunStalls(int nCount, bool bVerbose, CmHost& host, CmFigures& figures)
{
    // Each connection streams a second and then stalls, so every cycle is
    // one reconnect by the silence watch.
    for (int i = 0; i < nCount; ++i)
    {
        const size_t nEventsBefore = host.CountEvents();
        const size_t nSucceededBefore = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
        const Clock::time_point cycle = Clock::now();
        bool bBack =
            WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceededBefore; }, WAIT_MS);
        const Clock::time_point connected = Clock::now();
        bBack = bBack && WaitForSoundAfter(host, connected);
        if (bBack)
        {
            ++figures.nRecovered;
            figures.recoverMs.push_back(MsSince(connected));
            figures.silenceMs.push_back(host.TakeLongestSilenceMs());
        }
        const std::vector<int> codes = host.EventsSince(nEventsBefore);
        NoteEvents(figures, codes, false);
        if (bVerbose)
            std::fprintf(stderr, "stall %3d: %s after %.0f ms, silence %.0f ms, %s\n", i + 1,
                         bBack ? "recovered" : "NOT RECOVERED",
                         std::chrono::duration<double, std::milli>(connected - cycle).count(),
                         bBack ? figures.silenceMs.back() : 0.0, Describe(codes).c_str());
        if (!bBack)
            return false;
    }
    return true;
}

struct CmProcessState
{
    long nRssKb;
    long nThreads;
};

CmProcessState ReadProcessState()
{
    return {ReadStatus("VmRSS:"), ReadStatus("Threads:")};
}

}  // namespace

int main(int argc, char** argv)
{
    int nRestarts = 100;
    int nStalls = 100;
    int nSilenceMs = 1500;
    int nMaxDownMs = 3000;
    bool bVerbose = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string sArg = argv[i];
        const bool bValue = i + 1 < argc;
        if (sArg == "--restarts" && bValue)
            nRestarts = std::atoi(argv[++i]);
        else if (sArg == "--stalls" && bValue)
            nStalls = std::atoi(argv[++i]);
        else if (sArg == "--silence-ms" && bValue)
            nSilenceMs = std::atoi(argv[++i]);
        else if (sArg == "--max-down-ms" && bValue)
            nMaxDownMs = std::atoi(argv[++i]);
        else if (sArg == "--quick")
            nRestarts = nStalls = 10;
        else if (sArg == "--verbose")
            bVerbose = true;
        else
        {
            std::fprintf(stderr, "usage: quorvel-bench-soak [--restarts N] [--stalls N] [--silence-ms MS] "
                                 "[--max-down-ms MS] [--quick] [--verbose]\n");
            return 2;
        }
    }

    const std::string sPassword = MakePassword();
    setenv(PASSWORD_VARIABLE, sPassword.c_str(), 1);
    bool bOk = true;

    CmFigures restarts;
    CmFigures stalls;
    CmProcessState before{};
    CmProcessState after{};
    double dRestartsS = 0;
    double dStallsS = 0;
    {
        CmServerProcess server(QUORVEL_TESTSERVER_PROGRAM);
        if (!server.Start(0, 0))
        {
            std::fprintf(stderr, "soak: cannot start %s\n", QUORVEL_TESTSERVER_PROGRAM);
            return 1;
        }
        CmHost host;
        if (!host.Open(server.GetPort(), sPassword) ||
            !WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > 0; }, WAIT_MS) ||
            !host.component.LiveStart() || !WaitForSoundAfter(host, Clock::now()))
        {
            std::fprintf(stderr, "soak: no live sound to start with\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        before = ReadProcessState();

        Clock::time_point start = Clock::now();
        bOk = RunRestarts(nRestarts, nMaxDownMs, bVerbose, host, server, restarts) && bOk;
        dRestartsS = MsSince(start) / 1000;
        PrintFigures("restarts", nRestarts, restarts, dRestartsS);

        if (nStalls > 0)
        {
            // The stalling server on the same port: the component reconnects
            // to it like after any restart.
            const uint16_t nPort = server.GetPort();
            const size_t nSucceededBefore = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
            CmAudioPlayerComponent::SetLiveSilenceLimitForTesting(nSilenceMs);
            server.Stop(SIGTERM);
            if (!Restart(server, nPort, STALL_AFTER_FRAMES) ||
                !WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceededBefore; },
                           WAIT_MS) ||
                !WaitForSoundAfter(host, Clock::now()))
            {
                std::fprintf(stderr, "soak: no live sound from the stalling server\n");
                return 1;
            }
            host.TakeLongestSilenceMs();
            start = Clock::now();
            bOk = RunStalls(nStalls, bVerbose, host, stalls) && bOk;
            dStallsS = MsSince(start) / 1000;
            PrintFigures("stalls", nStalls, stalls, dStallsS);

            // Back to a server that does not stall, for the figures after.
            const size_t nSucceeded = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
            CmAudioPlayerComponent::SetLiveSilenceLimitForTesting(0);
            server.Stop(SIGTERM);
            bOk = Restart(server, nPort, 0) &&
                  WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceeded; }, WAIT_MS) &&
                  WaitForSoundAfter(host, Clock::now()) && bOk;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        after = ReadProcessState();
    }
    const CmProcessState closed = ReadProcessState();

    std::printf("process: memory %ld KiB before the faults, %ld after, %ld after Close; "
                "threads %ld before, %ld after, %ld after Close\n",
                before.nRssKb, after.nRssKb, closed.nRssKb, before.nThreads, after.nThreads, closed.nThreads);
    const bool bAllRecovered = restarts.nRecovered == nRestarts && stalls.nRecovered == nStalls;
    const bool bEventsAsExpected = restarts.nUnexpectedEvents == 0 && stalls.nUnexpectedEvents == 0;
    std::printf("soak: %s\n", bOk && bAllRecovered && bEventsAsExpected ? "every fault recovered, events as expected"
                                                                        : "FAULTS NOT RECOVERED OR UNEXPECTED EVENTS");
    return bOk && bAllRecovered && bEventsAsExpected ? 0 : 1;
}
