// PlayEvents.cpp - a C++ host of the Quorvel control that receives the
// control's events through its connection point: it starts the live audio as
// soon as the login has succeeded, and ends at once when the login is refused
// (or the server cannot be reached) and when the connection is lost.
//
//   PlayEvents.exe <host> <port> <user> <source GUID> [seconds]
//
// The password is taken from the environment variable QUORVEL_PASSWORD; it is
// never shown. Build it for the width of the control it should load, in the
// package's folder, where QuorvelLib.h and QuorvelLib_i.c are:
//
//   cl /EHsc /I. examples\PlayEvents.cpp QuorvelLib_i.c ole32.lib oleaut32.lib user32.lib
//   x86_64-w64-mingw32-g++ -municode -I. examples/PlayEvents.cpp QuorvelLib_i.c -o PlayEvents.exe -lole32 -loleaut32 -luuid -static
//   i686-w64-mingw32-g++ -municode -I. examples/PlayEvents.cpp QuorvelLib_i.c -o PlayEvents.exe -lole32 -loleaut32 -luuid -static
//
// Exit codes: 0 played for the given time, 1 the control could not be
// created, 2 bad arguments, 3 the connection could not be started, 4 the
// connection attempt failed, 5 the connection was lost, 6 live audio did not
// start, 7 no answer within 30 seconds.
#include <windows.h>
#include <ocidl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "QuorvelLib.h"

namespace
{

// The DISPIDs of IQuorvelEvents.
const DISPID DISPID_ON_CONNECTION_ATTEMPT_COMPLETED = 1;
const DISPID DISPID_ON_CONNECTION_LOST = 2;

// What the events have told so far.
enum State
{
    STATE_WAITING,
    STATE_CONNECTED,
    STATE_FAILED,
    STATE_LOST
};

// The sink: a plain IDispatch that the control calls by DISPID. The control
// calls it on the thread that advised it, while that thread handles its
// window messages, so no lock is needed.
class EventSink : public IDispatch
{
public:
    State state = STATE_WAITING;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IQuorvelEvents)
        {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_nRefs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // Lives on the stack of Play: the count only has to balance.
        return InterlockedDecrement(&m_nRefs);
    }
    STDMETHODIMP GetTypeInfoCount(UINT* pnCount) override
    {
        if (pnCount == nullptr)
            return E_POINTER;
        *pnCount = 0;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID nDispId, REFIID, LCID, WORD, DISPPARAMS* pParams, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (nDispId == DISPID_ON_CONNECTION_ATTEMPT_COMPLETED)
        {
            VARIANT_BOOL bSuccessful = VARIANT_FALSE;
            if (pParams != nullptr && pParams->cArgs == 1 && V_VT(&pParams->rgvarg[0]) == VT_BOOL)
                bSuccessful = V_BOOL(&pParams->rgvarg[0]);
            std::printf("Event: connection attempt completed: %s\n", bSuccessful ? "succeeded" : "failed");
            if (state == STATE_WAITING)
                state = bSuccessful ? STATE_CONNECTED : STATE_FAILED;
        }
        else if (nDispId == DISPID_ON_CONNECTION_LOST)
        {
            std::printf("Event: connection lost\n");
            state = STATE_LOST;
        }
        std::fflush(stdout);
        return S_OK;
    }

private:
    LONG m_nRefs = 0;
};

// Handles this thread's window messages (and so the events) for up to nMs,
// or until the sink's state is no longer the given one.
void PumpWhile(const EventSink& sink, State state, DWORD nMs)
{
    const ULONGLONG nEnd = GetTickCount64() + nMs;
    for (ULONGLONG nNow = GetTickCount64(); nNow < nEnd && sink.state == state; nNow = GetTickCount64())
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

std::wstring XmlText(const wchar_t* szText)
{
    std::wstring s;
    for (const wchar_t* p = szText; *p; ++p)
    {
        if (*p == L'&')
            s += L"&amp;";
        else if (*p == L'<')
            s += L"&lt;";
        else if (*p == L'>')
            s += L"&gt;";
        else
            s += *p;
    }
    return s;
}

// Advises the sink on the control's connection point for IQuorvelEvents; the
// cookie for Unadvise, or 0.
DWORD Advise(IQuorvelImpl* pPlayer, IConnectionPoint** ppPoint, IUnknown* pSink)
{
    *ppPoint = nullptr;
    IConnectionPointContainer* pContainer = nullptr;
    if (FAILED(pPlayer->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer))))
        return 0;
    DWORD nCookie = 0;
    if (SUCCEEDED(pContainer->FindConnectionPoint(DIID_IQuorvelEvents, ppPoint)) &&
        FAILED((*ppPoint)->Advise(pSink, &nCookie)))
    {
        (*ppPoint)->Release();
        *ppPoint = nullptr;
        nCookie = 0;
    }
    pContainer->Release();
    return nCookie;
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

    IQuorvelImpl* pPlayer = nullptr;
    if (FAILED(CoCreateInstance(CLSID_QuorvelImpl, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelImpl,
                                reinterpret_cast<void**>(&pPlayer))))
    {
        std::fprintf(stderr, "The Quorvel control of this width (%u-bit) is not registered.\n",
                     static_cast<unsigned>(sizeof(void*) * 8));
        return 1;
    }
    EventSink sink;
    IConnectionPoint* pPoint = nullptr;
    const DWORD nCookie = Advise(pPlayer, &pPoint, &sink);
    if (nCookie == 0)
    {
        std::fprintf(stderr, "The control's events could not be advised.\n");
        pPlayer->Release();
        return 1;
    }

    VARIANT_BOOL bOk = VARIANT_FALSE;
    pPlayer->Init();
    // Init switches both events off.
    pPlayer->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE);
    pPlayer->SetOnConnectionLostEventStatus(VARIANT_TRUE);
    pPlayer->SetPreferredAudioRender(1, 0, &bOk);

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
        PumpWhile(sink, STATE_WAITING, 30000);
        if (sink.state == STATE_WAITING)
        {
            std::printf("No answer from the server within 30 seconds.\n");
            nResult = 7;
        }
        else if (sink.state == STATE_FAILED)
        {
            std::printf("The login was refused, or the server could not be reached.\n");
            nResult = 4;
        }
        else if (sink.state == STATE_CONNECTED)
        {
            pPlayer->LiveStart(&bOk);
            if (bOk != VARIANT_TRUE)
            {
                std::printf("Live audio did not start.\n");
                nResult = 6;
            }
            else
            {
                std::printf("Playing live audio.\n");
                std::fflush(stdout);
                PumpWhile(sink, STATE_CONNECTED, static_cast<DWORD>(nSeconds) * 1000);
                pPlayer->LiveStop(&bOk);
            }
        }
        if (sink.state == STATE_LOST)
        {
            std::printf("The connection was lost.\n");
            nResult = 5;
        }
        pPlayer->Disconnect(&bOk);
    }
    pPoint->Unadvise(nCookie);
    pPoint->Release();
    pPlayer->Close();
    pPlayer->Release();
    return nResult;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 5)
    {
        std::fprintf(stderr, "usage: PlayEvents.exe <host> <port> <user> <source GUID> [seconds]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    const int nResult = Play(argc, argv);
    CoUninitialize();
    std::fflush(stdout);
    return nResult;
}
