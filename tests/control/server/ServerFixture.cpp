#include "ServerFixture.h"

#include "TestSink.h"

#include <vector>

const wchar_t* const CONTROL_METHOD_NAMES[19] = {
    L"Init",
    L"Reset",
    L"Close",
    L"SetPreferredAudioRender",
    L"IsCurrentAudioRenderValid",
    L"Connect",
    L"ConnectUsingConfigurationXml",
    L"SetConfigurationXml",
    L"Disconnect",
    L"PlaybackStart",
    L"PlaybackStop",
    L"PlaybackReSync",
    L"LiveStart",
    L"LiveStop",
    L"SetMuting",
    L"SetVolume",
    L"SetAutoReconnectStatus",
    L"SetOnConnectionAttemptCompletedEventStatus",
    L"SetOnConnectionLostEventStatus",
};

std::wstring WindowsPath(const std::string& sUnix)
{
    std::wstring sPath = L"Z:";
    for (char c : sUnix)
        sPath += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    return sPath;
}

std::wstring DllPath()
{
    // The build names it by its Unix path.
    return WindowsPath(QUORVEL_DLL_PATH);
}

int RunProcess(const std::wstring& sCommandLine, std::string* pOutput)
{
    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, TRUE};
    HANDLE hRead = nullptr;
    HANDLE hWrite = nullptr;
    if (!CreatePipe(&hRead, &hWrite, &security, 0))
        return -1;
    SetHandleInformation(hRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = hWrite;
    startup.hStdError = hWrite;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process = {};
    std::vector<wchar_t> vecCommand(sCommandLine.begin(), sCommandLine.end());
    vecCommand.push_back(L'\0');
    const BOOL bStarted =
        CreateProcessW(nullptr, vecCommand.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(hWrite);
    if (!bStarted)
    {
        CloseHandle(hRead);
        return -1;
    }
    // Read until the child has exited and what it wrote is drained, not
    // until the pipe closes: a process that the child starts can inherit the
    // pipe's write end and keep it open for as long as it lives (under Wine
    // the desktop process, started by the first program that needs it), and
    // a read that waits for the end would then wait for ever.
    std::string sOutput;
    char buffer[4096];
    const DWORD nStarted = GetTickCount();
    bool bExited = false;
    for (;;)
    {
        DWORD nAvailable = 0;
        if (!PeekNamedPipe(hRead, nullptr, 0, nullptr, &nAvailable, nullptr))
            break;  // every writer has closed it
        if (nAvailable > 0)
        {
            DWORD nRead = 0;
            const DWORD nWanted = nAvailable < sizeof(buffer) ? nAvailable : static_cast<DWORD>(sizeof(buffer));
            if (!ReadFile(hRead, buffer, nWanted, &nRead, nullptr) || nRead == 0)
                break;
            sOutput.append(buffer, nRead);
            continue;
        }
        if (bExited || GetTickCount() - nStarted > 4 * TEST_WAIT_MS)
            break;
        bExited = WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
    }
    CloseHandle(hRead);

    DWORD nExitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process.hProcess, TEST_WAIT_MS) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &nExitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (pOutput)
        *pOutput = sOutput;
    return static_cast<int>(nExitCode);
}

bool RegisterServer()
{
    return RunProcess(L"regsvr32.exe /s \"" + DllPath() + L"\"") == 0;
}

bool UnregisterServer()
{
    return RunProcess(L"regsvr32.exe /u /s \"" + DllPath() + L"\"") == 0;
}
