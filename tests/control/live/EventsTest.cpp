/*
 * Runs the control in this process against a loopback server and checks which events reach an
 * advised sink, with what arguments, and how the control behaves when a handler calls back into it
 * or drops it. A typical test starts the server, advises the sink, switches an event on and
 * connects, in that order, because the document sent by Connect takes its port from the running
 * server and an event switched on later could be missed. The tests then pump messages on their own
 * thread until the sink's call count rises. TearDown releases every COM pointer before it closes
 * the apartment.
 */
#include "ServerFixture.h"
#include "TestSink.h"

#include "control/QuorvelGuids.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

const char USER[] = "viewer";
// A password for the loopback test server only.
const char PASSWORD[] = "loopback-only";

// Owns one BSTR for the length of a call: a temporary lives to the end of the full expression, so
// the string outlasts the method it is passed to.
class CmBstr
{
public:
    // Each char is widened on its own, without decoding, so the text must be plain ASCII.
    explicit CmBstr(const std::string& s)
        : m_bstr(SysAllocString(std::wstring(s.begin(), s.end()).c_str()))
    {
    }
    ~CmBstr() { SysFreeString(m_bstr); }
    operator BSTR() const { return m_bstr; }

private:
    BSTR m_bstr;
};

class RegisteredServer : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RegisterServer()); }
};

// Runs at static initialisation, so the environment is known before the tests start. GoogleTest
// owns the object and deletes it, which is why the pointer is not freed here.
const ::testing::Environment* const g_pServer = ::testing::AddGlobalTestEnvironment(new RegisteredServer());

// The control, created by its ProgID as a host does, with a script-like sink
// advised on this thread, and the test image server on 127.0.0.1.
class EventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A single-threaded apartment receives calls from other apartments through its message
        // queue, so a test that waits for something must pump rather than block.
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CLSID clsid = GUID_NULL;
        ASSERT_HRESULT_SUCCEEDED(CLSIDFromProgID(L"Quorvel.QuorvelImpl", &clsid));
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQuorvelImpl,
                                                  reinterpret_cast<void**>(&m_pControl)));
        ASSERT_HRESULT_SUCCEEDED(m_pControl->Init());
        VARIANT_BOOL bResult = VARIANT_FALSE;
        ASSERT_HRESULT_SUCCEEDED(m_pControl->SetPreferredAudioRender(0, 0, &bResult));  // no sound output
        EXPECT_EQ(VARIANT_TRUE, bResult);

        m_pSink.Attach(new CmTestSink());
        m_pSink->AddRef();
    }

    void TearDown() override
    {
        // Tests that let go of the point themselves leave it null and skip this. The explicit
        // releases are needed because the fixture's members are destroyed only after TearDown,
        // when CoUninitialize has already run.
        if (m_pPoint && m_dwCookie)
            m_pPoint->Unadvise(m_dwCookie);
        m_pPoint.Release();
        m_pControl.Release();
        m_pSink.Release();
        // TearDown runs even if SetUp failed, so there may be no server.
        if (m_pServer)
            m_pServer->Stop();
        CoUninitialize();
    }

    void StartServer(const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection())
    {
        std::string sError;
        // Built from the same m_options whose sGuid goes into the configuration document, so the
        // document names a source that this server offers.
        std::shared_ptr<NmTestServer::CmAudioMediaSource> source =
            NmTestServer::CreateAudioMediaSource(m_options, sError);
        ASSERT_TRUE(source) << sError;
        NmTestServer::CmTestServerConfig config;
        config.sUser = USER;
        config.sPassword = PASSWORD;
        config.sources.push_back(source);
        config.faults = faults;
        m_pServer.reset(new NmTestServer::CmTestServer(config));
        ASSERT_TRUE(m_pServer->Start()) << m_pServer->GetError();
    }

    void AdviseSink()
    {
        NmCom::CmComPtr<IConnectionPointContainer> pContainer;
        ASSERT_HRESULT_SUCCEEDED(
            m_pControl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&pContainer)));
        // Writes straight into m_pPoint, which therefore has to be empty here; callers advise once
        // per test.
        ASSERT_HRESULT_SUCCEEDED(pContainer->FindConnectionPoint(DIID_IQuorvelEvents, &m_pPoint));
        ASSERT_HRESULT_SUCCEEDED(m_pPoint->Advise(m_pSink.Get(), &m_dwCookie));
    }

    // Through the configuration document: the loopback port is usually above
    // what Connect's 16-bit port argument can carry.
    VARIANT_BOOL Connect()
    {
        const std::string sXml = "<audiodevice><guid>" + m_options.sGuid +
                                 "</guid><hostname>127.0.0.1</hostname><port>" + std::to_string(m_pServer->GetPort()) +
                                 "</port><connectparam></connectparam><displayname></displayname></audiodevice>";
        // The result tells only that the attempt was begun: it is VARIANT_TRUE for a login that
        // the server then refuses, and the outcome comes later as an event. A failing call leaves
        // it VARIANT_FALSE.
        VARIANT_BOOL bResult = VARIANT_FALSE;
        EXPECT_HRESULT_SUCCEEDED(
            m_pControl->ConnectUsingConfigurationXml(CmBstr(USER), CmBstr(PASSWORD), CmBstr(sXml), &bResult));
        return bResult;
    }

    // Pumps until the sink has had nCalls calls.
    bool WaitForCalls(size_t nCalls)
    {
        // Satisfied by more calls than asked for, so a test that allows exactly one has to check
        // the count itself.
        return PumpMessagesUntil([&] { return m_pSink->GetCallCount() >= nCalls; }, TEST_WAIT_MS);
    }

    NmTestServer::CmAudioSourceOptions m_options;
    std::unique_ptr<NmTestServer::CmTestServer> m_pServer;
    NmCom::CmComPtr<IQuorvelImpl> m_pControl;
    NmCom::CmComPtr<CmTestSink> m_pSink;
    NmCom::CmComPtr<IConnectionPoint> m_pPoint;
    // 0 stands for not advised.
    DWORD m_dwCookie = 0;
};

}  // namespace

// One control and one sink go through both outcomes, each against a fresh server.
TEST_F(EventsTest, AttemptOutcomeReachesTheSinkOnTheHostThread)
{
    struct SmCase
    {
        const char* szName;
        bool bRefuseLogin;
        VARIANT_BOOL bExpected;
    };
    const SmCase cases[] = {
        {"login accepted", false, VARIANT_TRUE},
        {"login refused", true, VARIANT_FALSE},
    };
    for (const SmCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        NmTestServer::CmFaultInjection faults;
        faults.bRefuseLogin = c.bRefuseLogin;
        StartServer(faults);
        // The second pass keeps the first advice; a second one would deliver each event to the
        // sink twice.
        if (!m_pPoint)
            AdviseSink();
        // Marks where this pass begins. With one call per pass, the first has nBefore 0 and reads
        // call 0; the second has nBefore 1, waits for 2 calls and reads call 1.
        const size_t nBefore = m_pSink->GetCallCount();
        ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
        ASSERT_EQ(VARIANT_TRUE, Connect());

        ASSERT_TRUE(WaitForCalls(nBefore + 1));
        const CmTestSink::SmCall call = m_pSink->GetCalls()[nBefore];
        // The attempt's outcome is dispid 1 with a single VT_BOOL; the loss of a connection is
        // dispid 2 with no argument.
        EXPECT_EQ(1, call.dispid);
        EXPECT_EQ(1u, call.nArgs);
        EXPECT_EQ(VT_BOOL, call.vtArg);
        EXPECT_EQ(c.bExpected, call.bArg);
        EXPECT_EQ(0u, m_pSink->GetForeignCallCount());

        VARIANT_BOOL bResult = VARIANT_FALSE;
        ASSERT_HRESULT_SUCCEEDED(m_pControl->Disconnect(&bResult));
        m_pServer->Stop();
    }
}

TEST_F(EventsTest, InitSwitchesTheEventsOff)
{
    StartServer();
    AdviseSink();
    // On before Init, off after it: the attempt's outcome must not arrive,
    // while the loss of the connection (switched on again) does.
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
    ASSERT_HRESULT_SUCCEEDED(m_pControl->Init());
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionLostEventStatus(VARIANT_TRUE));
    VARIANT_BOOL bResult = VARIANT_FALSE;
    // Chosen again after the second Init, in the order SetUp uses, so the test does not depend on
    // Init keeping the choice.
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetPreferredAudioRender(0, 0, &bResult));
    ASSERT_EQ(VARIANT_TRUE, Connect());

    // Connected once live audio can be started.
    ASSERT_TRUE(PumpMessagesUntil(
        [&] {
            // With the outcome event off nothing announces the connection, so LiveStart is retried
            // until it succeeds.
            VARIANT_BOOL bLive = VARIANT_FALSE;
            return SUCCEEDED(m_pControl->LiveStart(&bLive)) && bLive == VARIANT_TRUE;
        },
        TEST_WAIT_MS));
    // The server must have seen the live request before it cuts the connection, so that an
    // established session is lost.
    ASSERT_TRUE(m_pServer->WaitForRequests("live", 1, TEST_WAIT_MS));
    m_pServer->CloseConnections();

    ASSERT_TRUE(WaitForCalls(1));
    const std::vector<CmTestSink::SmCall> vecCalls = m_pSink->GetCalls();
    // An attempt outcome would have come first, as dispid 1, and made this count 2.
    ASSERT_EQ(1u, vecCalls.size());
    EXPECT_EQ(2, vecCalls[0].dispid);
    EXPECT_EQ(0u, vecCalls[0].nArgs);
}

TEST_F(EventsTest, HandlerCanCallBackIntoTheControl)
{
    StartServer();
    VARIANT_BOOL bLive = VARIANT_FALSE;
    // Runs inside the event's delivery, so the control must accept a call while it is still
    // waiting for the sink to return.
    m_pSink->SetHandler([&](DISPID dispid) {
        if (dispid == 1)
            m_pControl->LiveStart(&bLive);
    });
    AdviseSink();
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
    ASSERT_EQ(VARIANT_TRUE, Connect());

    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_EQ(VARIANT_TRUE, bLive);
    EXPECT_TRUE(m_pServer->WaitForRequests("live", 1, TEST_WAIT_MS));
}

TEST_F(EventsTest, LastReleaseWhileConnectedClosesTheConnection)
{
    StartServer();
    AdviseSink();
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
    ASSERT_EQ(VARIANT_TRUE, Connect());
    ASSERT_TRUE(WaitForCalls(1));
    // Makes the later wait for 0 meaningful: without it, a connection not yet counted would pass
    // as a closed one.
    ASSERT_TRUE(m_pServer->WaitForOpenConnections(1, TEST_WAIT_MS));

    // The advice and the point go first so that the release of m_pControl is the last one.
    // Disconnect is left out on purpose: the release alone has to close the connection.
    m_pPoint->Unadvise(m_dwCookie);
    m_pPoint.Release();
    m_pControl.Release();
    EXPECT_TRUE(m_pServer->WaitForOpenConnections(0, TEST_WAIT_MS));
}

TEST_F(EventsTest, HandlerMayReleaseTheLastReference)
{
    StartServer();
    m_pSink->SetHandler([&](DISPID dispid) {
        if (dispid == 1)
        {
            m_pPoint->Unadvise(m_dwCookie);
            // Together with the released point, this keeps TearDown from unadvising a second time.
            m_dwCookie = 0;
            m_pPoint.Release();
            m_pControl.Release();  // the last reference, from inside the event
        }
    });
    AdviseSink();
    ASSERT_HRESULT_SUCCEEDED(m_pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
    ASSERT_EQ(VARIANT_TRUE, Connect());

    ASSERT_TRUE(WaitForCalls(1));
    EXPECT_TRUE(m_pServer->WaitForOpenConnections(0, TEST_WAIT_MS));
    // The control goes once its delivery has ended; then the module may
    // unload.
    typedef HRESULT(STDAPICALLTYPE * DllCanUnloadNowFn)();
    // GetModuleHandleW adds no reference; COM keeps the DLL loaded until TearDown.
    HMODULE hModule = GetModuleHandleW(DllPath().c_str());
    ASSERT_NE(nullptr, hModule);
    DllCanUnloadNowFn fnCanUnloadNow =
        reinterpret_cast<DllCanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    // S_OK means that no object of the module is left, which can come a little after the handler
    // returns, hence the polling.
    EXPECT_TRUE(PumpMessagesUntil([&] { return fnCanUnloadNow() == S_OK; }, TEST_WAIT_MS));
}
