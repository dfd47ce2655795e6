// Ports above 32767 through Connect, as hosts with only a 16-bit signed
// integer pass them: VBScript (whose CInt(40000) overflows, so it passes the
// negative integer) and C++ through a short.

#include "LiveHost.h"

#include "ServerFixture.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace NmLiveHost;

namespace
{

// The comma operator runs AddRegistrationEnvironment during static initialization, ahead of the
// tests, and then yields true. The constant exists only to give that call a place at namespace
// scope.
const bool g_bRegistered = (AddRegistrationEnvironment(), true);

// The test server on 40000, or on the next free port above it when another
// program holds that one.
std::unique_ptr<NmTestServer::CmTestServer> StartServerAbove32767()
{
    // Each failed start moves on one port, so 40000 to 40199 are tried. Every one of them is above
    // 32767 and still fits in uint16_t; if none starts, the caller gets null.
    for (uint16_t nPort = 40000; nPort < 40200; ++nPort)
    {
        std::unique_ptr<NmTestServer::CmTestServer> pServer = StartServer(NmTestServer::CmFaultInjection(), nPort);
        if (pServer)
            return pServer;
    }
    return nullptr;
}

// Gives each test its own running server and COM apartment, plus the server's port as the negative
// number a 16-bit signed host would pass.
class PortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        m_pServer = StartServerAbove32767();
        ASSERT_TRUE(m_pServer);
        ASSERT_GT(m_pServer->GetPort(), 32767);
        // The cast keeps the 16 bits and changes only their reading: 40000 becomes 40000 - 65536 =
        // -25536. The assertion on the sign makes sure the tests really pass a negative port.
        m_nShortPort = static_cast<short>(m_pServer->GetPort());
        ASSERT_LT(m_nShortPort, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, so the server may be null
        // here.
        if (m_pServer)
            m_pServer->Stop();
        CoUninitialize();
    }

    std::unique_ptr<NmTestServer::CmTestServer> m_pServer;
    short m_nShortPort = 0;
};

}  // namespace

TEST_F(PortTest, VbscriptReachesAPortAbove32767)
{
    NmTestServer::CmAudioSourceOptions options;
    // LiveStart answers True only once the connection is established.
    const std::string sScript = "Set player = CreateObject(\"Quorvel.QuorvelImpl\")\r\n"
                                "player.Init\r\n"
                                "player.SetPreferredAudioRender 0, 0\r\n"
                                "ok = player.Connect(\"" +
                                std::string(USER) + "\", \"" + PASSWORD + "\", \"127.0.0.1\", " +
                                std::to_string(m_nShortPort) + ", \"" + options.sGuid +
                                "\")\r\n"
                                "live = False\r\n"
                                "n = 0\r\n"
                                "Do While ok And Not live And n < 2000000\r\n"
                                "  live = player.LiveStart()\r\n"
                                "  n = n + 1\r\n"
                                "Loop\r\n"
                                "WScript.Echo CStr(ok) & \" \" & CStr(live)\r\n"
                                "player.Disconnect\r\n"
                                "player.Close\r\n";
    wchar_t szDir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, szDir);
    const std::wstring sPath = std::wstring(szDir) + L"quorvel-port-test.vbs";
    {
        // Binary mode keeps the script's \r\n as written. The inner scope closes the file, so the
        // whole text is on disk before cscript opens it.
        std::ofstream file(sPath.c_str(), std::ios::binary | std::ios::trunc);
        file << sScript;
    }
    std::string sOutput;
    // The quotes keep a temp path with spaces in one argument, and //nologo keeps the banner out
    // of the output, which is compared exactly.
    const int nExitCode = RunProcess(L"cscript.exe //nologo \"" + sPath + L"\"", &sOutput);
    DeleteFileW(sPath.c_str());
    EXPECT_EQ(0, nExitCode) << sOutput;
    // The first word is Connect's result, the second LiveStart's. A refused Connect skips the loop
    // and prints "False False"; a connection that never comes up ends at the loop's limit with
    // "True False".
    EXPECT_EQ("True True\r\n", sOutput);
    EXPECT_TRUE(m_pServer->WaitForRequests("live", 1, TEST_WAIT_MS));
}

TEST_F(PortTest, CppReachesAPortAbove32767ThroughANegativeShort)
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

    NmTestServer::CmAudioSourceOptions options;
    VARIANT_BOOL bResult = VARIANT_FALSE;
    ASSERT_HRESULT_SUCCEEDED(pControl->Connect(CmBstr(USER), CmBstr(PASSWORD), CmBstr("127.0.0.1"), m_nShortPort,
                                               CmBstr(options.sGuid), &bResult));
    EXPECT_EQ(VARIANT_TRUE, bResult);
    // Connect's result alone doesn't settle the attempt; the outcome arrives as an event, and this
    // thread has to pump messages while it waits for it.
    ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() >= 1; }, TEST_WAIT_MS));
    const CmTestSink::SmCall call = pSink->GetCalls()[0];
    EXPECT_EQ(1, call.dispid);
    EXPECT_EQ(VARIANT_TRUE, call.bArg);
    EXPECT_TRUE(m_pServer->WaitForRequests("connect", 1, TEST_WAIT_MS));

    // Port 0 stays invalid: the attempt fails.
    const size_t nBefore = pSink->GetCallCount();
    ASSERT_HRESULT_SUCCEEDED(
        pControl->Connect(CmBstr(USER), CmBstr(PASSWORD), CmBstr("127.0.0.1"), 0, CmBstr(options.sGuid), &bResult));
    // Failure may show in either of two ways: Connect returns false at once, or it returns true
    // and a later event carries false. With nBefore calls already recorded, that event is at index
    // nBefore.
    if (bResult == VARIANT_TRUE)
    {
        ASSERT_TRUE(PumpMessagesUntil([&] { return pSink->GetCallCount() > nBefore; }, TEST_WAIT_MS));
        EXPECT_EQ(VARIANT_FALSE, pSink->GetCalls()[nBefore].bArg);
    }
    pPoint->Unadvise(dwCookie);
    pControl->Close();
}
