// Connection attempts against the test image server on 127.0.0.1: the
// attempt-completed event, refusals, unreachable servers and the supervising
// thread's decisions about them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace
{

const int SUCCEEDED = COMPONENT_EVENT_CONNECTION_SUCCEEDED;
const int FAILED = COMPONENT_EVENT_CONNECTION_FAILED;

class ConnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        component.Init();
        ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
    }

    void StartServer(const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection())
    {
        server.reset(new CmLoopbackServer(NmTestServer::CmAudioSourceOptions(), faults));
        ASSERT_TRUE(server->Start()) << server->GetError();
    }

    void TearDown() override { callbacks.StopDelivery(); }

    // Guards what a test's event handler records.
    std::mutex lock;
    std::unique_ptr<CmLoopbackServer> server;
    CmRecordingCallbacks callbacks{true};
    CmAudioPlayerComponent component{&callbacks};
};

TEST_F(ConnectTest, AttemptCompletesWithParametersAndWithConfigurationXml)
{
    StartServer();
    const struct
    {
        const char* pszName;
        std::function<bool()> connect;
    } cases[] = {
        {"parameters", [&]() { return ConnectTo(component, *server); }},
        {"configuration XML",
         [&]() { return component.ConnectUsingConfigurationXml(USER, PASSWORD, server->ConfigurationXml().c_str()); }},
    };
    int nConnection = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        callbacks.Clear();
        ++nConnection;
        ASSERT_TRUE(c.connect());
        EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED}));
        EXPECT_EQ(CONNECTION_STATE_CONNECTED, component.GetConnectionState());
        const std::vector<NmTestServer::CmRequestRecord> requests = server->Server().GetRequests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(nConnection, requests.back().nConnection);
        EXPECT_EQ("connect", requests.back().sMethod);
        EXPECT_EQ(USER, requests.back().sUser);
        EXPECT_EQ(server->GetGuid(), requests.back().sCameraId);
    }
    // Each connect closed the connection before it.
    EXPECT_TRUE(server->Server().WaitForOpenConnections(1, WAIT_MS));
    EXPECT_EQ(2, server->Server().GetAcceptedConnections());
}

TEST_F(ConnectTest, RefusedLoginIsReportedOnceAndNotRetried)
{
    NmTestServer::CmFaultInjection faults;
    faults.bRefuseLogin = true;
    StartServer(faults);
    component.SetAutoReconnectStatus(true);
    ASSERT_TRUE(ConnectTo(component, *server));
    EXPECT_TRUE(HasExactlyEvents(callbacks, {FAILED}));
    // The supervising thread polls every second; two polls make no attempt.
    EXPECT_FALSE(server->Server().WaitForRequests("connect", 2, 2500));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
}

TEST_F(ConnectTest, ConfigurationXmlWithoutPortFailsAfterClosingTheConnection)
{
    StartServer();
    ASSERT_TRUE(ConnectTo(component, *server));
    ASSERT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED}));
    EXPECT_FALSE(component.ConnectUsingConfigurationXml(USER, PASSWORD, server->ConfigurationXml(false).c_str()));
    EXPECT_TRUE(server->Server().WaitForOpenConnections(0, WAIT_MS));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
    EXPECT_TRUE(HasExactlyEvents(callbacks, {SUCCEEDED}));
}

TEST_F(ConnectTest, UnreachableServerEndsTheThreadWithoutAutoReconnect)
{
    ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", UnusedPort(), "guid"));
    EXPECT_TRUE(HasExactlyEvents(callbacks, {FAILED}));
    EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, component.GetConnectionState());
}

// The ends of the attempts of one outage follow the reconnect schedule: fifteen
// attempts 100 ms apart, then 200, 400 and 800 ms, then a second for every
// one after. A server that drops every connection at once is an outage too:
// only a connection that held for a while starts the schedule afresh.
TEST_F(ConnectTest, AnOutageIsRetriedOnAGrowingScheduleThenOnceASecond)
{
    const struct
    {
        const char* pszName;
        bool bServerDropsAtOnce;  // else nothing listens
        int nEndEvent;            // the event that ends each attempt
    } cases[] = {
        {"nothing listens", false, FAILED},
        {"the server drops every connection", true, COMPONENT_EVENT_CONNECTION_LOST},
    };
    std::vector<int> minimumGaps(15, 100);
    for (int nGap : {200, 400, 800, 1000, 1000, 1000})
        minimumGaps.push_back(nGap);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::condition_variable ended;
        std::vector<std::chrono::steady_clock::time_point> ends;
        CmRecordingCallbacks outageCallbacks{true};
        CmAudioPlayerComponent outage{&outageCallbacks};
        outage.Init();
        ASSERT_TRUE(outage.SetPreferredAudioRender(0, 0));
        outageCallbacks.SetHandler([&](int nCode) {
            // A connection that the server drops before the login is answered
            // ends in a failed attempt instead.
            if (nCode == c.nEndEvent || nCode == FAILED)
            {
                std::lock_guard<std::mutex> guard(lock);
                ends.push_back(std::chrono::steady_clock::now());
                ended.notify_all();
            }
        });
        outage.SetAutoReconnectStatus(true);
        if (c.bServerDropsAtOnce)
        {
            NmTestServer::CmFaultInjection faults;
            faults.llCloseAfterMs = 1;
            StartServer(faults);
            ASSERT_TRUE(ConnectTo(outage, *server));
        }
        else
        {
            ASSERT_TRUE(outage.Connect(USER, PASSWORD, "127.0.0.1", UnusedPort(), "guid"));
        }
        bool bRetried = false;
        {
            std::unique_lock<std::mutex> guard(lock);
            bRetried = ended.wait_for(guard, std::chrono::milliseconds(WAIT_MS),
                                      [&] { return ends.size() > minimumGaps.size(); });
        }
        outageCallbacks.StopDelivery();
        ASSERT_TRUE(outage.Disconnect());
        ASSERT_TRUE(bRetried);
        std::lock_guard<std::mutex> guard(lock);
        // Delivery may shift single events by a little, so each end is held
        // against the first: no more attempts by then than the schedule allows.
        const int nDeliveryShiftMs = 50;
        int nEarliestMs = 0;
        for (size_t i = 0; i < minimumGaps.size(); ++i)
        {
            nEarliestMs += minimumGaps[i];
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(ends[i + 1] - ends[0]);
            EXPECT_GE(since.count(), nEarliestMs - nDeliveryShiftMs) << "attempt " << i + 2;
        }
        // A short outage is bridged at once: the first retries are not a
        // second apart.
        const int nFirstRetries = 5;
        const auto firstRetries = std::chrono::duration_cast<std::chrono::milliseconds>(ends[nFirstRetries] - ends[0]);
        EXPECT_LT(firstRetries.count(), 1000 * nFirstRetries / 2);
        server.reset();
    }
}

TEST_F(ConnectTest, ServerThatComesUpIsReachedByTheNextAttempt)
{
    // The port of a server that is not running yet.
    NmTestServer::CmAudioSourceOptions options;
    component.SetAutoReconnectStatus(true);
    const int nPort = UnusedPort();
    ASSERT_TRUE(component.Connect(USER, PASSWORD, "127.0.0.1", nPort, options.sGuid.c_str()));
    ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
    EXPECT_EQ(FAILED, callbacks.GetCodes()[0]);

    std::shared_ptr<NmTestServer::CmAudioMediaSource> source;
    std::string sError;
    source = NmTestServer::CreateAudioMediaSource(options, sError);
    ASSERT_TRUE(source) << sError;
    NmTestServer::CmTestServerConfig config;
    config.nPort = static_cast<uint16_t>(nPort);
    config.sUser = USER;
    config.sPassword = PASSWORD;
    config.sources.push_back(source);
    NmTestServer::CmTestServer late(config);
    ASSERT_TRUE(late.Start()) << late.GetError();
    ASSERT_TRUE(WaitUntil([&]() {
        const std::vector<int> codes = callbacks.GetCodes();
        return !codes.empty() && codes.back() == SUCCEEDED;
    }));
    EXPECT_EQ(CONNECTION_STATE_CONNECTED, component.GetConnectionState());
    component.Close();
}

}  // namespace
