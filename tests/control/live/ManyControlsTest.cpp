// Fifty playing controls in one process, as a surveillance client with a wall
// of sources runs them: what each costs in threads and in stack.

#include "LiveHost.h"

#include <psapi.h>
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

const bool g_bRegistered = (AddRegistrationEnvironment(), true);

const int CONTROLS = 50;
// What a thread of ours asks to reserve.
const size_t STACK_RESERVE_BYTES = 256 * 1024;

int CountThreadsOfThisProcess()
{
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE)
        return -1;
    int nThreads = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore; bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ++nThreads;
    }
    CloseHandle(hSnapshot);
    return nThreads;
}

struct SmMemory
{
    size_t nReserved;   // address space reserved or committed
    size_t nCommitted;  // of it committed
};

SmMemory MeasureMemory()
{
    SmMemory memory = {0, 0};
    MEMORY_BASIC_INFORMATION info = {};
    for (char* p = nullptr; VirtualQuery(p, &info, sizeof(info)) != 0; p = static_cast<char*>(info.BaseAddress) + info.RegionSize) {
        if (info.State != MEM_FREE)
            memory.nReserved += info.RegionSize;
        if (info.State == MEM_COMMIT)
            memory.nCommitted += info.RegionSize;
        if (static_cast<char*>(info.BaseAddress) + info.RegionSize < p)
            break;
    }
    return memory;
}

// The test server runs in a process of its own (this program, started with
// SERVE_OPTION), so that its threads and memory stay out of the figures.
const wchar_t SERVE_OPTION[] = L"--quorvel-serve";

// In the server process: serves until its standard input closes, then ends
// the process before any test runs.
bool ServeIfAsked()
{
    if (wcsstr(GetCommandLineW(), SERVE_OPTION) == nullptr)
        return false;
    NmTestServer::CmAudioSourceOptions options;
    std::string sError;
    NmTestServer::CmTestServerConfig config;
    config.sUser = USER;
    config.sPassword = PASSWORD;
    config.sources.push_back(NmTestServer::CreateAudioMediaSource(options, sError));
    NmTestServer::CmTestServer server(config);
    if (!config.sources.back() || !server.Start())
        ExitProcess(1);
    std::printf("%u\n", static_cast<unsigned>(server.GetPort()));
    std::fflush(stdout);
    char c = 0;
    DWORD nRead = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &nRead, nullptr) && nRead > 0) {
    }
    server.Stop();
    ExitProcess(0);
}

[[maybe_unused]] const bool g_bServing = ServeIfAsked();

// The server process, seen from the test.
class CmServerProcess
{
public:
    CmServerProcess()
    {
        SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
        HANDLE hChildIn = nullptr;
        HANDLE hChildOut = nullptr;
        if (!CreatePipe(&hChildIn, &m_hToChild, &security, 0) || !CreatePipe(&m_hFromChild, &hChildOut, &security, 0))
            return;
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
        const BOOL bStarted = CreateProcessW(nullptr, &sCommand[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                             &startup, &m_process);
        CloseHandle(hChildIn);
        CloseHandle(hChildOut);
        if (!bStarted)
            return;
        std::string sLine;
        char c = 0;
        DWORD nRead = 0;
        while (ReadFile(m_hFromChild, &c, 1, &nRead, nullptr) && nRead > 0 && c != '\n')
            sLine += c;
        m_nPort = static_cast<uint16_t>(std::atoi(sLine.c_str()));
    }
    ~CmServerProcess()
    {
        if (m_hToChild)
            CloseHandle(m_hToChild);
        if (m_process.hProcess) {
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
        const int nThreadsBefore = CountThreadsOfThisProcess();
        const SmMemory memoryBefore = MeasureMemory();

        std::vector<NmCom::CmComPtr<IQuorvelImpl>> vecControls;
        for (int i = 0; i < CONTROLS; ++i) {
            vecControls.push_back(CreateControl());
            ASSERT_TRUE(vecControls.back());
            ASSERT_HRESULT_SUCCEEDED(vecControls.back()->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
            ASSERT_EQ(VARIANT_TRUE, ConnectByXml(vecControls.back().Get(), server.GetPort())) << i;
        }
        // Each plays once it is connected; LiveStart says so.
        for (int i = 0; i < CONTROLS; ++i) {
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
        const int nThreadsPlaying = CountThreadsOfThisProcess();
        const SmMemory memoryPlaying = MeasureMemory();

        const double dThreadsPerControl = static_cast<double>(nThreadsPlaying - nThreadsBefore) / CONTROLS;
        const double dStackPerControlKb = dThreadsPerControl * StackOfOneThread() / 1024.0;
        std::printf("%d playing controls: %.2f threads each; stack reserved per control %.0f KB "
                    "(%.2f threads x %zu KB)\n",
                    CONTROLS, dThreadsPerControl, dStackPerControlKb, dThreadsPerControl, StackOfOneThread() / 1024);
        std::printf("process memory per playing control: reserved %.0f KB, committed %.0f KB\n",
                    (static_cast<double>(memoryPlaying.nReserved) - memoryBefore.nReserved) / 1024.0 / CONTROLS,
                    (static_cast<double>(memoryPlaying.nCommitted) - memoryBefore.nCommitted) / 1024.0 / CONTROLS);
        EXPECT_GT(dThreadsPerControl, 0.0);

        for (NmCom::CmComPtr<IQuorvelImpl>& pControl : vecControls)
            pControl.Release();
        // Every thread of theirs ends with them.
        EXPECT_TRUE(PumpMessagesUntil([&] { return CountThreadsOfThisProcess() <= nThreadsBefore; }, TEST_WAIT_MS))
            << CountThreadsOfThisProcess() << " threads, " << nThreadsBefore << " before";
    }
    CoUninitialize();
}
