// Events belong to the connection that raised them: a server that drops the
// connection just as the host disconnects and connects again must not make
// the old connection's loss reach the host after the new Connect.

#include "tests/support/DelayingProxy.h"
#include "LiveHost.h"

#include <gtest/gtest.h>

using namespace NmLiveHost;

namespace
{

const bool g_bRegistered = (AddRegistrationEnvironment(), true);

const int CYCLES = 100;

// Spins for about nMicroseconds without giving the thread's messages a turn:
// aims the host's Disconnect at a moment after the server's drop.
void SpinFor(int nMicroseconds)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do
        QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart < nMicroseconds);
}

// The link between control and server.
const int PROXY_DELAY_MS = 5;

// Runs the cycles against the server, reached at nPort (the server's own, or
// a proxy's that delays everything by nLinkDelayMs).
void RunCycles(NmTestServer::CmTestServer* pServer, uint16_t nPort, int nLinkDelayMs)
{
    {
        NmCom::CmComPtr<IQuorvelImpl> pControl = CreateControl();
        ASSERT_TRUE(pControl);
        NmCom::CmComPtr<CmTestSink> pSink;
        pSink.Attach(new CmTestSink());
        pSink->AddRef();
        NmCom::CmComPtr<IConnectionPoint> pPoint;
        const DWORD dwCookie = Advise(pControl.Get(), pSink.Get(), pPoint);
        ASSERT_NE(0u, dwCookie);
        ASSERT_HRESULT_SUCCEEDED(pControl->SetOnConnectionAttemptCompletedEventStatus(VARIANT_TRUE));
        ASSERT_HRESULT_SUCCEEDED(pControl->SetOnConnectionLostEventStatus(VARIANT_TRUE));

        ASSERT_EQ(VARIANT_TRUE, ConnectByXml(pControl.Get(), nPort));
        ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() >= 1; }, TEST_WAIT_MS));
        int nStale = 0;
        for (int nCycle = 0; nCycle < CYCLES; ++nCycle)
        {
            const size_t nBefore = pSink->GetCallCount();
            // The server drops the connection; the host's Disconnect follows
            // 0 to 9 ms after the drop reaches the control, while the
            // control's read thread is finding the connection lost.
            pServer->CloseConnections();
            ASSERT_TRUE(pServer->WaitForOpenConnections(0, TEST_WAIT_MS)) << "cycle " << nCycle;
            SpinFor((nLinkDelayMs + nCycle % 10) * 1000);
            VARIANT_BOOL bResult = VARIANT_FALSE;
            ASSERT_HRESULT_SUCCEEDED(pControl->Disconnect(&bResult));
            ASSERT_EQ(VARIANT_TRUE, ConnectByXml(pControl.Get(), nPort));
            // Everything from here on belongs to the new connection: its
            // successful attempt, nothing before it.
            size_t nSucceeded = 0;
            ASSERT_TRUE(PumpMessagesUntil(
                [&] {
                    const std::vector<CmTestSink::SmCall> vecCalls = pSink->GetCalls();
                    for (size_t i = nBefore; i < vecCalls.size(); ++i)
                    {
                        if (vecCalls[i].dispid == 1 && vecCalls[i].bArg == VARIANT_TRUE)
                        {
                            nSucceeded = i;
                            return true;
                        }
                    }
                    return false;
                },
                TEST_WAIT_MS))
                << "cycle " << nCycle;
            if (nSucceeded != nBefore)
                ++nStale;
            ASSERT_TRUE(pServer->WaitForOpenConnections(1, TEST_WAIT_MS)) << "cycle " << nCycle;
        }
        // A last look for anything late.
        PumpMessagesUntil([] { return false; }, 200);
        const std::vector<CmTestSink::SmCall> vecCalls = pSink->GetCalls();
        size_t nLost = 0;
        for (const CmTestSink::SmCall& call : vecCalls)
            nLost += call.dispid == 2 ? 1 : 0;
        EXPECT_EQ(0, nStale) << "cycles whose first event after Connect was not its own success";
        EXPECT_EQ(0u, nLost) << "connection-lost events of connections the host had closed";
        EXPECT_EQ(static_cast<size_t>(CYCLES + 1), vecCalls.size());
        EXPECT_EQ(0u, pSink->GetForeignCallCount());
        pPoint->Unadvise(dwCookie);
        pControl->Close();
    }
}

}  // namespace

TEST(StaleEventsTest, NoEventOfTheOldConnectionAfterTheNextConnect)
{
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::unique_ptr<NmTestServer::CmTestServer> pServer = StartServer();
    ASSERT_TRUE(pServer);
    RunCycles(pServer.get(), pServer->GetPort(), 0);
    pServer->Stop();
    CoUninitialize();
}

TEST(StaleEventsTest, NoEventOfTheOldConnectionAfterTheNextConnectOverASlowLink)
{
    ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    std::unique_ptr<NmTestServer::CmTestServer> pServer = StartServer();
    ASSERT_TRUE(pServer);
    {
        NmTestSupport::CmDelayingProxy proxy(pServer->GetPort(), {PROXY_DELAY_MS, PROXY_DELAY_MS});
        ASSERT_TRUE(proxy.Start()) << proxy.GetError();
        RunCycles(pServer.get(), proxy.GetPort(), PROXY_DELAY_MS);
    }
    pServer->Stop();
    CoUninitialize();
}
