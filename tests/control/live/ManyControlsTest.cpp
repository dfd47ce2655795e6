// Fifty playing controls in one process, as a surveillance client with a wall
// of sources runs them: what each costs in threads and in stack.

#include "LiveHost.h"

#include "foundation/Thread.h"

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

using namespace NmLiveHost;

namespace
{

// The comma expression lets a void function run during static initialisation, before the tests
// start.
const bool g_bRegistered = (AddRegistrationEnvironment(), true);

const int CONTROLS = 50;
const size_t STACK_RESERVE_BYTES = NmThread::CmThread::STACK_RESERVE_BYTES;

// One reading of this process; the test subtracts two of them. The committed stack is also part of
// nCommitted, so the two must not be added.
struct SmMemory
{
    int nThreads;
    size_t nStackReserved;   // by the stacks of all threads
    size_t nStackCommitted;  // of that, committed
    size_t nCommitted;       // by the whole process
};

typedef LONG(NTAPI* NtQueryInformationThreadFn)(HANDLE, int, PVOID, ULONG, PULONG);

// Must match the layout that ntdll fills for information class 0, because the call rejects a
// buffer of another length.
struct SmThreadBasicInformation
{
    LONG nExitStatus;
    PVOID pTebBaseAddress;
    PVOID aClientId[2];
    ULONG_PTR nAffinityMask;
    LONG nPriority;
    LONG nBasePriority;
};

// The stack of a thread of this process, from its thread environment block:
// the reservation runs from DeallocationStack to StackBase.
void AddStackOfThread(DWORD dwThreadId, SmMemory& memory)
{
    static const NtQueryInformationThreadFn fnQuery = reinterpret_cast<NtQueryInformationThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // A thread can end between the snapshot and this call; it then stays in the thread count but
    // adds no stack.
    HANDLE hThread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, dwThreadId);
    if (!hThread || !fnQuery)
        return;
    SmThreadBasicInformation info = {};
    const bool bKnown = fnQuery(hThread, 0 /* ThreadBasicInformation */, &info, sizeof(info), nullptr) == 0;
    CloseHandle(hThread);
    if (!bKnown || !info.pTebBaseAddress)
        return;
    // The block can be read directly because the thread belongs to this process. The two offsets
    // are those of the 32-bit layout; a 64-bit build has these fields elsewhere.
    const char* pTeb = static_cast<const char*>(info.pTebBaseAddress);
    char* pStackBase = *reinterpret_cast<char* const*>(pTeb + 0x04);
    char* pDeallocation = *reinterpret_cast<char* const*>(pTeb + 0xE0C);
    // Also keeps the unsigned size below from wrapping.
    if (!pDeallocation || pDeallocation >= pStackBase)
        return;
    memory.nStackReserved += static_cast<size_t>(pStackBase - pDeallocation);
    MEMORY_BASIC_INFORMATION region = {};
    // VirtualQuery describes a run of pages in one state, so each step jumps to the end of that
    // run. A 1 MB stack with 1012 KB only reserved, a 4 KB guard page and 8 KB in use adds 12 KB,
    // as a guard page counts as committed.
    for (char* p = pDeallocation; p < pStackBase && VirtualQuery(p, &region, sizeof(region)) != 0;
         p = static_cast<char*>(region.BaseAddress) + region.RegionSize)
    {
        if (region.State == MEM_COMMIT)
            memory.nStackCommitted += region.RegionSize;
    }
}

SmMemory MeasureMemory()
{
    SmMemory memory = {0, 0, 0, 0};
    // A thread snapshot covers the whole system whatever process id is given, hence the filter on
    // the owner below.
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot != INVALID_HANDLE_VALUE)
    {
        THREADENTRY32 entry = {};
        // Thread32First fails unless the size is set.
        entry.dwSize = sizeof(entry);
        for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry))
        {
            if (entry.th32OwnerProcessID != GetCurrentProcessId())
                continue;
            ++memory.nThreads;
            AddStackOfThread(entry.th32ThreadID, memory);
        }
        CloseHandle(hSnapshot);
    }
    MEMORY_BASIC_INFORMATION region = {};
    // Walks the address space from 0 until VirtualQuery refuses an address beyond the user range.
    // Loaded images and mapped files count too, not just the heap and stacks.
    for (char* p = nullptr; VirtualQuery(p, &region, sizeof(region)) != 0;)
    {
        if (region.State == MEM_COMMIT)
            memory.nCommitted += region.RegionSize;
        char* pNext = static_cast<char*>(region.BaseAddress) + region.RegionSize;
        // Ends the walk if the address wraps: a region at 0xFFFF0000 of 0x10000 bytes would lead
        // back to 0 and start over.
        if (pNext <= p)
            break;
        p = pNext;
    }
    return memory;
}

int CountThreadsOfThisProcess()
{
    return MeasureMemory().nThreads;
}

// The test server runs in a process of its own (this program, started with
// SERVE_OPTION), so that its threads and memory stay out of the figures.
const wchar_t SERVE_OPTION[] = L"--quorvel-serve";

// In the server process: serves until its standard input closes, then ends
// the process before any test runs.
bool ServeIfAsked()
{
    // CmServerProcess puts this option on the command line; an ordinary test run returns here and
    // goes on to main.
    if (wcsstr(GetCommandLineW(), SERVE_OPTION) == nullptr)
        return false;
    NmTestServer::CmAudioSourceOptions options;
    std::string sError;
    NmTestServer::CmTestServerConfig config;
    config.sUser = USER;
    config.sPassword = PASSWORD;
    config.sources.push_back(NmTestServer::CreateAudioMediaSource(options, sError));
    NmTestServer::CmTestServer server(config);
    // Leaves without printing a port. The parent then reads an empty line, which atoi turns into
    // 0, and the test stops on that.
    if (!config.sources.back() || !server.Start())
        ExitProcess(1);
    std::printf("%u\n", static_cast<unsigned>(server.GetPort()));
    // Output to a pipe is buffered, and the parent blocks until the line arrives.
    std::fflush(stdout);
    char c = 0;
    DWORD nRead = 0;
    // What is read does not matter, only that the pipe closes. This also ends the server if the
    // test process dies, since the system closes its handles.
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &nRead, nullptr) && nRead > 0)
    {
    }
    server.Stop();
    ExitProcess(0);
}

// Has to stay below SERVE_OPTION and the helpers it uses. USER and PASSWORD are
// constant-initialised in another source file, so they are ready this early.
[[maybe_unused]] const bool g_bServing = ServeIfAsked();

// The server process, seen from the test.
class CmServerProcess
{
public:
    // Returns once the server is listening and has reported its port, or with port 0 if any step
    // failed.
    CmServerProcess()
    {
        // TRUE makes both ends of each pipe inheritable, which the child needs for its own two.
        SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
        HANDLE hChildIn = nullptr;
        HANDLE hChildOut = nullptr;
        if (!CreatePipe(&hChildIn, &m_hToChild, &security, 0) || !CreatePipe(&m_hFromChild, &hChildOut, &security, 0))
            return;
        // The parent's ends must not be inherited: a child holding a copy of the write end of its
        // own input would never see that input close.
        SetHandleInformation(m_hToChild, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_hFromChild, HANDLE_FLAG_INHERIT, 0);
        wchar_t szPath[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, szPath, MAX_PATH);
        std::wstring sCommand = L"\"" + std::wstring(szPath) + L"\" " + SERVE_OPTION;
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = hChildIn;
        startup.hStdOutput = hChildOut;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        // CreateProcessW may write to the command line, so it gets the string's own buffer rather
        // than a constant.
        const BOOL bStarted =
            CreateProcessW(nullptr, &sCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &m_process);
        // With the parent's copies closed, the read below ends if the child exits without printing
        // a line.
        CloseHandle(hChildIn);
        CloseHandle(hChildOut);
        if (!bStarted)
            return;
        std::string sLine;
        char c = 0;
        DWORD nRead = 0;
        while (ReadFile(m_hFromChild, &c, 1, &nRead, nullptr) && nRead > 0 && c != '\n')
            sLine += c;
        // A carriage return left before the line feed does no harm: "50123\r" still gives 50123.
        m_nPort = static_cast<uint16_t>(std::atoi(sLine.c_str()));
    }
    ~CmServerProcess()
    {
        // Closing this pipe tells the server to stop, so it must come before the wait, which would
        // otherwise run to its full time limit.
        if (m_hToChild)
            CloseHandle(m_hToChild);
        if (m_process.hProcess)
        {
            WaitForSingleObject(m_process.hProcess, TEST_WAIT_MS);
            CloseHandle(m_process.hProcess);
            CloseHandle(m_process.hThread);
        }
        if (m_hFromChild)
            CloseHandle(m_hFromChild);
    }
    uint16_t GetPort() const { return m_nPort; }

private:
    HANDLE m_hToChild = nullptr;
    HANDLE m_hFromChild = nullptr;
    PROCESS_INFORMATION m_process = {};
    uint16_t m_nPort = 0;
};

// The smallest stack the platform gives a thread (Wine: 1 MB).
size_t StackOfOneThread()
{
    HMODULE hNtdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports this function and the one in Windows does not. With a reserve of 256
    // KB, for instance, the result would be 1 MB on Wine and 256 KB on Windows.
    const bool bWine = hNtdll != nullptr && GetProcAddress(hNtdll, "wine_get_version") != nullptr;
    return bWine && STACK_RESERVE_BYTES < 1024 * 1024 ? 1024 * 1024 : STACK_RESERVE_BYTES;
}

}  // namespace

TEST(ManyControlsTest, FiftyControlsPlayInOneProcess)
{
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CmServerProcess server;
    ASSERT_NE(0, server.GetPort());
    {
        // One control first, so that the DLL and the system's own parts are
        // loaded before the baseline.
        NmCom::CmComPtr<IQuorvelImpl> pFirst = CreateControl();
        ASSERT_TRUE(pFirst);
        // pFirst lives until the end of this block, so its threads and memory are in both readings
        // and cancel out.
        const SmMemory memoryBefore = MeasureMemory();
        const int nThreadsBefore = memoryBefore.nThreads;

        std::vector<NmCom::CmComPtr<IQuorvelImpl>> vecControls;
        for (int i = 0; i < CONTROLS; ++i)
        {
            vecControls.push_back(CreateControl());
            ASSERT_TRUE(vecControls.back());
            ASSERT_HRESULT_SUCCEEDED(vecControls.back()->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
            // All connections are begun before any is waited for. No sink is advised, so the
            // outcome is learned from LiveStart in the next loop.
            ASSERT_EQ(VARIANT_TRUE, ConnectByXml(vecControls.back().Get(), server.GetPort())) << i;
        }
        // Each plays once it is connected; LiveStart says so.
        for (int i = 0; i < CONTROLS; ++i)
        {
            IQuorvelImpl* pControl = vecControls[i].Get();
            EXPECT_TRUE(PumpMessagesUntil(
                [pControl] {
                    VARIANT_BOOL bLive = VARIANT_FALSE;
                    return SUCCEEDED(pControl->LiveStart(&bLive)) && bLive == VARIANT_TRUE;
                },
                TEST_WAIT_MS))
                << i;
        }
        // Let audio reach every player and its render.
        PumpMessagesUntil([] { return false; }, 2000);
        const SmMemory memoryPlaying = MeasureMemory();

        // For example, 20 threads before and 170 while playing give 150 / 50 = 3.00.
        const double dThreadsPerControl = static_cast<double>(memoryPlaying.nThreads - nThreadsBefore) / CONTROLS;
        const auto fnPerControlKb = [](size_t nAfter, size_t nBefore) {
            // Converted before subtracting, because an unsigned difference would wrap if the later
            // figure were smaller.
            return (static_cast<double>(nAfter) - static_cast<double>(nBefore)) / 1024.0 / CONTROLS;
        };
        // The first line multiplies the thread count by the nominal stack size; the second gives
        // what was measured, so the two can be compared.
        std::printf("%d playing controls: %.2f threads each; stack per control from the thread count: %.0f KB "
                    "(%.2f threads x %zu KB)\n",
                    CONTROLS, dThreadsPerControl, dThreadsPerControl * StackOfOneThread() / 1024.0, dThreadsPerControl,
                    StackOfOneThread() / 1024);
        std::printf("per playing control: thread stacks reserve %.0f KB and commit %.0f KB; "
                    "the process commits %.0f KB\n",
                    fnPerControlKb(memoryPlaying.nStackReserved, memoryBefore.nStackReserved),
                    fnPerControlKb(memoryPlaying.nStackCommitted, memoryBefore.nStackCommitted),
                    fnPerControlKb(memoryPlaying.nCommitted, memoryBefore.nCommitted));
        // The cost is reported, not limited: this asks only that playing controls added threads.
        EXPECT_GT(dThreadsPerControl, 0.0);

        for (NmCom::CmComPtr<IQuorvelImpl>& pControl : vecControls)
            pControl.Release();
        // Every thread of theirs ends with them.
        EXPECT_TRUE(PumpMessagesUntil([&] { return CountThreadsOfThisProcess() <= nThreadsBefore; }, TEST_WAIT_MS))
            << CountThreadsOfThisProcess() << " threads, " << nThreadsBefore << " before";
    }
    // Comes after the inner block, whose end releases pFirst and the vector; no interface pointer
    // may outlive the apartment.
    CoUninitialize();
}
