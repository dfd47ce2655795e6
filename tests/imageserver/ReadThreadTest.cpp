#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "imageserver/CameraReadThread.h"
#include "imageserver/Responses.h"

namespace
{

const std::string STOP_RESPONSE = MethodResponse("<requestid>4</requestid><methodname>stop</methodname>");
const std::string LIVE_PACKAGE = "<livepackage>alive\r\n\r\n";

struct FindCase
{
    const char* pszName;
    std::string sBuffer;
    int nNewBytes;
    int nKind;
    int nBlockLength;
    int nRest;
    std::string sBufferStart;  // what the buffer starts with afterwards
};

}  // namespace

TEST(FindBlockTest, FindsTheFirstTerminatedBlockAndItsKind)
{
    const std::string sMethod = "<methodresponse>x</methodresponse>\r\n\r\n";
    const FindCase cases[] = {
        {"shorter than a terminator", "\r\n\r", 3, CmCameraReadThread::BLOCK_INCOMPLETE, 0, 3, "\r\n\r"},
        {"no terminator", "<methodresponse>abc", 19, CmCameraReadThread::BLOCK_INCOMPLETE, 0, 19, "<method"},
        {"terminator among old bytes is not searched again", "<livepackage>\r\n\r\nabcdefgh", 2,
         CmCameraReadThread::BLOCK_INCOMPLETE, 0, 25, "<live"},
        {"terminator completed by the newest byte", "<livepackage>a\r\n\r\n", 1, CmCameraReadThread::BLOCK_LIVE_PACKAGE,
         18, 0, "<livepackage>a"},
        {"bytes before the marker are dropped", "<?xml version=\"1.0\"?>" + sMethod + "tail", 64,
         CmCameraReadThread::BLOCK_METHOD_RESPONSE, static_cast<int>(sMethod.size()), 4, "<methodresponse>x"},
        {"a block without marker is removed", "hello\r\n\r\nrest", 14, CmCameraReadThread::BLOCK_UNKNOWN, 0, 4, "rest"},
        {"media marker wins over an earlier method marker", "<methodresponse>ImageResponse\r\n\r\n", 33,
         CmCameraReadThread::BLOCK_MEDIA, 17, 0, "ImageResponse"},
        {"a marker after the terminator does not count", "abc\r\n\r\n<livepackage>", 20,
         CmCameraReadThread::BLOCK_UNKNOWN, 0, 13, "<livepackage>"},
        {"a marker overlapping the terminator does not count", "<livepackag\r\n\r\n", 15,
         CmCameraReadThread::BLOCK_UNKNOWN, 0, 0, ""},
    };
    CmCameraReadThread thread(nullptr, nullptr);
    for (const FindCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        std::vector<char> buffer(c.sBuffer.begin(), c.sBuffer.end());
        int nBlockLength = -1;
        int nRest = -1;
        const int nKind =
            thread.FindBlock(buffer.data(), static_cast<int>(buffer.size()), c.nNewBytes, nBlockLength, nRest);
        EXPECT_EQ(c.nKind, nKind);
        EXPECT_EQ(c.nBlockLength, nBlockLength);
        EXPECT_EQ(c.nRest, nRest);
        EXPECT_EQ(c.sBufferStart, std::string(buffer.data(), c.sBufferStart.size()));
    }
}

namespace
{

class ReadThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.Open());
        pThread = new CmCameraReadThread(pair.GetConnection(), &owner);
        pThread->Run(nullptr);
    }
    void TearDown() override
    {
        pThread->RequestStop();
        EXPECT_TRUE(pThread->Join());
        delete pThread;
    }

    // Sends the bytes, then a live package as an end marker, and waits for it:
    // everything sent before has been handled by then.
    std::vector<CmReport> Deliver(const std::string& sBytes, size_t nPiece = 0)
    {
        const size_t nBefore = owner.Count(CmReport::LIVE_STATUS);
        EXPECT_TRUE(pair.GetPeer().Send(sBytes + LIVE_PACKAGE, nPiece));
        EXPECT_TRUE(owner.WaitFor(CmReport::LIVE_STATUS, nBefore + 1));
        std::vector<CmReport> reports = owner.GetReports();
        reports.pop_back();
        owner.Clear();
        return reports;
    }

    CmLoopbackPair pair;
    CmRecordingOwner owner;
    CmCameraReadThread* pThread = nullptr;
};

// "R<id>" for a method response, "M<id>:<payload>" for a frame, "L" for a
// live package.
std::string Describe(const std::vector<CmReport>& reports)
{
    std::string sText;
    for (const CmReport& report : reports)
    {
        if (!sText.empty())
        {
            sText += " ";
        }
        switch (report.nKind)
        {
            case CmReport::RESPONSE:
                sText += "R" + std::to_string(report.nRequestId);
                break;
            case CmReport::MEDIA:
                sText += "M" + std::to_string(report.nRequestId) + ":" + report.sData;
                break;
            case CmReport::LIVE_STATUS:
                sText += "L";
                break;
            default:
                sText += "?";
                break;
        }
    }
    return sText;
}

struct StreamCase
{
    const char* pszName;
    std::string sBytes;
    size_t nPiece;  // 0: one send
    const char* pszExpected;
};

}  // namespace

TEST_F(ReadThreadTest, CutsTheStreamIntoRecords)
{
    const std::string sGoodFrame = MediaFrame(7, 1000, "pcm-bytes");
    const StreamCase cases[] = {
        {"method response one byte at a time", STOP_RESPONSE, 1, "R4"},
        {"two blocks in one read", STOP_RESPONSE + sGoodFrame, 0, "R4 M7:pcm-bytes"},
        {"frame header, payload and trailer in one read", sGoodFrame, 0, "M7:pcm-bytes"},
        {"frame one byte at a time", sGoodFrame, 1, "M7:pcm-bytes"},
        {"garbage between blocks", "junk\r\n\r\nmore junk" + STOP_RESPONSE + "xx" + sGoodFrame, 0, "R4 M7:pcm-bytes"},
        {"damaged trailer loses only its frame", MediaFrame(5, 960, "lost", "\r\nXX") + sGoodFrame, 0, "M7:pcm-bytes"},
        {"huge content length drops the header only",
         "ImageResponse\r\nRequestId: 6\r\nContent-length: 1073741824\r\n\r\n" + sGoodFrame, 0, "M7:pcm-bytes"},
        {"negative content length drops the header only",
         "ImageResponse\r\nRequestId: 6\r\nContent-length: -20\r\n\r\n" + STOP_RESPONSE, 0, "R4"},
        {"header without request id", "ImageResponse\r\nContent-length: 3\r\n\r\nabc\r\n\r\n", 0, ""},
        {"empty payload", MediaFrame(8, 40, ""), 0, "M8:"},
    };
    for (const StreamCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(c.pszExpected, Describe(Deliver(c.sBytes, c.nPiece)));
    }
    EXPECT_EQ(0u, owner.Count(CmReport::CONNECTION_LOST));
}

// A frame whose payload proves to be damaged gives back what it swallowed:
// a block hidden in the would-be payload is found after all.
TEST_F(ReadThreadTest, FailedFrameReturnsItsBytesToTheStream)
{
    const std::string sHeader =
        "ImageResponse\r\nRequestId: 3\r\nContent-length: " + std::to_string(STOP_RESPONSE.size()) + "\r\n\r\n";
    EXPECT_EQ("R4", Describe(Deliver(sHeader + STOP_RESPONSE + "ZZZZ")));
    // The same when the payload arrives after the header, in pieces.
    EXPECT_EQ("R4", Describe(Deliver(sHeader + STOP_RESPONSE + "ZZZZ", 7)));
}

TEST_F(ReadThreadTest, PayloadLargerThanTheReceiveBufferArrivesWhole)
{
    std::string sPayload;
    for (int i = 0; i < 100000; ++i)
    {
        sPayload += static_cast<char>('a' + i % 26);
    }
    const std::vector<CmReport> reports = Deliver(MediaFrame(9, 2000, sPayload), 4096);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(CmReport::MEDIA, reports[0].nKind);
    EXPECT_EQ(9, reports[0].nRequestId);
    EXPECT_EQ(2000, reports[0].llCurrentMs);
    EXPECT_TRUE(reports[0].sData == sPayload);
}

// Without a terminator for more than the buffer holds, the older half goes
// and the blocks after it are still found.
TEST_F(ReadThreadTest, OverlongBlockIsDroppedAndScanningResumes)
{
    std::string sNoise(45000, 'n');
    EXPECT_EQ("R4", Describe(Deliver(sNoise + "\r\n\r\n" + STOP_RESPONSE)));
}

TEST_F(ReadThreadTest, PeerClosingReportsTheBrokenConnectionOnce)
{
    pair.GetPeer().CloseClient();
    ASSERT_TRUE(owner.WaitFor(CmReport::CONNECTION_LOST, 1));
    EXPECT_TRUE(pThread->Join());
    EXPECT_EQ(1u, owner.Count(CmReport::CONNECTION_LOST));
}

namespace
{

// The header of a frame whose payload of nLength bytes is still to come.
std::string FrameHeader(int nRequestId, size_t nLength)
{
    const std::string sFrame = MediaFrame(nRequestId, 1000, std::string(nLength, 'p'));
    return sFrame.substr(0, sFrame.size() - nLength - 4);
}

// Reads from the connection until the bytes received contain sNeedle.
bool ReadUntil(NmSocket::CmStreamSocketConnection* pConnection, const std::string& sNeedle)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TEST_WAIT_MS);
    std::string sReceived;
    char buffer[4096];
    while (sReceived.find(sNeedle) == std::string::npos)
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            return false;
        }
        bool bRead = true;
        bool bWrite = false;
        bool bError = false;
        pConnection->WaitForActivity(bRead, bWrite, bError, CmTimeSpan(0, 0, 0, 0, 100));
        if (bRead)
        {
            const int n = pConnection->Read(buffer, sizeof(buffer), NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
            sReceived.append(buffer, static_cast<size_t>(n));
        }
    }
    return true;
}

}  // namespace

// The header and the start of the payload come with a response, in one read;
// the rest comes later, a few bytes at a time, and the frame is whole.
TEST_F(ReadThreadTest, PayloadIsCarriedAcrossReadsUntilItIsWhole)
{
    const std::string sPayload(3000, 'q');
    const std::string sFrame = MediaFrame(7, 1000, sPayload);
    const size_t nFirst = sFrame.size() - 1200;
    ASSERT_TRUE(pair.GetPeer().Send(STOP_RESPONSE + sFrame.substr(0, nFirst)));
    ASSERT_TRUE(owner.WaitFor(CmReport::RESPONSE, 1));
    EXPECT_EQ("R4 M7:" + sPayload, Describe(Deliver(sFrame.substr(nFirst), 5)));
}

// A payload that stops coming is given up after its time-out, and what it
// had swallowed is scanned again: the response inside it is found, and the
// stream goes on.
TEST_F(ReadThreadTest, StalledPayloadIsGivenUpAfterItsTimeOut)
{
    const auto tStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(pair.GetPeer().Send(FrameHeader(3, 1000) + STOP_RESPONSE));
    ASSERT_TRUE(owner.WaitFor(CmReport::RESPONSE, 1));
    const auto llWaitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tStart).count();
    // The clock the reader counts in has millisecond steps.
    EXPECT_GE(llWaitedMs, CmCameraReadThread::PAYLOAD_TIMEOUT_MS - 1);
    EXPECT_EQ("R4 M8:after", Describe(Deliver(MediaFrame(8, 1040, "after"))));
}

// The blocks a pending frame swallowed are reported before the broken
// connection.
TEST_F(ReadThreadTest, PeerClosingInsideAPayloadReportsItsBlocksFirst)
{
    ASSERT_TRUE(pair.GetPeer().Send(FrameHeader(3, 1000) + STOP_RESPONSE + LIVE_PACKAGE));
    pair.GetPeer().CloseClient();
    ASSERT_TRUE(owner.WaitFor(CmReport::CONNECTION_LOST, 1));
    const std::vector<CmReport> reports = owner.GetReports();
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(CmReport::RESPONSE, reports[0].nKind);
    EXPECT_EQ(CmReport::LIVE_STATUS, reports[1].nKind);
    EXPECT_EQ(CmReport::CONNECTION_LOST, reports[2].nKind);
}

// Once stopped, with a frame half read, the reader takes nothing more from
// the socket and reports nothing more: the rest is still there to be read.
TEST_F(ReadThreadTest, StopWithAPayloadPendingReadsAndReportsNothingMore)
{
    const std::string sFrame = MediaFrame(7, 1000, std::string(2000, 'q'));
    const size_t nFirst = sFrame.size() - 500;
    ASSERT_TRUE(pair.GetPeer().Send(STOP_RESPONSE + sFrame.substr(0, nFirst)));
    ASSERT_TRUE(owner.WaitFor(CmReport::RESPONSE, 1));
    pThread->RequestStop();
    EXPECT_TRUE(pThread->Join());
    ASSERT_TRUE(pair.GetPeer().Send(sFrame.substr(nFirst) + LIVE_PACKAGE));
    EXPECT_TRUE(ReadUntil(pair.GetConnection(), sFrame.substr(nFirst) + LIVE_PACKAGE));
    EXPECT_EQ("R4", Describe(owner.GetReports()));
}

namespace
{

// Counts the reports that come once the test has seen RequestStop return.
class CmStopCheckingOwner : public CmRecordingOwner
{
public:
    void OnResponse(CmResponseBase* pResponse) override
    {
        Note();
        CmRecordingOwner::OnResponse(pResponse);
    }
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override
    {
        Note();
        CmRecordingOwner::OnLiveStatus(pResponse);
    }
    void OnMedia(CmMediaResponse* pResponse) override
    {
        Note();
        CmRecordingOwner::OnMedia(pResponse);
    }
    void OnConnectionBroken() override
    {
        Note();
        CmRecordingOwner::OnConnectionBroken();
    }

    std::atomic<bool> bStopped{false};
    std::atomic<int> nLate{0};

private:
    void Note()
    {
        if (bStopped)
        {
            ++nLate;
        }
    }
};

}  // namespace

TEST(ReadThreadStopTest, StopWhileFramesStreamInReportsNothingAfterItReturns)
{
    CmLoopbackPair pair;
    ASSERT_TRUE(pair.Open());
    CmStopCheckingOwner owner;
    CmCameraReadThread reader(pair.GetConnection(), &owner);
    reader.Run(nullptr);
    std::string sFrames;
    for (int i = 0; i < 200; ++i)
    {
        sFrames += MediaFrame(i, 1000 + 40 * i, std::string(160, static_cast<char>('a' + i % 26)));
    }
    // Small pieces, so that the stop meets frames half read.
    std::thread sender([&] { pair.GetPeer().Send(sFrames, 700); });
    EXPECT_TRUE(owner.WaitFor(CmReport::MEDIA, 20));
    reader.RequestStop();
    owner.bStopped = true;
    sender.join();
    EXPECT_TRUE(reader.Join());
    EXPECT_EQ(0, owner.nLate.load());
}
