// The diagnostic log of a connection: its connect line and the outcome with
// the server's reason, the requests with their round trips, and never the
// password, whether the login is accepted or refused.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/DiagnosticLog.h"
#include "tests/component/ComponentTestSupport.h"

using namespace NmComponentTest;
using NmAudioPlayerComponent::CmAudioPlayerComponent;
using NmAudioPlayerComponent::CmRecordingCallbacks;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED;
using NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED;

namespace fs = std::filesystem;

namespace
{

// Reads the whole file into one string, byte for byte. A file that cannot be opened gives an empty
// string, so a search in it finds nothing and a caller that polls simply tries again.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ConnectLogTest, ConnectLinesGiveTheOutcomeAndTheReasonButNeverThePassword)
{
    struct Case
    {
        const char* pName;
        const char* pPassword;  // what the client logs in with
        int nEvent;
        std::vector<std::string> lines;  // each in the log, in this order
        const char* pAlso;               // in the log too, from another thread; null for none
    };
    // Begins with the right password, so the one search for PASSWORD at the end catches a leaked
    // login in both cases. The cases keep its c_str(), so it has to outlive them unchanged.
    const std::string sWrongPassword = std::string(PASSWORD) + "-wrong";
    const Case cases[] = {
        {"accepted",
         PASSWORD,
         COMPONENT_EVENT_CONNECTION_SUCCEEDED,
         {"connecting as user \"" + std::string(USER) + "\"", "TCP connected", "request 0 \"connect\" sent",
          "request 0 \"connect\" answered by the server after", "login accepted", "request 1 \"live\" sent",
          "request 1 \"live\" answered by"},
         "player: audio render 0 (null) opened"},
        {"refused",
         sWrongPassword.c_str(),
         COMPONENT_EVENT_CONNECTION_FAILED,
         {"connecting as user", "request 0 \"connect\" sent",
          "login refused by the server: Invalid user name or password"},
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pName);
        // The tick count gives each case its own log file, so lines of the accepted login cannot
        // satisfy the refused one.
        const auto llTicks = std::chrono::steady_clock::now().time_since_epoch().count();
        const fs::path file = fs::temp_directory_path() / ("quorvel-connect-log-" + std::to_string(llTicks) + ".log");
        ASSERT_TRUE(NmDiagnosticLog::OpenFile(file.string()));

        CmLoopbackServer server;
        ASSERT_TRUE(server.Start()) << server.GetError();
        CmRecordingCallbacks callbacks{true};
        {
            // Lives in an inner scope so that it is destroyed before the log is closed and read,
            // and before the callbacks it points to.
            CmAudioPlayerComponent component{&callbacks};
            component.Init();
            // The accepted case's "audio render 0 (null) opened" line depends on this choice.
            ASSERT_TRUE(component.SetPreferredAudioRender(0, 0));
            ASSERT_TRUE(component.Connect(USER, c.pPassword, "127.0.0.1", server.GetPort(), server.GetGuid().c_str()));
            ASSERT_TRUE(callbacks.WaitForEvents(1, WAIT_MS));
            ASSERT_EQ(c.nEvent, callbacks.GetCodes()[0]);
            if (c.nEvent == COMPONENT_EVENT_CONNECTION_SUCCEEDED)
            {
                ASSERT_TRUE(component.LiveStart());
                // Shows only that the request reached the server; the client may not have read the
                // answer yet, hence the wait on the log itself below.
                ASSERT_TRUE(server.Server().WaitForRequests("live", 1, WAIT_MS));
                // The render opens on the player's thread and the answer is
                // read on the reactor's, in either order.
                ASSERT_TRUE(WaitUntil([&]() {
                    const std::string sText = ReadText(file);
                    return sText.find("opened") != std::string::npos &&
                           sText.find("request 1 \"live\" answered") != std::string::npos;
                }));
                EXPECT_TRUE(component.LiveStop());
            }
            callbacks.StopDelivery();
            component.Close();
        }
        NmDiagnosticLog::Close();

        const std::string sLog = ReadText(file);
        // Each search starts where the last line was found, which enforces the order. After a miss
        // the position stays put: with a hit at 120 and the next line missing, the one after is
        // still sought from 120, so one gap does not fail all the rest.
        size_t nAt = 0;
        for (const std::string& sLine : c.lines)
        {
            const size_t nFound = sLog.find(sLine, nAt);
            EXPECT_NE(std::string::npos, nFound) << "missing or out of order: " << sLine << "\n" << sLog;
            nAt = nFound != std::string::npos ? nFound : nAt;
        }
        // Searched from the start of the log, since its place among the ordered lines is not
        // fixed.
        if (c.pAlso != nullptr)
        {
            EXPECT_NE(std::string::npos, sLog.find(c.pAlso)) << c.pAlso << "\n" << sLog;
        }
        EXPECT_EQ(std::string::npos, sLog.find(PASSWORD)) << sLog;
        // With an error code, a failed removal does not throw and so cannot fail the test. A
        // failed ASSERT returns earlier and leaves the log in place.
        std::error_code error;
        fs::remove(file, error);
    }
}

}  // namespace
