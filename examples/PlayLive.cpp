// PlayLive.cpp - a minimal C++ host of the Quorvel control: plays the live
// audio of one audio source of an image server through the waveform output
// for a given number of seconds.
//
//   PlayLive.exe <host> <port> <user> <source GUID> [seconds]
//
// The password is taken from the environment variable QUORVEL_PASSWORD; it is
// never shown. Build it for the width of the control it should load (a 64-bit
// host loads the 64-bit Quorvel.dll, a 32-bit host the 32-bit one), in the
// package's folder, where QuorvelLib.h and QuorvelLib_i.c are:
//
//   cl /EHsc /I. examples\PlayLive.cpp QuorvelLib_i.c ole32.lib oleaut32.lib user32.lib
//   x86_64-w64-mingw32-g++ -municode -I. examples/PlayLive.cpp QuorvelLib_i.c -o PlayLive.exe -lole32 -loleaut32 -luuid -static
//   i686-w64-mingw32-g++ -municode -I. examples/PlayLive.cpp QuorvelLib_i.c -o PlayLive.exe -lole32 -loleaut32 -luuid -static
//
// It polls LiveStart until the connection is up; PlayEvents.cpp shows the
// same host receiving the control's events instead.
//
// Exit codes: 0 played, 1 the control could not be created, 2 bad arguments,
// 3 the connection could not be started, 4 live audio did not start.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "QuorvelLib.h"

namespace
{

// Waits for nMs while handing this thread's window messages on, as a
// single-threaded apartment has to.
void Pump(DWORD nMs)
{
    const ULONGLONG nEnd = GetTickCount64() + nMs;
    for (ULONGLONG nNow = GetTickCount64(); nNow < nEnd; nNow = GetTickCount64())
    {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(nEnd - nNow), QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

// The file the control's class was loaded from, as this process sees it.
std::wstring LoadedControlPath()
{
    HMODULE hModule = GetModuleHandleW(L"Quorvel.dll");
    wchar_t szPath[MAX_PATH] = {};
    if (!hModule || GetModuleFileNameW(hModule, szPath, MAX_PATH) == 0)
        return L"(not loaded)";
    return szPath;
}

std::wstring XmlText(const wchar_t* szText)
{
    std::wstring s;
    for (const wchar_t* p = szText; *p; ++p)
    {
        switch (*p)
        {
            case L'&':
                s += L"&amp;";
                break;
            case L'<':
                s += L"&lt;";
                break;
            case L'>':
                s += L"&gt;";
                break;
            default:
                s += *p;
        }
    }
    return s;
}

int Play(int argc, wchar_t** argv)
{
    const wchar_t* szHost = argv[1];
    const long nPort = std::wcstol(argv[2], nullptr, 10);
    const wchar_t* szUser = argv[3];
    const wchar_t* szSource = argv[4];
    const long nSeconds = argc > 5 ? std::wcstol(argv[5], nullptr, 10) : 60;
    if (nPort < 1 || nPort > 65535 || nSeconds < 0)
    {
        std::fprintf(stderr, "The port must lie between 1 and 65535, the seconds must not be negative.\n");
        return 2;
    }

    CLSID clsid = CLSID_NULL;
    IQuorvelImpl* pPlayer = nullptr;
    if (FAILED(CLSIDFromProgID(L"Quorvel.QuorvelImpl", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelImpl,
                                reinterpret_cast<void**>(&pPlayer))))
    {
        std::fprintf(stderr, "The Quorvel control of this width (%u-bit) is not registered.\n",
                     static_cast<unsigned>(sizeof(void*) * 8));
        return 1;
    }
    std::wprintf(L"Quorvel.dll: %ls\n", LoadedControlPath().c_str());

    VARIANT_BOOL bOk = VARIANT_FALSE;
    pPlayer->Init();
    pPlayer->SetPreferredAudioRender(1, 0, &bOk);
    if (bOk != VARIANT_TRUE)
        std::printf("The waveform audio output is not available.\n");

    // The configuration document takes any port (Connect's port is a 16-bit
    // signed number).
    const std::wstring sXml = L"<audiodevice><guid>" + XmlText(szSource) + L"</guid><hostname>" + XmlText(szHost) +
                              L"</hostname><port>" + std::to_wstring(nPort) +
                              L"</port><connectparam></connectparam><displayname></displayname></audiodevice>";
    const wchar_t* szPassword = _wgetenv(L"QUORVEL_PASSWORD");
    BSTR bstrUser = SysAllocString(szUser);
    BSTR bstrPassword = SysAllocString(szPassword ? szPassword : L"");
    BSTR bstrXml = SysAllocString(sXml.c_str());
    pPlayer->ConnectUsingConfigurationXml(bstrUser, bstrPassword, bstrXml, &bOk);
    SecureZeroMemory(bstrPassword, SysStringByteLen(bstrPassword));
    SysFreeString(bstrUser);
    SysFreeString(bstrPassword);
    SysFreeString(bstrXml);

    int nResult = 0;
    if (bOk != VARIANT_TRUE)
    {
        std::printf("The connection attempt could not be started.\n");
        nResult = 3;
    }
    else
    {
        // LiveStart reports False until the connection is up (a host can
        // also wait for OnConnectionAttemptCompleted through a sink, as
        // PlayEvents.cpp does).
        bOk = VARIANT_FALSE;
        for (int i = 0; i < 300 && bOk != VARIANT_TRUE; ++i)
        {
            pPlayer->LiveStart(&bOk);
            if (bOk != VARIANT_TRUE)
                Pump(100);
        }
        if (bOk == VARIANT_TRUE)
        {
            std::printf("Playing live audio.\n");
            std::fflush(stdout);
            Pump(static_cast<DWORD>(nSeconds) * 1000);
            pPlayer->LiveStop(&bOk);
        }
        else
        {
            std::printf("Live audio did not start.\n");
            nResult = 4;
        }
        pPlayer->Disconnect(&bOk);
    }
    pPlayer->Close();
    pPlayer->Release();
    return nResult;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: PlayLive.exe <host> <port> <user> <source GUID> [seconds]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    const int nResult = Play(argc, argv);
    CoUninitialize();
    std::fflush(stdout);
    return nResult;
}
