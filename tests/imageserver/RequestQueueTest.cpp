/*
 * Checks how CmRequestQueue behaves when full, in which order it returns requests, and that
 * clearing frees its room. Each case pushes numbered requests, compares every push result, then
 * pops the queue until it is empty, so both the survivors and their order are verified.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageserver/RequestQueue.h"

namespace
{

// Text and id carry the same number, so a mismatch between them after Pop is visible.
CmPendingRequest Request(int nId)
{
    CmPendingRequest request;
    request.sText = "request " + std::to_string(nId);
    request.nRequestId = nId;
    return request;
}

struct QueueCase
{
    const char* pszName;
    int nCapacity;
    bool bDropOldest;
    int nPushes;                 // requests 1..nPushes, in order
    std::vector<bool> accepted;  // the result of each push
    std::vector<int> left;       // the ids in the queue afterwards, front first
};

}  // namespace

TEST(RequestQueueTest, PushHonoursCapacityAndFullPolicy)
{
    // In the dropping case with capacity 2, pushing 3 evicts 1 and pushing 4 evicts 2, leaving 3
    // and 4; those pushes still report true.
    const QueueCase cases[] = {
        {"refusing queue of ten refuses the eleventh",
         10,
         false,
         11,
         {true, true, true, true, true, true, true, true, true, true, false},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"capacity 0 holds one", 0, false, 2, {true, false}, {1}},
        {"negative capacity holds one", -3, false, 2, {true, false}, {1}},
        {"dropping queue keeps the newest", 2, true, 4, {true, true, true, true}, {3, 4}},
    };
    for (const QueueCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        CmRequestQueue queue(c.nCapacity, c.bDropOldest);
        for (int i = 1; i <= c.nPushes; ++i)
        {
            EXPECT_EQ(c.accepted[static_cast<size_t>(i - 1)], queue.Push(Request(i))) << "push " << i;
        }
        EXPECT_EQ(static_cast<int>(c.left.size()), queue.GetCount());
        for (int nId : c.left)
        {
            CmPendingRequest front;
            ASSERT_TRUE(queue.Pop(front));
            EXPECT_EQ(nId, front.nRequestId);
            EXPECT_EQ("request " + std::to_string(nId), front.sText);
        }
        CmPendingRequest none;
        EXPECT_FALSE(queue.Pop(none));
        EXPECT_TRUE(queue.IsEmpty());
    }
}

TEST(RequestQueueTest, ClearEmptiesAndTheQueueAcceptsAgain)
{
    CmRequestQueue queue(1, false);
    ASSERT_TRUE(queue.Push(Request(1)));
    // The refusal proves the queue is full, so the later successful push must be due to Clear.
    ASSERT_FALSE(queue.Push(Request(2)));
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.Push(Request(3)));
}
