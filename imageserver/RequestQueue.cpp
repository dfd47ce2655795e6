/*
 * Keeps pending requests in arrival order behind one lock. Each call is atomic by itself, but
 * Front followed by Pop is not: another thread may change the front in between.
 */
#include "imageserver/RequestQueue.h"

using NmThread::CmAutoLock;

// With a capacity of at least 1 a full queue always has an item for Push to drop.
CmRequestQueue::CmRequestQueue(int32_t nCapacity, bool bDropOldestWhenFull)
    : nCapacity(nCapacity < 1 ? 1 : nCapacity),
      bDropOldestWhenFull(bDropOldestWhenFull)
{
}

bool CmRequestQueue::Push(const CmPendingRequest& request)
{
    CmAutoLock lock(csQueue);
    if (static_cast<int32_t>(items.size()) >= nCapacity)
    {
        if (!bDropOldestWhenFull)
        {
            return false;
        }
        // Dropping still reports success: at capacity 2, pushing C onto A and B leaves B and C.
        items.pop_front();
    }
    items.push_back(request);
    return true;
}

bool CmRequestQueue::Pop(CmPendingRequest& request)
{
    CmAutoLock lock(csQueue);
    if (items.empty())
    {
        return false;
    }
    request = items.front();
    items.pop_front();
    return true;
}

bool CmRequestQueue::Front(CmPendingRequest& request)
{
    CmAutoLock lock(csQueue);
    if (items.empty())
    {
        return false;
    }
    request = items.front();
    return true;
}

bool CmRequestQueue::IsEmpty()
{
    CmAutoLock lock(csQueue);
    return items.empty();
}

int32_t CmRequestQueue::GetCount()
{
    CmAutoLock lock(csQueue);
    return static_cast<int32_t>(items.size());
}

void CmRequestQueue::Clear()
{
    CmAutoLock lock(csQueue);
    items.clear();
}
