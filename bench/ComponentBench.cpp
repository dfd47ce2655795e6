// The audio player component measured as a user judges it, against the test
// image server on 127.0.0.1, every player on the NULL render (kind 0), which
// takes audio at the real-time rate and plays nothing:
//
//   BM_LiveStreamsProcessorLoad   many components in one process, each
//                                 playing the live audio of a source of its
//                                 own: the process's processor time over the
//                                 wall time, in percent of one core, and its
//                                 voluntary context switches a second. The
//                                 server runs in a child process, so the
//                                 figure is the client's alone.
//   BM_LiveStreamsAgainstEpollFloor  the same for G.711 streams over 20 s, side
//                                 by side with two floors in the same window:
//                                 minimal one-thread epoll clients (child
//                                 processes of their own) that receive and
//                                 decode as many streams of the same server,
//                                 one reading each packet as it comes (a wake
//                                 per packet), the other reading in batches
//                                 10 ms apart (about 100 wakes a second, as
//                                 the project's reactor reads). Every client
//                                 starts its streams at points spread over
//                                 the packet period. Both figures, both ratios,
//                                 the kernel's part of each figure
//                                 (*system_pct_of_core: receives, waits, and
//                                 the loopback's work on their behalf, which
//                                 every client pays alike), the switch rates,
//                                 threads and memory per
//                                 player against memory per connection of the
//                                 floors; three runs and their medians. 100
//                                 streams, and 1000 with QUORVEL_BENCH_THOUSAND
//                                 set.
//   BM_LiveStreamsUnderLoad       the same streams while the benchmark keeps
//                                 the machine's other cores busy (one spinning
//                                 child process per core but one, or
//                                 QUORVEL_BENCH_LOAD_PROCS of them, each ending
//                                 by itself after the window): the worst
//                                 stream's audio played per second of wall
//                                 time, and the wakes. 100 streams, and 1000
//                                 with QUORVEL_BENCH_THOUSAND set.
//   BM_EventWakeBaseline          what a thread woken 2500 times a second
//                                 costs this machine, for comparison.
//   BM_PlaybackStartToFirstAudio  PlaybackStart (recorded audio from a given
//                                 moment) to the first sound handed to the
//                                 render.
//   BM_LiveStartToFirstAudio      the same for LiveStart.
//   BM_ServerRestartToLiveAudio   the server stopped and started again on
//                                 the same port, auto-reconnect on: from the
//                                 start until live sound reaches the render
//                                 again (max_from_stop_ms: from the stop),
//                                 over 24 restarts whose down times are spread
//                                 evenly over 0 to 3 s.
//
// Sound is seen through quorvel-play's render tap: the peak of what the
// player hands to the render since the last look. With QUORVEL_BENCH_SHOW_ALL
// set, the timing benchmarks print every measured time to standard error.
// The load average of the machine at the start of a measurement is among its
// counters, as the figures mean little on a machine busy with other work.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/EpollReferenceClient.h"
#include "bench/RunPassword.h"
#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "foundation/Event.h"
#include "tools/play/RenderTap.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

typedef std::chrono::steady_clock Clock;

const char* const USER = "viewer";
const int NULL_RENDER = 0;
const int WAIT_MS = 30000;
// The live requests of a measurement go out spread evenly over one packet of
// the sources (their default length), for the project's players and the
// epoll reference alike. The server paces each stream from its request, so
// this sets where in the packet period each stream's packets come, as with
// cameras that started at unrelated times; requests sent back to back would
// bunch every stream's packets together, and a client would then get them in
// one wake instead of one each.
const int LIVE_SPREAD_MS = 40;

// The product's goals, shown next to the figures.
const double GOAL_PLAYBACK_START_MS = 150;
const double GOAL_RECONNECT_MS = 1100;
// The restart benchmark's longest outage.
const int MAX_DOWN_MS = 3000;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs,
               std::chrono::microseconds poll = std::chrono::microseconds(200))
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

using NmBench::RunPassword;

// Distinct sources: clients streaming live from one source share its live
// sequence, so every stream gets a source of its own.
std::string SourceGuid(int nIndex)
{
    char sz[64];
    std::snprintf(sz, sizeof(sz), "{6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F%04X}", static_cast<unsigned>(nIndex));
    return sz;
}

NmTestServer::CmAudioSourceOptions SourceOptions(int nIndex, unsigned nCodecId, unsigned nSubtype)
{
    NmTestServer::CmAudioSourceOptions options;
    options.sGuid = SourceGuid(nIndex);
    options.nCodecId = nCodecId;
    options.nCodecSubtype = nSubtype;
    return options;
}

// The test image server serving nSources sources, in this process.
std::unique_ptr<NmTestServer::CmTestServer> MakeServer(
    int nSources, unsigned nCodecId, unsigned nSubtype, uint16_t nPort, std::string& sError,
    std::vector<std::shared_ptr<NmTestServer::CmAudioMediaSource>>* pSources = nullptr)
{
    NmTestServer::CmTestServerConfig config;
    config.nPort = nPort;
    config.sUser = USER;
    config.sPassword = RunPassword();
    for (int i = 0; i < nSources; ++i)
    {
        std::shared_ptr<NmTestServer::CmAudioMediaSource> source =
            NmTestServer::CreateAudioMediaSource(SourceOptions(i, nCodecId, nSubtype), sError);
        if (!source)
            return nullptr;
        if (pSources != nullptr)
            pSources->push_back(source);
        config.sources.push_back(source);
    }
    std::unique_ptr<NmTestServer::CmTestServer> server(new NmTestServer::CmTestServer(config));
    if (!server->Start())
    {
        sError = server->GetError();
        return nullptr;
    }
    return server;
}

// The test image server in a child process, so that its processor time is
// not the measured process's. The child serves until the parent closes the
// pipe.
class CmServerProcess
{
public:
    ~CmServerProcess() { Stop(); }

    bool Start(int nSources, unsigned nCodecId, unsigned nSubtype, std::string& sError)
    {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0)
        {
            sError = "no pipe";
            return false;
        }
        // Made before the fork, so that both sides know the same one.
        RunPassword();
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid < 0)
        {
            sError = "cannot fork";
            return false;
        }
        if (m_pid == 0)
        {
            close(toChild[1]);
            close(toParent[0]);
            std::string sChildError;
            std::unique_ptr<NmTestServer::CmTestServer> server =
                MakeServer(nSources, nCodecId, nSubtype, 0, sChildError);
            const uint16_t nPort = server ? server->GetPort() : 0;
            if (write(toParent[1], &nPort, sizeof(nPort)) != sizeof(nPort))
                _exit(1);
            char c;
            while (read(toChild[0], &c, 1) > 0)
            {
            }
            if (server)
                server->Stop();
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        m_nToChild = toChild[1];
        uint16_t nPort = 0;
        const bool bRead = read(toParent[0], &nPort, sizeof(nPort)) == sizeof(nPort);
        close(toParent[0]);
        if (!bRead || nPort == 0)
        {
            sError = "the server process did not start";
            Stop();
            return false;
        }
        m_nPort = nPort;
        return true;
    }

    // Ends the child; its processor time in seconds, or -1.
    double Stop()
    {
        if (m_pid <= 0)
            return -1;
        close(m_nToChild);
        m_nToChild = -1;
        int nStatus = 0;
        struct rusage usage = {};
        const pid_t pid = wait4(m_pid, &nStatus, 0, &usage);
        m_pid = -1;
        if (pid <= 0)
            return -1;
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

    uint16_t GetPort() const { return m_nPort; }

private:
    pid_t m_pid = -1;
    int m_nToChild = -1;
    uint16_t m_nPort = 0;
};

long ResidentKb(pid_t pid);

// The epoll reference client in a child process of its own, on the streams
// of the given sources. The child serves until the parent closes the pipe.
class CmReferenceProcess
{
public:
    ~CmReferenceProcess() { Stop(); }

    // Forked before any thread of the benchmark exists; true once every
    // stream has delivered audio. The sources are nFirst .. nFirst+nSources-1;
    // nGatherMs as for CmEpollReferenceClient::Run.
    bool Start(uint16_t nPort, int nFirst, int nSources, int nGatherMs, std::string& sError)
    {
        int toChild[2];
        int toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0)
        {
            sError = "no pipe";
            return false;
        }
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid < 0)
        {
            sError = "cannot fork";
            return false;
        }
        if (m_pid == 0)
        {
            close(toChild[1]);
            close(toParent[0]);
            // Its memory before any connection, for the memory per connection.
            const long nBaseKb = ResidentKb(0);
            if (write(toParent[1], &nBaseKb, sizeof(nBaseKb)) != sizeof(nBaseKb))
                _exit(1);
            std::vector<std::string> guids;
            for (int i = nFirst; i < nFirst + nSources; ++i)
                guids.push_back(SourceGuid(i));
            std::string sChildError;
            NmBench::CmEpollReferenceClient client;
            const bool bDone = client.Open(nPort, USER, RunPassword(), guids, LIVE_SPREAD_MS, sChildError) &&
                               client.Run(toChild[0], toParent[1], nGatherMs, sChildError);
            if (!bDone)
                std::fprintf(stderr, "epoll reference: %s\n", sChildError.c_str());
            _exit(bDone ? 0 : 1);
        }
        close(toChild[0]);
        close(toParent[1]);
        m_nToChild = toChild[1];
        pollfd ready = {toParent[0], POLLIN, 0};
        char c = 0;
        const bool bReady =
            poll(&ready, 1, WAIT_MS) == 1 && read(toParent[0], &m_nBaseKb, sizeof(m_nBaseKb)) == sizeof(m_nBaseKb) &&
            poll(&ready, 1, WAIT_MS * std::max(1, nSources / 100)) == 1 && read(toParent[0], &c, 1) == 1;
        close(toParent[0]);
        if (!bReady)
        {
            sError = "the epoll reference did not receive every stream";
            Stop();
            return false;
        }
        return true;
    }

    // The child's processor time in seconds, the part of it in the kernel,
    // and its voluntary context switches so far (it has one thread).
    bool Sample(double& dCpuSeconds, double& dSystemSeconds, long& nSwitches) const
    {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string sStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t nClose = sStat.rfind(')');
        if (nClose == std::string::npos)
            return false;
        std::istringstream fields(sStat.substr(nClose + 2));
        std::string sField;
        unsigned long long nUser = 0;
        unsigned long long nSystem = 0;
        for (int i = 3; i <= 15 && fields >> sField; ++i)
        {
            if (i == 14)
                nUser = std::strtoull(sField.c_str(), nullptr, 10);
            if (i == 15)
                nSystem = std::strtoull(sField.c_str(), nullptr, 10);
        }
        dCpuSeconds = static_cast<double>(nUser + nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
        dSystemSeconds = static_cast<double>(nSystem) / static_cast<double>(sysconf(_SC_CLK_TCK));
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string sLine;
        while (std::getline(status, sLine))
        {
            if (sLine.compare(0, 24, "voluntary_ctxt_switches:") == 0)
            {
                nSwitches = std::atol(sLine.c_str() + 24);
                return true;
            }
        }
        return false;
    }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        close(m_nToChild);
        m_nToChild = -1;
        int nStatus = 0;
        waitpid(m_pid, &nStatus, 0);
        m_pid = -1;
    }

    // The memory its connections took, in kB each.
    double KbPerConnection(int nConnections) const
    {
        const long nKb = ResidentKb(m_pid);
        return nKb < 0 || m_nBaseKb < 0 ? -1 : static_cast<double>(nKb - m_nBaseKb) / nConnections;
    }

private:
    pid_t m_pid = -1;
    int m_nToChild = -1;
    long m_nBaseKb = -1;
};

// Processes that keep the machine's cores busy, to see the players on a
// loaded machine. Each spins until its time is up and ends by itself, so no
// load outlives the benchmark even when it is stopped halfway.
class CmLoadProcesses
{
public:
    ~CmLoadProcesses() { Stop(); }

    void Start(int nProcesses, double dForS)
    {
        const Clock::time_point until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dForS));
        std::fflush(nullptr);
        for (int i = 0; i < nProcesses; ++i)
        {
            const pid_t pid = fork();
            if (pid == 0)
            {
                // Only what is safe in the child of a process with threads.
                volatile unsigned long n = 0;
                while (Clock::now() < until)
                {
                    for (int j = 0; j < 100000; ++j)
                        n = n + 1;
                }
                _exit(0);
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }

    void Stop()
    {
        for (pid_t pid : m_pids)
            kill(pid, SIGKILL);
        for (pid_t pid : m_pids)
        {
            int nStatus = 0;
            waitpid(pid, &nStatus, 0);
        }
        m_pids.clear();
    }

    // One per core but the one the measured process would take at least;
    // QUORVEL_BENCH_LOAD_PROCS sets another count.
    static int DefaultCount()
    {
        const char* pszCount = std::getenv("QUORVEL_BENCH_LOAD_PROCS");
        if (pszCount != nullptr)
            return std::atoi(pszCount);
        const int nCores = static_cast<int>(std::thread::hardware_concurrency());
        return nCores > 1 ? nCores - 1 : 1;
    }

private:
    std::vector<pid_t> m_pids;
};

// Voluntary context switches of every thread of this process so far,
// including those that have ended.
long ProcessVoluntarySwitches()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// The part of the process's processor time spent in the kernel (its
// receives, waits and the loopback's work on their behalf), in seconds.
double ProcessSystemSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A process's resident memory in kB, from its status; -1 when unknown.
long ResidentKb(pid_t pid)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    std::string sLine;
    while (std::getline(status, sLine))
        if (sLine.compare(0, 6, "VmRSS:") == 0)
            return std::atol(sLine.c_str() + 6);
    return -1;
}

double LoadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double d = -1;
    loadavg >> d;
    return d;
}

int CountThreads()
{
    std::ifstream status("/proc/self/status");
    std::string sLine;
    while (std::getline(status, sLine))
        if (sLine.compare(0, 8, "Threads:") == 0)
            return std::atoi(sLine.c_str() + 8);
    return -1;
}

// One host: a component with its events, playing on the NULL render, seen
// through a tap.
struct CmHost
{
    CmHost()
        : tap(nullptr, std::string()),
          component(&callbacks)
    {
    }
    ~CmHost()
    {
        callbacks.StopDelivery();
        component.Close();
    }

    // Opens the component and starts a connection attempt.
    bool Open(uint16_t nPort, const std::string& sGuid, bool bAutoReconnect)
    {
        component.Init();
        component.SetAutoReconnectStatus(bAutoReconnect);
        return component.SetRenderDecorator(&tap) && component.SetPreferredAudioRender(NULL_RENDER, 0) &&
               component.Connect(USER, RunPassword().c_str(), "127.0.0.1", nPort, sGuid.c_str());
    }

    bool WaitConnected()
    {
        if (!callbacks.WaitForEvents(1, WAIT_MS))
            return false;
        const std::vector<int> codes = callbacks.GetCodes();
        return codes.back() == COMPONENT_EVENT_CONNECTION_SUCCEEDED;
    }

    bool HasSound() { return tap.TakeSnapshot().nPeak > 0; }

    NmPlay::CmRenderTap tap;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component;
};

// ---------------------------------------------------------------------------

// A floor's processor time and switches over the window.
struct CmFloorSample
{
    double dCpuStart = 0;
    double dSystemStart = 0;
    long nSwitchesStart = 0;
    double dCpu = 0;
    double dSystem = 0;
    long nSwitches = 0;
};

// What is measured and around it: the streams, live or only connected, over
// dWindowS; with bFloors both epoll references receive as many streams in the
// same window; nLoadProcesses keep the other cores busy meanwhile.
struct CmLiveMeasurement
{
    int nStreams = 100;
    unsigned nCodecId = 3;
    unsigned nSubtype = 1;
    bool bLive = true;
    double dWindowS = 5.0;
    bool bFloors = false;
    int nLoadProcesses = 0;
};

// How long the load runs before the window, so that the players are in the
// state the load brings them to when it starts.
const double LOAD_LEAD_S = 2.0;
// The floor that reads in batches, as the reactor does.
const int FLOOR_GATHER_MS = 10;

void MeasureLiveStreams(benchmark::State& state, const CmLiveMeasurement& m)
{
    const int nStreams = m.nStreams;
    state.counters["load_avg_1m"] = LoadAverage();
    // Before any thread of this benchmark exists.
    CmServerProcess server;
    std::string sError;
    // The floors' streams come from sources of their own, of the same codec
    // and rate: clients of one source share its live sequence.
    if (!server.Start(m.bFloors ? 3 * nStreams : nStreams, m.nCodecId, m.nSubtype, sError))
    {
        state.SkipWithError(sError.c_str());
        return;
    }
    CmReferenceProcess perPacket;
    CmReferenceProcess batching;
    if (m.bFloors && (!perPacket.Start(server.GetPort(), nStreams, nStreams, 0, sError) ||
                      !batching.Start(server.GetPort(), 2 * nStreams, nStreams, FLOOR_GATHER_MS, sError)))
    {
        state.SkipWithError(sError.c_str());
        return;
    }

    const int nThreadsBefore = CountThreads();
    const long nKbBefore = ResidentKb(0);
    std::vector<std::unique_ptr<CmHost>> hosts;
    const Clock::time_point setup = Clock::now();
    for (int i = 0; i < nStreams; ++i)
    {
        hosts.emplace_back(new CmHost);
        if (!hosts.back()->Open(server.GetPort(), SourceGuid(i), false))
        {
            state.SkipWithError("connect refused");
            return;
        }
    }
    for (auto& host : hosts)
    {
        if (!host->WaitConnected())
        {
            state.SkipWithError("a stream did not connect");
            return;
        }
    }
    const double dConnectMs = MsSince(setup);
    const Clock::time_point liveStart = Clock::now();
    for (size_t i = 0; m.bLive && i < hosts.size(); ++i)
    {
        NmBench::SleepUntilSpreadSlot(liveStart, LIVE_SPREAD_MS, i, hosts.size());
        if (!hosts[i]->component.LiveStart())
        {
            state.SkipWithError("LiveStart failed");
            return;
        }
    }
    for (auto& host : hosts)
    {
        if (m.bLive && !WaitUntil([&] { return host->HasSound(); }, WAIT_MS, std::chrono::milliseconds(5)))
        {
            state.SkipWithError("a stream plays no sound");
            return;
        }
    }
    const double dSetupMs = MsSince(setup);
    // Threads and memory while every stream plays (or is connected).
    state.counters["threads"] = CountThreads();
    state.counters["threads_per_player"] = static_cast<double>(CountThreads() - nThreadsBefore) / nStreams;
    state.counters["kb_per_player"] = static_cast<double>(ResidentKb(0) - nKbBefore) / nStreams;
    if (m.bFloors)
    {
        state.counters["floor_kb_per_connection"] = perPacket.KbPerConnection(nStreams);
        state.counters["batch_floor_kb_per_connection"] = batching.KbPerConnection(nStreams);
    }

    CmLoadProcesses load;
    if (m.nLoadProcesses > 0)
    {
        // Bounded by itself: the window, the lead and a margin for the rest.
        load.Start(m.nLoadProcesses, LOAD_LEAD_S + m.dWindowS + 10.0);
        std::this_thread::sleep_for(std::chrono::duration<double>(LOAD_LEAD_S));
        state.counters["load_processes"] = m.nLoadProcesses;
    }

    for (auto _ : state)
    {
        std::vector<int64_t> playedBefore;
        for (auto& host : hosts)
            playedBefore.push_back(host->tap.TakeSnapshot().llPlayedMs);
        CmFloorSample floors[2];
        CmReferenceProcess* references[2] = {&perPacket, &batching};
        for (int i = 0; m.bFloors && i < 2; ++i)
        {
            if (!references[i]->Sample(floors[i].dCpuStart, floors[i].dSystemStart, floors[i].nSwitchesStart))
            {
                state.SkipWithError("the epoll reference cannot be measured");
                return;
            }
        }
        const Clock::time_point start = Clock::now();
        const double dCpuStart = ProcessCpuSeconds();
        const double dSystemStart = ProcessSystemSeconds();
        const long nSwitchesStart = ProcessVoluntarySwitches();
        std::this_thread::sleep_for(std::chrono::duration<double>(m.dWindowS));
        const double dCpu = ProcessCpuSeconds() - dCpuStart;
        const double dSystem = ProcessSystemSeconds() - dSystemStart;
        const long nSwitches = ProcessVoluntarySwitches() - nSwitchesStart;
        for (int i = 0; m.bFloors && i < 2; ++i)
        {
            if (!references[i]->Sample(floors[i].dCpu, floors[i].dSystem, floors[i].nSwitches))
            {
                state.SkipWithError("the epoll reference cannot be measured");
                return;
            }
        }
        const double dWallS = MsSince(start) / 1000.0;
        state.SetIterationTime(dWallS);
        const double dCpuPct = 100.0 * dCpu / dWallS;
        state.counters["vcsw_per_s"] = nSwitches / dWallS;
        state.counters["system_pct_of_core"] = 100.0 * dSystem / dWallS;
        if (m.bFloors)
        {
            const char* const names[2] = {"floor", "batch_floor"};
            for (int i = 0; i < 2; ++i)
            {
                const double dFloorPct = 100.0 * (floors[i].dCpu - floors[i].dCpuStart) / dWallS;
                const std::string sName = names[i];
                state.counters[sName + "_cpu_pct_of_core"] = dFloorPct;
                state.counters[sName + "_system_pct_of_core"] =
                    100.0 * (floors[i].dSystem - floors[i].dSystemStart) / dWallS;
                state.counters[sName + "_vcsw_per_s"] = (floors[i].nSwitches - floors[i].nSwitchesStart) / dWallS;
                state.counters["ratio_to_" + sName] = dFloorPct > 0 ? dCpuPct / dFloorPct : 0;
            }
        }

        // Each stream's share of the window that it played, and how many
        // played sound in it.
        double dPlayedS = 0;
        double dWorstPlayed = 1.0;
        double dLeastPlayed = 1e9;
        double dMostPlayed = 0;
        int nSounding = 0;
        for (size_t i = 0; i < hosts.size(); ++i)
        {
            const NmPlay::CmRenderTap::SmSnapshot snapshot = hosts[i]->tap.TakeSnapshot();
            const double dStream = (snapshot.llPlayedMs - playedBefore[i]) / 1000.0;
            dPlayedS += dStream;
            // The worst is the furthest from real time, short or long.
            if (std::abs(dStream / dWallS - 1.0) > std::abs(dWorstPlayed - 1.0))
                dWorstPlayed = dStream / dWallS;
            dLeastPlayed = std::min(dLeastPlayed, dStream / dWallS);
            dMostPlayed = std::max(dMostPlayed, dStream / dWallS);
            if (snapshot.nPeak > 0)
                ++nSounding;
        }
        state.counters["cpu_pct_of_core"] = dCpuPct;
        state.counters["cpu_pct_per_stream"] = dCpuPct / nStreams;
        state.counters["streams_with_sound"] = nSounding;
        state.counters["played_per_wall_mean"] = dPlayedS / dWallS / nStreams;
        state.counters["played_per_wall_worst"] = dWorstPlayed;
        state.counters["played_per_wall_least"] = dLeastPlayed;
        state.counters["played_per_wall_most"] = dMostPlayed;
    }
    load.Stop();
    state.counters["streams"] = nStreams;
    state.counters["connect_all_ms"] = dConnectMs;
    state.counters["setup_to_sound_ms"] = dSetupMs;

    const double dServerWallS = MsSince(setup) / 1000.0;
    hosts.clear();
    // In the reverse order of their forks: a child holds the pipes of those
    // forked before it, which end only once it has.
    batching.Stop();
    perPacket.Stop();
    const double dServerCpu = server.Stop();
    if (dServerCpu >= 0)
        state.counters["server_cpu_pct_of_core"] = 100.0 * dServerCpu / dServerWallS;
}

void BM_LiveStreamsProcessorLoad(benchmark::State& state)
{
    CmLiveMeasurement m;
    m.nStreams = static_cast<int>(state.range(0));
    m.nCodecId = static_cast<unsigned>(state.range(1));
    m.nSubtype = static_cast<unsigned>(state.range(2));
    m.bLive = state.range(3) != 0;
    MeasureLiveStreams(state, m);
}

// Arguments: streams, codec id, codec subtype, live (0: connected, idle).
BENCHMARK(BM_LiveStreamsProcessorLoad)
    ->ArgNames({"streams", "codec", "subtype", "live"})
    ->Args({1, 3, 1, 1})         // G.711 mu-law
    ->Args({100, 3, 1, 1})       // G.711 mu-law
    ->Args({100, 1, 0, 1})       // linear PCM
    ->Args({100, 9, 0x8003, 1})  // G.726 32 kbit/s
    ->Args({100, 3, 1, 0})       // connected, no audio asked for
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 100 streams, and 1000 when asked for: a thousand players with the floors
// take several thousand connections and minutes.
void StreamCounts(benchmark::internal::Benchmark* pBenchmark)
{
    pBenchmark->ArgName("streams")->Arg(100);
    if (std::getenv("QUORVEL_BENCH_THOUSAND") != nullptr)
        pBenchmark->Arg(1000);
}

void BM_LiveStreamsAgainstEpollFloor(benchmark::State& state)
{
    CmLiveMeasurement m;  // G.711 mu-law
    m.nStreams = static_cast<int>(state.range(0));
    m.dWindowS = 20.0;
    m.bFloors = true;
    MeasureLiveStreams(state, m);
}
BENCHMARK(BM_LiveStreamsAgainstEpollFloor)
    ->Apply(StreamCounts)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_LiveStreamsUnderLoad(benchmark::State& state)
{
    CmLiveMeasurement m;  // G.711 mu-law
    m.nStreams = static_cast<int>(state.range(0));
    m.dWindowS = 20.0;
    m.nLoadProcesses = CmLoadProcesses::DefaultCount();
    MeasureLiveStreams(state, m);
}
BENCHMARK(BM_LiveStreamsUnderLoad)
    ->Apply(StreamCounts)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What one wake of a waiting thread costs this machine, to read the figures
// above against: a thread waits on an event that this one sets 2500 times a
// second (the frame rate of 100 streams), in processor time per wake.
void BM_EventWakeBaseline(benchmark::State& state)
{
    const int nWakesPerSecond = 2500;
    for (auto _ : state)
    {
        NmThread::CmEvent event(false, false);
        std::atomic<bool> bStop(false);
        std::atomic<long> nWoken(0);
        std::thread waiter([&] {
            while (!bStop)
                if (event.Wait(1000))
                    ++nWoken;
        });
        const Clock::time_point start = Clock::now();
        const double dCpuStart = ProcessCpuSeconds();
        for (int i = 0; i < 2 * nWakesPerSecond; ++i)
        {
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / nWakesPerSecond));
            event.Set();
        }
        const double dCpu = ProcessCpuSeconds() - dCpuStart;
        const double dWallS = MsSince(start) / 1000.0;
        bStop = true;
        event.Set();
        waiter.join();
        state.SetIterationTime(dWallS);
        state.counters["cpu_pct_of_core"] = 100.0 * dCpu / dWallS;
        state.counters["cpu_us_per_wake"] = 1e6 * dCpu / std::max<long>(nWoken.load(), 1);
    }
}
BENCHMARK(BM_EventWakeBaseline)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------

// A component connected to a server in this process.
struct CmConnectedHost
{
    bool Start(bool bAutoReconnect, uint16_t nPort = 0)
    {
        server = MakeServer(1, 3, 1, nPort, sError, &sources);
        if (!server)
            return false;
        if (!host.Open(server->GetPort(), SourceGuid(0), bAutoReconnect) || !host.WaitConnected())
        {
            sError = "not connected";
            return false;
        }
        return true;
    }

    std::string sError;
    std::vector<std::shared_ptr<NmTestServer::CmAudioMediaSource>> sources;
    std::unique_ptr<NmTestServer::CmTestServer> server;
    CmHost host;
};

void AddSummary(benchmark::State& state, const std::vector<double>& values, double dGoal)
{
    if (values.empty())
        return;
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    double dSum = 0;
    for (double d : sorted)
        dSum += d;
    state.counters["mean_ms"] = dSum / sorted.size();
    state.counters["median_ms"] = sorted[sorted.size() / 2];
    state.counters["min_ms"] = sorted.front();
    state.counters["max_ms"] = sorted.back();
    if (dGoal > 0)
    {
        state.counters["goal_ms"] = dGoal;
        state.counters["over_goal"] =
            static_cast<double>(std::count_if(sorted.begin(), sorted.end(), [&](double d) { return d > dGoal; }));
    }
    if (std::getenv("QUORVEL_BENCH_SHOW_ALL") != nullptr)
    {
        for (double d : values)
            std::fprintf(stderr, " %.1f", d);
        std::fprintf(stderr, "\n");
    }
}

// Recording moments at which the source's signal sounds at once, so that
// the first sound seen is the first audio of the moment asked for.
std::vector<int64_t> SoundingMoments(const NmTestServer::CmAudioMediaSource& source, size_t nCount)
{
    std::vector<int64_t> moments;
    const int64_t llStart = NmTestServer::CmAudioSourceOptions().llRecordingStartMs;
    for (int64_t t = llStart + 2000; moments.size() < nCount && t < llStart + 55000; t += 1370)
    {
        std::vector<int16_t> pcm;
        if (source.GetReferencePcm(t, t + 5, pcm) &&
            std::any_of(pcm.begin(), pcm.end(), [](int16_t v) { return v != 0; }))
            moments.push_back(t);
    }
    return moments;
}

void BM_PlaybackStartToFirstAudio(benchmark::State& state)
{
    CmConnectedHost connected;
    if (!connected.Start(false))
    {
        state.SkipWithError(connected.sError.c_str());
        return;
    }
    CmHost& host = connected.host;
    const std::vector<int64_t> moments = SoundingMoments(*connected.sources[0], 30);
    if (moments.empty())
    {
        state.SkipWithError("the recording has no sound");
        return;
    }
    std::vector<double> latencies;
    size_t nNext = 0;
    for (auto _ : state)
    {
        host.HasSound();  // forgets the peak so far
        const Clock::time_point start = Clock::now();
        if (!host.component.PlaybackStart(moments[nNext++ % moments.size()], true, 1.0))
        {
            state.SkipWithError("PlaybackStart failed");
            return;
        }
        if (!WaitUntil([&] { return host.HasSound(); }, WAIT_MS))
        {
            state.SkipWithError("no sound reached the render");
            return;
        }
        const double dMs = MsSince(start);
        state.SetIterationTime(dMs / 1000.0);
        latencies.push_back(dMs);
        state.PauseTiming();
        host.component.PlaybackStop();
        state.ResumeTiming();
    }
    AddSummary(state, latencies, GOAL_PLAYBACK_START_MS);
}
BENCHMARK(BM_PlaybackStartToFirstAudio)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LiveStartToFirstAudio(benchmark::State& state)
{
    CmConnectedHost connected;
    if (!connected.Start(false))
    {
        state.SkipWithError(connected.sError.c_str());
        return;
    }
    CmHost& host = connected.host;
    std::vector<double> latencies;
    for (auto _ : state)
    {
        host.HasSound();
        const Clock::time_point start = Clock::now();
        if (!host.component.LiveStart())
        {
            state.SkipWithError("LiveStart failed");
            return;
        }
        if (!WaitUntil([&] { return host.HasSound(); }, WAIT_MS))
        {
            state.SkipWithError("no sound reached the render");
            return;
        }
        const double dMs = MsSince(start);
        state.SetIterationTime(dMs / 1000.0);
        latencies.push_back(dMs);
        state.PauseTiming();
        host.component.LiveStop();
        state.ResumeTiming();
    }
    AddSummary(state, latencies, 0);
}
BENCHMARK(BM_LiveStartToFirstAudio)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ServerRestartToLiveAudio(benchmark::State& state)
{
    // Before the host, whose handler sees it until the host is gone.
    std::atomic<bool> bLost(false);
    CmConnectedHost connected;
    if (!connected.Start(true))
    {
        state.SkipWithError(connected.sError.c_str());
        return;
    }
    CmHost& host = connected.host;
    const uint16_t nPort = connected.server->GetPort();
    // Down times spread evenly over 0 to 3 s, so that they fall anywhere in
    // the reconnect schedule rather than on its steps.
    const int nRestarts = static_cast<int>(state.max_iterations);
    int nRestart = 0;
    // The player is stopped before the lost event is posted: sound seen
    // after the event comes from the player restarted after the reconnect.
    host.callbacks.SetHandler([&](int nCode) {
        if (nCode == COMPONENT_EVENT_CONNECTION_LOST)
        {
            host.HasSound();
            bLost = true;
        }
    });
    if (!host.component.LiveStart() || !WaitUntil([&] { return host.HasSound(); }, WAIT_MS))
    {
        state.SkipWithError("no live sound");
        return;
    }

    std::vector<double> fromStart;
    std::vector<double> fromStop;
    std::vector<double> stopTimes;
    std::vector<int> downTimes;
    for (auto _ : state)
    {
        // Streaming for a while first, as a user would be.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        bLost = false;
        const int nDownMs = static_cast<int>((nRestart++ * 2 + 1) * MAX_DOWN_MS / (2 * nRestarts));
        downTimes.push_back(nDownMs);
        state.ResumeTiming();

        const Clock::time_point stop = Clock::now();
        connected.server->Stop();
        stopTimes.push_back(MsSince(stop));
        connected.server.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(nDownMs));
        std::string sError;
        connected.server = MakeServer(1, 3, 1, nPort, sError);
        if (!connected.server)
        {
            state.SkipWithError(("the server does not start again: " + sError).c_str());
            return;
        }
        const Clock::time_point restarted = Clock::now();
        if (!WaitUntil([&] { return bLost.load(); }, WAIT_MS) || !WaitUntil([&] { return host.HasSound(); }, WAIT_MS))
        {
            state.SkipWithError("live sound did not come back");
            return;
        }
        fromStart.push_back(MsSince(restarted));
        fromStop.push_back(MsSince(stop));
        state.SetIterationTime(fromStart.back() / 1000.0);
    }
    AddSummary(state, fromStart, GOAL_RECONNECT_MS);
    double dMax = 0;
    for (double d : fromStop)
        dMax = std::max(dMax, d);
    state.counters["max_from_stop_ms"] = dMax;
    dMax = 0;
    for (double d : stopTimes)
        dMax = std::max(dMax, d);
    state.counters["max_server_stop_ms"] = dMax;
    if (std::getenv("QUORVEL_BENCH_SHOW_ALL") != nullptr)
    {
        for (size_t i = 0; i < fromStart.size(); ++i)
            std::fprintf(stderr, " down %d ms: back after %.1f ms\n", downTimes[i], fromStart[i]);
    }
    host.callbacks.SetHandler(nullptr);
}
BENCHMARK(BM_ServerRestartToLiveAudio)->Iterations(24)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
