#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "foundation/ThreadMutex.h"

// One request waiting to be written to the image server, copied by value.
struct CmPendingRequest
{
    std::string sText;  // the complete request text, terminator included
    int32_t nRequestId = 0;
    bool bWaitForResponse = false;  // hold back later requests until this one is answered
    // A playback "goto" that may be in flight together with other such
    // gotos; it holds back every other kind of request until it is answered.
    bool bPipelined = false;
};

// A bounded first-in first-out queue of requests, safe to use from several
// threads. When full, it either drops its oldest item to make room or refuses
// the new one.
class CmRequestQueue
{
public:
    // A capacity below 1 becomes 1.
    CmRequestQueue(int32_t nCapacity, bool bDropOldestWhenFull);

    CmRequestQueue(const CmRequestQueue&) = delete;
    CmRequestQueue& operator=(const CmRequestQueue&) = delete;

    // False when the queue is full and refuses; the request is then not queued.
    bool Push(const CmPendingRequest& request);
    // Takes the front item; false when the queue is empty.
    bool Pop(CmPendingRequest& request);
    // Copies the front item without taking it; false when the queue is empty.
    bool Front(CmPendingRequest& request);
    bool IsEmpty();
    int32_t GetCount();
    int32_t GetCapacity() const { return nCapacity; }
    void Clear();

private:
    std::deque<CmPendingRequest> items;
    int32_t nCapacity;
    bool bDropOldestWhenFull;
    NmThread::CmCriticalSection csQueue;
};
