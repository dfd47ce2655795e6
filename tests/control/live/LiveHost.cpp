/*
 * Builds both ends of a live test, a control created through COM and a loopback server, and joins
 * them by a configuration document and an event sink. The caller needs COM initialised on its
 * thread, starts the server, and passes the server's port to ConnectByXml. Failures are mostly
 * recorded with EXPECT, since ASSERT cannot be used in a function that returns a value, so callers
 * must check for null, 0 or VARIANT_FALSE.
 */
#include "LiveHost.h"

#include "ServerFixture.h"

#include <gtest/gtest.h>

namespace NmLiveHost
{

// A namespace-scope const is normally private to its file; the extern declarations in the included
// header give these two external linkage.
const char USER[] = "viewer";
const char PASSWORD[] = "loopback-only";

CmBstr::CmBstr(const std::string& s)
    : m_bstr(SysAllocString(std::wstring(s.begin(), s.end()).c_str()))
{
}

CmBstr::~CmBstr()
{
    SysFreeString(m_bstr);
}

namespace
{

class CmRegisteredServer : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RegisterServer()); }
};

}  // namespace

void AddRegistrationEnvironment()
{
    ::testing::AddGlobalTestEnvironment(new CmRegisteredServer());
}

NmCom::CmComPtr<IQuorvelImpl> CreateControl()
{
    NmCom::CmComPtr<IQuorvelImpl> pControl;
    CLSID clsid = GUID_NULL;
    EXPECT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"Quorvel.QuorvelImpl", &clsid));
    EXPECT_HRESULT_SUCCEEDED(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelImpl, reinterpret_cast<void**>(&pControl)));
    // Stops before Init is called through a null pointer.
    if (!pControl)
        return pControl;
    EXPECT_HRESULT_SUCCEEDED(pControl->Init());
    VARIANT_BOOL bResult = VARIANT_FALSE;
    EXPECT_HRESULT_SUCCEEDED(pControl->SetPreferredAudioRender(0, 0, &bResult));
    EXPECT_EQ(VARIANT_TRUE, bResult);
    return pControl;
}

std::unique_ptr<NmTestServer::CmTestServer> StartServer(const NmTestServer::CmFaultInjection& faults, uint16_t nPort)
{
    NmTestServer::CmAudioSourceOptions options;
    std::string sError;
    std::shared_ptr<NmTestServer::CmAudioMediaSource> source = NmTestServer::CreateAudioMediaSource(options, sError);
    EXPECT_TRUE(source) << sError;
    NmTestServer::CmTestServerConfig config;
    config.nPort = nPort;
    config.sUser = USER;
    config.sPassword = PASSWORD;
    config.sources.push_back(source);
    config.faults = faults;
    std::unique_ptr<NmTestServer::CmTestServer> pServer(new NmTestServer::CmTestServer(config));
    // Records no test failure of its own; the null result is the only sign.
    if (!pServer->Start())
        return nullptr;
    return pServer;
}

std::string ConfigurationXml(uint16_t nPort)
{
    // The document and StartServer each take the GUID from default options, so both must keep
    // using the defaults to name the same source.
    NmTestServer::CmAudioSourceOptions options;
    return "<audiodevice><guid>" + options.sGuid + "</guid><hostname>127.0.0.1</hostname><port>" +
           std::to_string(nPort) + "</port><connectparam></connectparam><displayname></displayname></audiodevice>";
}

VARIANT_BOOL ConnectByXml(IQuorvelImpl* pControl, uint16_t nPort)
{
    VARIANT_BOOL bResult = VARIANT_FALSE;
    EXPECT_HRESULT_SUCCEEDED(pControl->ConnectUsingConfigurationXml(CmBstr(USER), CmBstr(PASSWORD),
                                                                    CmBstr(ConfigurationXml(nPort)), &bResult));
    return bResult;
}

DWORD Advise(IQuorvelImpl* pControl, IUnknown* pSink, NmCom::CmComPtr<IConnectionPoint>& pPoint)
{
    NmCom::CmComPtr<IConnectionPointContainer> pContainer;
    if (FAILED(pControl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer))))
        return 0;
    // FindConnectionPoint overwrites the raw pointer, so a reference held from an earlier call has
    // to be given up first.
    pPoint.Release();
    if (FAILED(pContainer->FindConnectionPoint(DIID_IQuorvelEvents, &pPoint)))
        return 0;
    DWORD dwCookie = 0;
    if (FAILED(pPoint->Advise(pSink, &dwCookie)))
        return 0;
    return dwCookie;
}

HMODULE LoadedQuorvelModule()
{
    // Adds no reference, so the handle must not be freed and goes stale once the DLL unloads.
    return GetModuleHandleW(DllPath().c_str());
}

}  // namespace NmLiveHost
