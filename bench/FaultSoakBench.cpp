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

#include <fcntl.h>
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
#include <mutex>
#include <unordered_map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/RunPassword.h"
#include "audio/kit/G711.h"
#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "tools/play/RenderTap.h"
#include "tools/testserver/AudioMediaSource.h"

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

    // Starts it on nPort (0: any free port) with the fault options given;
    // false when it does not say which port it listens on. With a log file
    // its lines (one per fault it injects) go there.
    bool Start(uint16_t nPort, const std::vector<std::string>& faults = {}, const std::string& sLogFile = "")
    {
        int output[2];
        if (pipe(output) != 0)
            return false;
        std::vector<std::string> args = {m_sProgram,        "--port",   std::to_string(nPort),
                                         "--user",          USER,       "--password-env",
                                         PASSWORD_VARIABLE, "--source", SOURCE};
        args.insert(args.end(), faults.begin(), faults.end());
        if (!sLogFile.empty())
            args.push_back("--verbose");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (!sLogFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, sLogFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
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

// Keeps what reaches the render as G.711 mu-law codes (the source's codec,
// so the codes are exactly the ones the server sent), in front of the tap.
class CmCapture : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    explicit CmCapture(NmGenericAudio::ImAudioRenderDecorator& inner)
        : m_inner(inner)
    {
    }

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override
    {
        UMC::AudioRender* pInner = m_inner.Decorate(pRender, nKind);
        return new CmCaptured(*this, pInner != nullptr ? pInner : pRender);
    }

    std::vector<uint8_t> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint8_t> codes;
        codes.swap(m_codes);
        return codes;
    }

private:
    class CmCaptured : public UMC::AudioRender
    {
    public:
        CmCaptured(CmCapture& capture, UMC::AudioRender* pInner)
            : m_capture(capture),
              m_pInner(pInner)
        {
        }
        ~CmCaptured() override { delete m_pInner; }
        UMC::Status Init(UMC::AudioRenderParams* p) override { return m_pInner->Init(p); }
        UMC::Status Pause(bool b) override { return m_pInner->Pause(b); }
        UMC::Status SetVolume(float f) override { return m_pInner->SetVolume(f); }
        UMC::Status LockInputBuffer(UMC::AudioData* p) override { return m_pInner->LockInputBuffer(p); }
        UMC::Status UnLockInputBuffer(UMC::AudioData* p, UMC::Status s) override
        {
            if (p != nullptr && p->m_info.nChannels == 1 && p->m_info.nBitPerSample == 16)
                m_capture.Add(p->GetDataPointer(), p->GetDataSize());
            return m_pInner->UnLockInputBuffer(p, s);
        }
        UMC::Status Reset() override { return m_pInner->Reset(); }
        UMC::Status Close() override { return m_pInner->Close(); }

    private:
        CmCapture& m_capture;
        UMC::AudioRender* m_pInner;
    };

    void Add(const uint8_t* pData, size_t nBytes)
    {
        std::vector<int16_t> samples(nBytes / 2);
        std::memcpy(samples.data(), pData, samples.size() * 2);
        std::vector<uint8_t> codes(samples.size());
        UMC::G711CompressMuLaw(samples.data(), codes.data(), samples.size());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_codes.insert(m_codes.end(), codes.begin(), codes.end());
    }

    NmGenericAudio::ImAudioRenderDecorator& m_inner;
    std::mutex m_mutex;
    std::vector<uint8_t> m_codes;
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
        return component.SetRenderDecorator(&capture) && component.SetPreferredAudioRender(NULL_RENDER, 0) &&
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
    CmCapture capture{tap};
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
bool Restart(CmServerProcess& server, uint16_t nPort, const std::vector<std::string>& faults = {},
             const std::string& sLogFile = "")
{
    for (int nTry = 0; nTry < 50; ++nTry)
    {
        if (server.Start(nPort, faults, sLogFile))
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

        if (!Restart(server, nPort))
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

// ---------------------------------------------------------------------------
// What was heard, against what the server's source holds: every run of
// samples heard is placed in the source's signal (by the mu-law codes, which
// the client's decoding and this capture's coding give back exactly), so
// that audio heard twice, out of order or not at all shows.

const int64_t SAMPLES_PER_MS = 8;  // the source's 8000 Hz
const size_t ANCHOR = 64;          // samples that place a run
const uint8_t MU_LAW_ZERO = 0xFF;
// From the start of playing to the first sound, and the sound still on its
// way when it stops: more than enough on this machine.
const int64_t START_ALLOWANCE_MS = 1000;

// Mu-law has two zeros (0xFF and 0x7F, "minus zero"); both decode to 0, which
// codes as 0xFF again.
void CanonicalZeros(std::vector<uint8_t>& codes)
{
    for (uint8_t& c : codes)
        c = c == 0x7F ? MU_LAW_ZERO : c;
}

struct CmCoverage
{
    int64_t llHeardMs = 0;       // signal heard, counted once
    int64_t llLostMs = 0;        // signal between the first and the last heard that was not heard
    int64_t llDuplicatedMs = 0;  // heard more than once
    int nBackwardJumps = 0;      // runs that start before the end of the one before
    int nGaps = 0;               // holes in what was heard
};

bool IsLoud(const uint8_t* pCodes, size_t nCount)
{
    size_t nLoud = 0;
    for (size_t i = 0; i < nCount; ++i)
        nLoud += (pCodes[i] & 0x7F) < 0x60 ? 1 : 0;  // magnitude above a few hundred
    return nLoud * 2 >= nCount;
}

uint64_t HashCodes(const uint8_t* pCodes, size_t nCount)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < nCount; ++i)
        h = (h ^ pCodes[i]) * 1099511628211ull;
    return h;
}

// The source's signal for [llFromMs, llToMs), as mu-law codes.
std::vector<uint8_t> ReferenceCodes(const NmTestServer::CmAudioMediaSource& source, int64_t llFromMs, int64_t llToMs)
{
    const int64_t llFirst = llFromMs * SAMPLES_PER_MS;
    std::vector<int16_t> samples(static_cast<size_t>((llToMs - llFromMs) * SAMPLES_PER_MS));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = source.GetSignalSample(llFirst + static_cast<int64_t>(i), 0);
    std::vector<uint8_t> codes(samples.size());
    UMC::G711CompressMuLaw(samples.data(), codes.data(), samples.size());
    CanonicalZeros(codes);
    return codes;
}

// llPlayedMs: how long the host played; what it should have heard of that,
// beyond the first second (the start), and did not, counts as lost too.
CmCoverage Analyze(const std::vector<uint8_t>& heard, const NmTestServer::CmAudioMediaSource& source, int64_t llFromMs,
                   int64_t llToMs, int64_t llPlayedMs)
{
    const std::vector<uint8_t> reference = ReferenceCodes(source, llFromMs, llToMs);
    CmCoverage coverage;
    if (reference.size() < ANCHOR || heard.size() < ANCHOR)
        return coverage;
    // Where each loud stretch of the signal is; a stretch found twice places
    // nothing.
    std::unordered_map<uint64_t, int64_t> where;
    for (size_t n = 0; n + ANCHOR <= reference.size(); ++n)
    {
        if (!IsLoud(&reference[n], ANCHOR))
            continue;
        auto inserted = where.emplace(HashCodes(&reference[n], ANCHOR), static_cast<int64_t>(n));
        if (!inserted.second)
            inserted.first->second = -1;
    }
    // Runs of heard samples that follow the signal.
    std::vector<std::pair<int64_t, int64_t>> runs;
    size_t i = 0;
    size_t iFloor = 0;
    while (i + ANCHOR <= heard.size())
    {
        auto found = IsLoud(&heard[i], ANCHOR) ? where.find(HashCodes(&heard[i], ANCHOR)) : where.end();
        if (found == where.end() || found->second < 0)
        {
            ++i;
            continue;
        }
        // A run is placed by a loud stretch, but starts where the heard
        // samples begin to follow the signal: after a frame lost the next
        // loud stretch can be hundreds of milliseconds into what was heard,
        // and the quiet audio before it was heard all the same. It goes no
        // further back than the end of the run before it.
        int64_t n = found->second;
        while (i > iFloor && n > 0 && heard[i - 1] == reference[static_cast<size_t>(n - 1)])
            --i, --n;
        size_t nLength = 0;
        while (i + nLength < heard.size() && static_cast<size_t>(n) + nLength < reference.size() &&
               heard[i + nLength] == reference[static_cast<size_t>(n) + nLength])
            ++nLength;
        runs.push_back({n, n + static_cast<int64_t>(nLength)});
        i += nLength;
        iFloor = i;
    }
    if (runs.empty())
        return coverage;
    // A run that goes back in the signal is audio heard again (or a frame
    // played out of place).
    int64_t llEnd = runs.front().first;
    int64_t llHeard = 0;
    int64_t llDuplicated = 0;
    const int64_t TOLERANCE = ANCHOR;  // a pause heard on both sides of a run's start
    for (size_t k = 0; k < runs.size(); ++k)
    {
        if (k > 0 && runs[k].first + TOLERANCE < runs[k - 1].second)
            ++coverage.nBackwardJumps;
    }
    std::sort(runs.begin(), runs.end());
    for (const auto& run : runs)
    {
        if (run.first > llEnd)
        {
            if (run.first - llEnd > TOLERANCE)
            {
                ++coverage.nGaps;
                coverage.llLostMs += (run.first - llEnd) / SAMPLES_PER_MS;
            }
            llEnd = run.first;
        }
        const int64_t llOverlap = std::max<int64_t>(0, std::min(run.second, llEnd) - run.first);
        if (llOverlap > TOLERANCE)
            llDuplicated += llOverlap;
        llHeard += run.second - run.first - llOverlap;
        llEnd = std::max(llEnd, run.second);
    }
    coverage.llHeardMs = llHeard / SAMPLES_PER_MS;
    coverage.llDuplicatedMs = llDuplicated / SAMPLES_PER_MS;
    // Audio that stopped before the host stopped playing.
    const int64_t llSpanMs = (llEnd - runs.front().first) / SAMPLES_PER_MS;
    const int64_t llMissingEndMs = llPlayedMs - START_ALLOWANCE_MS - llSpanMs;
    if (llMissingEndMs > 0)
    {
        ++coverage.nGaps;
        coverage.llLostMs += llMissingEndMs;
    }
    return coverage;
}

int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Lines of the server's log that contain the text.
int CountLogLines(const std::string& sFile, const std::string& sText)
{
    std::ifstream in(sFile);
    std::string sLine;
    int nCount = 0;
    while (std::getline(in, sLine))
        nCount += sLine.find(sText) != std::string::npos ? 1 : 0;
    return nCount;
}

// Waits until the log holds nCount lines with the text; false once no new
// one has come for WAIT_MS (a fault not recovered from brings no more).
bool WaitForLogLines(const std::string& sFile, const std::string& sText, int nCount)
{
    int nSeen = -1;
    Clock::time_point progress = Clock::now();
    for (;;)
    {
        const int nNow = CountLogLines(sFile, sText);
        if (nNow >= nCount)
            return true;
        if (nNow != nSeen)
        {
            nSeen = nNow;
            progress = Clock::now();
        }
        else if (MsSince(progress) > WAIT_MS)
        {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A server that leaves the first login of each start unanswered for a while:
// killed, started again with it, and the time from its answer to live sound.
bool RunSilentLogins(int nCount, int nHoldMs, bool bVerbose, CmHost& host, CmServerProcess& server, CmFigures& figures)
{
    const uint16_t nPort = server.GetPort();
    const std::string sLog = "/tmp/quorvel-soak-login-" + std::to_string(getpid()) + ".log";
    const std::vector<std::string> options = {"--silent-login-ms", std::to_string(nHoldMs), "--silent-logins", "1"};
    for (int i = 0; i < nCount; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        const size_t nEventsBefore = host.CountEvents();
        const size_t nSucceededBefore = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
        server.Stop(SIGKILL);
        if (!Restart(server, nPort, options, sLog))
            return false;
        bool bBack = WaitForLogLines(sLog, "login held", 1);
        const Clock::time_point answered = Clock::now() + std::chrono::milliseconds(nHoldMs);
        bBack = bBack && WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceededBefore; },
                                   nHoldMs + WAIT_MS);
        const Clock::time_point connected = Clock::now();
        bBack = bBack && WaitForSoundAfter(host, connected);
        if (bBack)
        {
            ++figures.nRecovered;
            figures.recoverMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - answered).count());
            figures.silenceMs.push_back(host.TakeLongestSilenceMs());
        }
        const std::vector<int> codes = host.EventsSince(nEventsBefore);
        NoteEvents(figures, codes, true);
        if (bVerbose)
            std::fprintf(stderr, "silent login %3d: %s, %s\n", i + 1, bBack ? "recovered" : "NOT RECOVERED",
                         Describe(codes).c_str());
        if (!bBack)
            break;  // the rest would only wait as long again
    }
    std::remove(sLog.c_str());
    return true;
}

// One kind of wrong answer: the server's options, the line its log writes
// for each fault, and whether the host plays live or a recording.
struct CmAnswerFault
{
    const char* pName;
    std::vector<std::string> options;
    const char* pLogLine;
    bool bPlayback;
    // Audio each fault may take with it: the bad frame itself, or none.
    int64_t llLossPerFaultMs;
    bool bBaseline = false;  // no fault: its log line comes once
};

struct CmAnswerFigures
{
    std::string sName;
    int nFaults = 0;  // injected, as the server's log counts them
    CmCoverage coverage;
    std::string sEvents;
    bool bCompleted = false;  // the faults came within the time
    bool bClean = false;      // no loss beyond the bad frames, nothing twice
};

// Plays through nCount faults of the kind from a server started afresh
// with them, then measures what was heard.
CmAnswerFigures RunAnswerFault(const CmAnswerFault& fault, int nCount, bool bVerbose, CmHost& host,
                               CmServerProcess& server, const NmTestServer::CmAudioMediaSource& source)
{
    CmAnswerFigures figures;
    figures.sName = fault.pName;
    const uint16_t nPort = server.GetPort();
    const std::string sLog = "/tmp/quorvel-soak-server-" + std::to_string(getpid()) + ".log";
    host.component.LiveStop();
    host.component.PlaybackStop();
    server.Stop(SIGTERM);
    if (!Restart(server, nPort, fault.options, sLog))
        return figures;
    const size_t nSucceededBefore = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
    if (!WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceededBefore; }, WAIT_MS))
        return figures;
    const size_t nEventsBefore = host.CountEvents();
    host.capture.Take();
    const int64_t llStartMs = WallClockMs();
    const int64_t llRecordingMs = NmTestServer::CmAudioSourceOptions().llRecordingStartMs + 1000;
    const bool bStarted =
        fault.bPlayback ? host.component.PlaybackStart(llRecordingMs, true, 1.0) : host.component.LiveStart();
    figures.bCompleted = bStarted && WaitForLogLines(sLog, fault.pLogLine, fault.bBaseline ? 1 : nCount);
    // What follows the last fault is heard too.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int64_t llEndMs = WallClockMs();
    if (fault.bPlayback)
        host.component.PlaybackStop();
    else
        host.component.LiveStop();
    figures.nFaults = CountLogLines(sLog, fault.pLogLine);
    figures.sEvents = Describe(host.EventsSince(nEventsBefore));
    const std::vector<uint8_t> heard = host.capture.Take();
    const int64_t llPlayedMs = llEndMs - llStartMs;
    figures.coverage = fault.bPlayback ? Analyze(heard, source, llRecordingMs - 1000, llRecordingMs + 58000, llPlayedMs)
                                       : Analyze(heard, source, llStartMs - 2000, llEndMs + 1000, llPlayedMs);
    figures.bClean = figures.bCompleted && figures.coverage.llDuplicatedMs == 0 &&
                     figures.coverage.nBackwardJumps == 0 &&
                     figures.coverage.llLostMs <= figures.nFaults * fault.llLossPerFaultMs;
    if (bVerbose)
        std::fprintf(stderr, "%s: %d faults, events %s\n", fault.pName, figures.nFaults, figures.sEvents.c_str());
    std::remove(sLog.c_str());
    return figures;
}

void PrintAnswerFigures(const std::vector<CmAnswerFigures>& all)
{
    std::printf("wrong answers: fault, injected, heard, lost (gaps), heard twice, backward jumps, events\n");
    for (const CmAnswerFigures& f : all)
        std::printf("  %-22s %3d  heard %6lld ms  lost %6lld ms (%d)  twice %6lld ms  back %3d  %s%s\n",
                    f.sName.c_str(), f.nFaults, static_cast<long long>(f.coverage.llHeardMs),
                    static_cast<long long>(f.coverage.llLostMs), f.coverage.nGaps,
                    static_cast<long long>(f.coverage.llDuplicatedMs), f.coverage.nBackwardJumps,
                    f.sEvents.size() > 60 ? (f.sEvents.substr(0, 57) + "...").c_str() : f.sEvents.c_str(),
                    f.bClean ? "" : (f.bCompleted ? "  LOST OR DUPLICATED AUDIO" : "  FAULTS DID NOT ALL COME"));
    std::fflush(stdout);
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
    int nAnswerFaults = 20;
    int nSilentLoginMs = 4000;
    std::string sOnly;  // runs only the wrong answers whose name holds this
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
        else if (sArg == "--answer-faults" && bValue)
            nAnswerFaults = std::atoi(argv[++i]);
        else if (sArg == "--silent-login-ms" && bValue)
            nSilentLoginMs = std::atoi(argv[++i]);
        else if (sArg == "--only" && bValue)
            sOnly = argv[++i];
        else if (sArg == "--quick")
            nRestarts = nStalls = nAnswerFaults = 10;
        else if (sArg == "--verbose")
            bVerbose = true;
        else
        {
            std::fprintf(stderr,
                         "usage: quorvel-bench-soak [--restarts N] [--stalls N] [--silence-ms MS] "
                         "[--max-down-ms MS] [--answer-faults N] [--silent-login-ms MS] [--only TEXT] [--quick] "
                         "[--verbose]\n");
            return 2;
        }
    }

    const std::string sPassword = NmBench::RunPassword();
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
        if (!server.Start(0))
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
            if (!Restart(server, nPort, {"--stall-after-frames", std::to_string(STALL_AFTER_FRAMES)}) ||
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
            bOk = Restart(server, nPort) &&
                  WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceeded; }, WAIT_MS) &&
                  WaitForSoundAfter(host, Clock::now()) && bOk;
        }
        if (nAnswerFaults > 0)
        {
            if (std::string("silent login").find(sOnly) != std::string::npos)
            {
                CmFigures logins;
                start = Clock::now();
                bOk = RunSilentLogins(nAnswerFaults, nSilentLoginMs, bVerbose, host, server, logins) && bOk;
                PrintFigures("silent logins (back to live sound: from the held answer)", nAnswerFaults, logins,
                             MsSince(start) / 1000);
                bOk = logins.nRecovered == nAnswerFaults && logins.nUnexpectedEvents == 0 && bOk;
            }

            std::string sError;
            NmTestServer::CmAudioSourceOptions sourceOptions;
            sourceOptions.sGuid = SOURCE;
            const std::unique_ptr<NmTestServer::CmAudioMediaSource> source =
                NmTestServer::CreateAudioMediaSource(sourceOptions, sError);
            // A fault a second in live audio. The lying format is served in
            // the G.711 of any channel count, which the decoder takes as it
            // is: only the render can refuse it.
            const std::string sEvery = "25";
            const std::vector<CmAnswerFault> kinds = {
                // The checker's own zero: a server that answers right.
                {"no fault, live", {}, "accepted", false, 0, true},
                {"no fault, play", {}, "accepted", true, 0, true},
                {"huge frame, live", {"--huge-payload-every", sEvery}, "bytes long", false, 40},
                {"lying format, live", {"--codec", "2", "--lying-format-every", sEvery}, "claims", false, 40},
                {"repeated x3, live", {"--repeat-every", sEvery, "--repeat-count", "3"}, "times", false, 0},
                {"stray request id, play", {"--wrong-id-every", "10"}, "answers nothing", true, 0},
                {"ignored goto, play", {"--ignore-goto-every", sEvery}, "ignored", true, 0},
            };
            std::vector<CmAnswerFigures> answers;
            for (const CmAnswerFault& kind : kinds)
            {
                if (std::string(kind.pName).find(sOnly) == std::string::npos)
                    continue;
                answers.push_back(RunAnswerFault(kind, nAnswerFaults, bVerbose, host, server, *source));
                bOk = answers.back().bClean && bOk;
            }
            PrintAnswerFigures(answers);

            // Live again from a server without faults.
            const size_t nSucceeded = host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED);
            server.Stop(SIGTERM);
            bOk = Restart(server, server.GetPort()) &&
                  WaitUntil([&] { return host.Count(COMPONENT_EVENT_CONNECTION_SUCCEEDED) > nSucceeded; }, WAIT_MS) &&
                  host.component.LiveStart() && WaitForSoundAfter(host, Clock::now()) && bOk;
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
