#include <gtest/gtest.h>

#include <string>

#include "ClientTestSupport.h"
#include "imageserver/CameraWriteThread.h"

namespace
{

// Request texts that the peer can tell apart; the write thread sends any
// text unchanged.
std::string Text(const char* pszMethod, int nId)
{
    return std::string("<methodcall><requestid>") + std::to_string(nId) + "</requestid><methodname>" + pszMethod +
           "</methodname></methodcall>\r\n\r\n";
}

class WriteThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.Open());
        pThread = new CmCameraWriteThread(pair.GetConnection());
    }
    void TearDown() override
    {
        if (pThread != nullptr)
        {
            pThread->RequestStop();
            EXPECT_TRUE(pThread->Join());
            delete pThread;
        }
    }

    CmLoopbackPair pair;
    CmCameraWriteThread* pThread = nullptr;
};

}  // namespace

// The connect request holds back what follows until its answer; a goto then
// holds back a live request until a frame with the goto's id arrives.
TEST_F(WriteThreadTest, WaitingRequestsHoldBackLaterOnesUntilTheirIdArrives)
{
    pThread->Run(nullptr);
    ASSERT_TRUE(pThread->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    pair.GetPeer().Take();

    // Nothing wakes the thread while the connect request waits.
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 1), true, 1));
    ASSERT_TRUE(pThread->Enqueue(Text("live", 2), false, 2));
    EXPECT_EQ(2, pThread->GetQueuedCount());
    pThread->OnResponseReceived(5);  // not the id it waits for
    EXPECT_EQ(2, pThread->GetQueuedCount());

    pThread->OnResponseReceived(0);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 1)));
    EXPECT_EQ(Text("goto", 1), pair.GetPeer().Take());
    EXPECT_EQ(1, pThread->GetQueuedCount());

    pThread->OnResponseReceived(1);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("live", 2)));
    EXPECT_EQ(Text("live", 2), pair.GetPeer().Take());
    EXPECT_EQ(0, pThread->GetQueuedCount());

    // After a live request (no answer expected) the next one goes at once.
    ASSERT_TRUE(pThread->Enqueue(Text("stop", 3), true, 3));
    EXPECT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
}

// The gotos of playback's window go out together; nothing overtakes the
// connect, and a stop waits until every goto ahead of it has been answered
// (an answer also settles the gotos sent before it), then holds back the
// goto behind it until its own answer.
TEST_F(WriteThreadTest, PipelinedGotosShareTheWireButHoldBackOtherRequests)
{
    pThread->Run(nullptr);
    ASSERT_TRUE(pThread->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    pair.GetPeer().Take();
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 1), true, 1, true));
    EXPECT_EQ(1, pThread->GetQueuedCount());
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 2), true, 2, true));
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 3), true, 3, true));
    EXPECT_EQ(3, pThread->GetQueuedCount());

    pThread->OnResponseReceived(0);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 3)));
    EXPECT_EQ(Text("goto", 1) + Text("goto", 2) + Text("goto", 3), pair.GetPeer().Take());
    EXPECT_EQ(3, pThread->GetPipelinedInFlight());

    ASSERT_TRUE(pThread->Enqueue(Text("stop", 4), true, 4));
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 5), true, 5, true));
    EXPECT_EQ(2, pThread->GetQueuedCount());
    pThread->OnResponseReceived(2);
    EXPECT_EQ(1, pThread->GetPipelinedInFlight());
    EXPECT_EQ(2, pThread->GetQueuedCount());

    pThread->OnResponseReceived(3);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 4)));
    EXPECT_EQ(Text("stop", 4), pair.GetPeer().Take());
    EXPECT_EQ(1, pThread->GetQueuedCount());
    pThread->OnResponseReceived(4);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 5)));
    EXPECT_EQ(Text("goto", 5), pair.GetPeer().Take());
}

// Requests queued behind one that needs no answer are all sent, although
// their Enqueue calls woke the thread only once.
TEST_F(WriteThreadTest, RequestsBehindOneWithoutAnswerAreNotStranded)
{
    ASSERT_TRUE(pThread->Enqueue(Text("live", 1), false, 1));
    ASSERT_TRUE(pThread->Enqueue(Text("live", 2), false, 2));
    ASSERT_TRUE(pThread->Enqueue(Text("stop", 3), true, 3));
    pThread->Run(nullptr);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
    EXPECT_EQ(Text("live", 1) + Text("live", 2) + Text("stop", 3), pair.GetPeer().Take());
}

TEST_F(WriteThreadTest, EleventhWaitingRequestIsRefused)
{
    pThread->Run(nullptr);
    ASSERT_TRUE(pThread->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    for (int nId = 1; nId <= 10; ++nId)
    {
        EXPECT_TRUE(pThread->Enqueue(Text("goto", nId), true, nId)) << nId;
    }
    EXPECT_FALSE(pThread->Enqueue(Text("goto", 11), true, 11));
    EXPECT_EQ(10, pThread->GetQueuedCount());
}

TEST_F(WriteThreadTest, StopEndsAnIdleThread)
{
    pThread->Run(nullptr);
    pThread->RequestStop();
    EXPECT_TRUE(pThread->Join());
    EXPECT_FALSE(pThread->IsRunning());
}

// A stop lets the requests queued before it leave, also those held back by a
// request whose answer never comes, and the thread still ends (it waits for
// the last answer only briefly).
TEST_F(WriteThreadTest, StopSendsWhatIsQueuedAndEndsWithoutTheAnswer)
{
    pThread->Run(nullptr);
    ASSERT_TRUE(pThread->Enqueue(Text("goto", 1), true, 1));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 1)));
    pair.GetPeer().Take();
    ASSERT_TRUE(pThread->Enqueue(Text("live", 2), false, 2));
    ASSERT_TRUE(pThread->Enqueue(Text("stop", 3), true, 3));
    EXPECT_EQ(2, pThread->GetQueuedCount());

    pThread->RequestStop();
    EXPECT_TRUE(pThread->Join());
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
    EXPECT_EQ(Text("live", 2) + Text("stop", 3), pair.GetPeer().Take());
    EXPECT_EQ(0, pThread->GetQueuedCount());
}
