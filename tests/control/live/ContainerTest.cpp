// The control in the system's own ActiveX container: a window of class
// AtlAxWin (atl.dll) whose text is the ProgID creates, sites and activates
// it; the host drives it through the container's IDispatch and receives its
// events through a sink advised with AtlAdvise. Windows are headless under
// Wine's null display driver.

#include "LiveHost.h"

#include <gtest/gtest.h>

#include <vector>

using namespace NmLiveHost;

namespace
{

// The comma expression runs the call during static initialisation, before main can start the
// tests; the constant just carries it.
const bool g_bRegistered = (AddRegistrationEnvironment(), true);

// GetProcAddress returns an untyped address, so these signatures and the WINAPI convention must
// match what atl.dll exports; the compiler can't check them.
typedef BOOL(WINAPI* AtlAxWinInitFn)();
typedef HRESULT(WINAPI* AtlAxGetControlFn)(HWND, IUnknown**);
typedef HRESULT(WINAPI* AtlAdviseFn)(IUnknown*, IUnknown*, const IID&, DWORD*);
typedef HRESULT(WINAPI* AtlUnadviseFn)(IUnknown*, const IID&, DWORD);

// Windows without a display: Wine's null driver, chosen before this process
// creates its first window.
bool UseNullDisplayDriver()
{
    HKEY hKey = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const wchar_t szNull[] = L"null";
    // REG_SZ data is sized in bytes with its terminator: 5 characters of 2 bytes make 10.
    const LONG nResult =
        RegSetValueExW(hKey, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE*>(szNull), sizeof(szNull));
    RegCloseKey(hKey);
    return nResult == ERROR_SUCCESS;
}

// Calls a method by name through IDispatch, as a container's script does;
// vecArgs in the method's order.
HRESULT InvokeByName(IDispatch* pDispatch, const wchar_t* szName, std::vector<VARIANT> vecArgs, VARIANT* pResult)
{
    DISPID dispid = DISPID_UNKNOWN;
    LPOLESTR pName = const_cast<LPOLESTR>(szName);
    HRESULT hr = pDispatch->GetIDsOfNames(IID_NULL, &pName, 1, LOCALE_USER_DEFAULT, &dispid);
    if (FAILED(hr))
        return hr;
    // DISPPARAMS lists arguments last to first, so {Short(0), LongLong(0)} goes out with the
    // LongLong at index 0. The copies are shallow and share any BSTR with vecArgs; that is why the
    // loop after the call clears vecArgs alone, as clearing both would free a string twice.
    std::vector<VARIANT> vecReversed(vecArgs.rbegin(), vecArgs.rend());
    DISPPARAMS params = {vecReversed.empty() ? nullptr : vecReversed.data(), nullptr,
                         static_cast<UINT>(vecReversed.size()), 0};
    // VariantInit overwrites pResult without freeing what it held, so a caller that reuses a
    // VARIANT holding a string or an interface must clear it first.
    VariantInit(pResult);
    hr = pDispatch->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, pResult, nullptr, nullptr);
    for (VARIANT& arg : vecArgs)
        VariantClear(&arg);
    return hr;
}

// VARIANT_TRUE is -1, not 1, so a C++ bool can't be stored directly.
VARIANT Bool(bool bValue)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = bValue ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT Short(short nValue)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = nValue;
    return v;
}

VARIANT LongLong(LONGLONG llValue)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I8;
    v.llVal = llValue;
    return v;
}

// Each char is widened on its own, which is right for ASCII text. The returned VARIANT owns the
// BSTR, and InvokeByName frees it after making the call.
VARIANT Text(const std::string& s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(std::wstring(s.begin(), s.end()).c_str());
    return v;
}

// The Boolean a method returned: 1 true, 0 false, -1 no Boolean.
int BoolResult(const VARIANT& result)
{
    if (result.vt != VT_BOOL)
        return -1;
    // Just -1 counts as true: a VT_BOOL holding 1 gives 0 here, so a wrongly encoded Boolean fails
    // the test.
    return result.boolVal == VARIANT_TRUE ? 1 : 0;
}

}  // namespace

// Follows one session on one thread: set up COM and ATL, create the control in a window, advise
// the sink, connect, play, stop, disconnect, unadvise and tear down.
TEST(ContainerTest, AtlContainerPlaysLiveAudioWithAnAdvisedSink)
{
    ASSERT_TRUE(UseNullDisplayDriver());
    // A single-threaded apartment receives calls from other threads through its message queue, so
    // such events can arrive just while this thread pumps.
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    HMODULE hAtl = LoadLibraryW(L"atl.dll");
    ASSERT_NE(nullptr, hAtl);
    AtlAxWinInitFn fnAxWinInit =
        reinterpret_cast<AtlAxWinInitFn>(reinterpret_cast<void*>(GetProcAddress(hAtl, "AtlAxWinInit")));
    AtlAxGetControlFn fnAxGetControl =
        reinterpret_cast<AtlAxGetControlFn>(reinterpret_cast<void*>(GetProcAddress(hAtl, "AtlAxGetControl")));
    AtlAdviseFn fnAdvise = reinterpret_cast<AtlAdviseFn>(reinterpret_cast<void*>(GetProcAddress(hAtl, "AtlAdvise")));
    AtlUnadviseFn fnUnadvise =
        reinterpret_cast<AtlUnadviseFn>(reinterpret_cast<void*>(GetProcAddress(hAtl, "AtlUnadvise")));
    ASSERT_TRUE(fnAxWinInit && fnAxGetControl && fnAdvise && fnUnadvise);
    // Registers the AtlAxWin class, so it must come before a window of that class is created.
    ASSERT_TRUE(fnAxWinInit());

    std::unique_ptr<NmTestServer::CmTestServer> pServer = StartServer();
    ASSERT_TRUE(pServer);

    // The container window becomes a child of this frame, so destroying the frame at the end
    // destroys both.
    HWND hFrame = CreateWindowExW(0, L"STATIC", L"Quorvel host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 240,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, hFrame);
    HWND hHost = CreateWindowExW(0, L"AtlAxWin", L"Quorvel.QuorvelImpl", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, hFrame,
                                 nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(nullptr, hHost);
    {
        // The block ends the smart pointers' lives before the window is destroyed and before
        // CoUninitialize; an interface released after that could call into an unloaded server.
        NmCom::CmComPtr<IUnknown> pUnknown;
        ASSERT_HRESULT_SUCCEEDED(fnAxGetControl(hHost, &pUnknown));
        ASSERT_TRUE(pUnknown);
        // It is ours, sited by the container.
        NmCom::CmComPtr<IQuorvelImpl> pControl;
        ASSERT_HRESULT_SUCCEEDED(pUnknown->QueryInterface(IID_IQuorvelImpl, reinterpret_cast<void**>(&pControl)));
        NmCom::CmComPtr<IOleObject> pOleObject;
        ASSERT_HRESULT_SUCCEEDED(pUnknown->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&pOleObject)));
        NmCom::CmComPtr<IOleClientSite> pSite;
        EXPECT_HRESULT_SUCCEEDED(pOleObject->GetClientSite(&pSite));
        EXPECT_TRUE(pSite);

        NmCom::CmComPtr<CmTestSink> pSink;
        pSink.Attach(new CmTestSink());
        pSink->AddRef();
        DWORD dwCookie = 0;
        ASSERT_HRESULT_SUCCEEDED(fnAdvise(pUnknown.Get(), pSink.Get(), DIID_IQuorvelEvents, &dwCookie));
        ASSERT_NE(0u, dwCookie);

        NmCom::CmComPtr<IDispatch> pDispatch;
        ASSERT_HRESULT_SUCCEEDED(pUnknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&pDispatch)));
        VARIANT result;
        ASSERT_HRESULT_SUCCEEDED(InvokeByName(pDispatch.Get(), L"Init", {}, &result));
        ASSERT_HRESULT_SUCCEEDED(
            InvokeByName(pDispatch.Get(), L"SetPreferredAudioRender", {Short(0), LongLong(0)}, &result));
        EXPECT_EQ(1, BoolResult(result));
        // Both event switches are set before connecting, because the test then waits for the
        // attempt's event and later counts the total.
        ASSERT_HRESULT_SUCCEEDED(
            InvokeByName(pDispatch.Get(), L"SetOnConnectionAttemptCompletedEventStatus", {Bool(true)}, &result));
        ASSERT_HRESULT_SUCCEEDED(
            InvokeByName(pDispatch.Get(), L"SetOnConnectionLostEventStatus", {Bool(true)}, &result));
        ASSERT_HRESULT_SUCCEEDED(InvokeByName(pDispatch.Get(), L"ConnectUsingConfigurationXml",
                                              {Text(USER), Text(PASSWORD), Text(ConfigurationXml(pServer->GetPort()))},
                                              &result));
        // This result doesn't tell whether the connection was made; that is read from the sink
        // below.
        EXPECT_EQ(1, BoolResult(result));

        // The attempt's outcome reaches the sink on this, the container's,
        // thread.
        ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() >= 1; }, TEST_WAIT_MS));
        // Index 0 exists because the assertion above leaves the test when no call came.
        const CmTestSink::SmCall call = pSink->GetCalls()[0];
        EXPECT_EQ(1, call.dispid);
        EXPECT_EQ(VT_BOOL, call.vtArg);
        EXPECT_EQ(VARIANT_TRUE, call.bArg);
        EXPECT_EQ(GetCurrentThreadId(), call.dwThread);

        ASSERT_HRESULT_SUCCEEDED(InvokeByName(pDispatch.Get(), L"LiveStart", {}, &result));
        EXPECT_EQ(1, BoolResult(result));
        EXPECT_TRUE(pServer->WaitForRequests("live", 1, TEST_WAIT_MS));
        // Live audio flows for a while without the connection failing.
        PumpMessagesUntil([] { return false; }, 1500);
        // The condition of the pump above never holds, so it runs for the full 1500 ms while still
        // dispatching messages. A dropped connection would lower the server's count, and a further
        // event would raise the sink's count above 1.
        EXPECT_EQ(1, pServer->GetOpenConnections());
        EXPECT_EQ(1u, pSink->GetCallCount());

        ASSERT_HRESULT_SUCCEEDED(InvokeByName(pDispatch.Get(), L"LiveStop", {}, &result));
        EXPECT_EQ(1, BoolResult(result));
        ASSERT_HRESULT_SUCCEEDED(InvokeByName(pDispatch.Get(), L"Disconnect", {}, &result));
        EXPECT_EQ(1, BoolResult(result));
        EXPECT_TRUE(pServer->WaitForOpenConnections(0, TEST_WAIT_MS));
        EXPECT_HRESULT_SUCCEEDED(fnUnadvise(pUnknown.Get(), DIID_IQuorvelEvents, dwCookie));
        // The count covers the whole session, including stop and disconnect, not just the event
        // examined above.
        EXPECT_EQ(0u, pSink->GetForeignCallCount());
    }
    // The container releases the control with its window.
    DestroyWindow(hFrame);
    pServer->Stop();
    CoUninitialize();
}
