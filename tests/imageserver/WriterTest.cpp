#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ClientTestSupport.h"
#include "imageserver/CameraWriter.h"

namespace
{

// Request texts that the peer can tell apart; the writer sends any text
// unchanged.
std::string Text(const char* pszMethod, int nId)
{
    return std::string("<methodcall><requestid>") + std::to_string(nId) + "</requestid><methodname>" + pszMethod +
           "</methodname></methodcall>\r\n\r\n";
}

class WriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.Open());
        pWriter = new CmCameraWriter(pair.GetConnection());
    }
    void TearDown() override
    {
        if (pWriter != nullptr)
        {
            pWriter->Finish();
            delete pWriter;
        }
    }

    CmLoopbackPair pair;
    CmCameraWriter* pWriter = nullptr;
};

}  // namespace

// The connect request holds back what follows until its answer; a goto then
// holds back a live request until a frame with the goto's id arrives.
TEST_F(WriterTest, WaitingRequestsHoldBackLaterOnesUntilTheirIdArrives)
{
    pWriter->Start();
    ASSERT_TRUE(pWriter->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    pair.GetPeer().Take();

    // Nothing wakes the writer while the connect request waits.
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 1), true, 1));
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 2), false, 2));
    EXPECT_EQ(2, pWriter->GetQueuedCount());
    pWriter->OnResponseReceived(5);  // not the id it waits for
    EXPECT_EQ(2, pWriter->GetQueuedCount());

    pWriter->OnResponseReceived(0);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 1)));
    EXPECT_EQ(Text("goto", 1), pair.GetPeer().Take());
    EXPECT_EQ(1, pWriter->GetQueuedCount());

    pWriter->OnResponseReceived(1);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("live", 2)));
    EXPECT_EQ(Text("live", 2), pair.GetPeer().Take());
    EXPECT_EQ(0, pWriter->GetQueuedCount());

    // After a live request (no answer expected) the next one goes at once.
    ASSERT_TRUE(pWriter->Enqueue(Text("stop", 3), true, 3));
    EXPECT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
}

// The gotos of playback's window go out together; nothing overtakes the
// connect, and a stop waits until every goto ahead of it has been answered
// (an answer also settles the gotos sent before it), then holds back the
// goto behind it until its own answer.
TEST_F(WriterTest, PipelinedGotosShareTheWireButHoldBackOtherRequests)
{
    pWriter->Start();
    ASSERT_TRUE(pWriter->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    pair.GetPeer().Take();
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 1), true, 1, true));
    EXPECT_EQ(1, pWriter->GetQueuedCount());
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 2), true, 2, true));
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 3), true, 3, true));
    EXPECT_EQ(3, pWriter->GetQueuedCount());

    pWriter->OnResponseReceived(0);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 3)));
    EXPECT_EQ(Text("goto", 1) + Text("goto", 2) + Text("goto", 3), pair.GetPeer().Take());
    EXPECT_EQ(3, pWriter->GetPipelinedInFlight());

    ASSERT_TRUE(pWriter->Enqueue(Text("stop", 4), true, 4));
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 5), true, 5, true));
    EXPECT_EQ(2, pWriter->GetQueuedCount());
    pWriter->OnResponseReceived(2);
    EXPECT_EQ(1, pWriter->GetPipelinedInFlight());
    EXPECT_EQ(2, pWriter->GetQueuedCount());

    pWriter->OnResponseReceived(3);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 4)));
    EXPECT_EQ(Text("stop", 4), pair.GetPeer().Take());
    EXPECT_EQ(1, pWriter->GetQueuedCount());
    pWriter->OnResponseReceived(4);
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 5)));
    EXPECT_EQ(Text("goto", 5), pair.GetPeer().Take());
}

// Requests queued behind one that needs no answer, and before the start,
// are all sent.
TEST_F(WriterTest, RequestsBehindOneWithoutAnswerAreNotStranded)
{
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 1), false, 1));
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 2), false, 2));
    ASSERT_TRUE(pWriter->Enqueue(Text("stop", 3), true, 3));
    pWriter->Start();
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
    EXPECT_EQ(Text("live", 1) + Text("live", 2) + Text("stop", 3), pair.GetPeer().Take());
}

TEST_F(WriterTest, EleventhWaitingRequestIsRefused)
{
    pWriter->Start();
    ASSERT_TRUE(pWriter->Enqueue(Text("connect", 0), true, 0));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("connect", 0)));
    for (int nId = 1; nId <= 10; ++nId)
    {
        EXPECT_TRUE(pWriter->Enqueue(Text("goto", nId), true, nId)) << nId;
    }
    EXPECT_FALSE(pWriter->Enqueue(Text("goto", 11), true, 11));
    EXPECT_EQ(10, pWriter->GetQueuedCount());
}

TEST_F(WriterTest, FinishEndsAnIdleWriter)
{
    pWriter->Start();
    EXPECT_TRUE(pWriter->IsStarted());
    pWriter->Finish();
    EXPECT_FALSE(pWriter->IsStarted());
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 1), false, 1));
    EXPECT_FALSE(pair.GetPeer().ReceiveUntil(Text("live", 1), 200)) << "a finished writer wrote";
}

// Finish lets the requests queued before it leave, also those held back by
// a request whose answer never comes, and still returns (it waits for the
// last answer only briefly).
TEST_F(WriterTest, FinishSendsWhatIsQueuedAndEndsWithoutTheAnswer)
{
    pWriter->Start();
    ASSERT_TRUE(pWriter->Enqueue(Text("goto", 1), true, 1));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("goto", 1)));
    pair.GetPeer().Take();
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 2), false, 2));
    ASSERT_TRUE(pWriter->Enqueue(Text("stop", 3), true, 3));
    EXPECT_EQ(2, pWriter->GetQueuedCount());

    const auto before = std::chrono::steady_clock::now();
    pWriter->Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5)) << "Finish waited for the answer";
    EXPECT_FALSE(pWriter->IsStarted());
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("stop", 3)));
    EXPECT_EQ(Text("live", 2) + Text("stop", 3), pair.GetPeer().Take());
    EXPECT_EQ(0, pWriter->GetQueuedCount());
}

// Every connection's writes share one thread, so a write never waits for a
// socket that has no room: what a server that does not read leaves unsent is
// written later, whole and in order, and another connection's request goes
// meanwhile.
TEST_F(WriterTest, AServerThatDoesNotReadHoldsNoOtherConnectionsRequest)
{
    CmLoopbackPair other;
    ASSERT_TRUE(other.Open());
    CmCameraWriter otherWriter(other.GetConnection());
    pWriter->Start();
    otherWriter.Start();
    // Far more than the two ends' socket buffers hold.
    const std::string sHuge(16 << 20, 'x');
    ASSERT_TRUE(pWriter->Enqueue(sHuge + Text("live", 1), false, 1));
    ASSERT_TRUE(pWriter->Enqueue(Text("live", 2), false, 2));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil("x")) << "the huge request was not begun";

    ASSERT_TRUE(otherWriter.Enqueue(Text("live", 7), false, 7));
    EXPECT_TRUE(other.GetPeer().ReceiveUntil(Text("live", 7))) << "a full socket held another connection's request";
    EXPECT_EQ(1, pWriter->GetQueuedCount());

    const size_t nBegun = pair.GetPeer().Take().size();
    EXPECT_EQ(sHuge.size() - nBegun, pair.GetPeer().Discard(sHuge.size() - nBegun));
    ASSERT_TRUE(pair.GetPeer().ReceiveUntil(Text("live", 2)));
    EXPECT_EQ(Text("live", 1) + Text("live", 2), pair.GetPeer().Take());
    otherWriter.Finish();
}
