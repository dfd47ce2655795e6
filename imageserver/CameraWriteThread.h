#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "foundation/Event.h"
#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"
#include "imageserver/RequestQueue.h"

// Writes queued request texts to the image server, one at a time. A request
// sent with bWaitForResponse holds back every later one until a response or
// media frame carrying its request id is reported through OnResponseReceived.
// Pipelined requests (the gotos of playback's window) do not hold back each
// other, but every other request waits until each pipelined one sent before
// it has been answered; the server answers in order, so the answer to one of
// them also settles every one sent before it.
// After RequestStop the requests queued before it still leave, in order and
// without holding each other back, and the thread waits for the answer to
// the last one that needs one: all within STOP_DRAIN_MS, then it ends (a
// "stop" queued just before a disconnect reaches the server). Its answer
// comes through the reader, so the owner stops that one after this.
//
// Locks: csCurrent before the queue's own lock; csState alone. Enqueue and
// OnResponseReceived run on other threads (the connection object's, and the
// reactor thread that runs the reader).
class CmCameraWriteThread : public NmThread::CmThread
{
public:
    enum
    {
        QUEUE_CAPACITY = 10
    };
    enum
    {
        STOP_DRAIN_MS = 200
    };
    enum
    {
        MAX_PIPELINED_REMEMBERED = 64
    };

    explicit CmCameraWriteThread(NmSocket::CmStreamSocketConnection* pConnection);
    ~CmCameraWriteThread() override;

    // False when the queue is full: the request is dropped.
    bool Enqueue(const std::string& sText, bool bWaitForResponse, int32_t nRequestId, bool bPipelined = false);
    // A response or media frame with this request id has arrived.
    void OnResponseReceived(int32_t nRequestId);
    void RequestStop();

    // The number of requests still waiting to be sent.
    int32_t GetQueuedCount();
    // Whether the request taken last still waits for its answer, and since
    // when (it was taken to be written).
    bool GetAwaitedSince(std::chrono::steady_clock::time_point& since);
    // The number of pipelined requests sent and not answered yet.
    int32_t GetPipelinedInFlight();

protected:
    bool ThreadFunction(void* pArgument) override;

private:
    bool IsStopRequested();
    // Takes the next request into current unless current still waits for its
    // response; false when there is nothing to send.
    bool TakeNext();
    // False when the write was given up: the connection failed, or the stop's
    // time for the last requests ran out.
    bool WriteCurrent();
    // After a stop: sends what is still queued, and waits for the last answer,
    // until STOP_DRAIN_MS after the stop request.
    void SendRemaining();
    std::chrono::steady_clock::time_point GetStopDeadline();

    NmThread::CmCriticalSection csState;  // guards bStopRequested and tStopDeadline
    bool bStopRequested;
    std::chrono::steady_clock::time_point tStopDeadline;
    NmSocket::CmStreamSocketConnection* pConnection;
    CmRequestQueue* pQueue;
    NmThread::CmCriticalSection csCurrent;  // guards current and tCurrentTaken
    CmPendingRequest current;
    std::chrono::steady_clock::time_point tCurrentTaken;
    std::deque<int32_t> pipelinedInFlight;  // request ids, in the order sent; under csCurrent
    // When each of pipelinedInFlight was taken to be written; under csCurrent.
    std::deque<std::chrono::steady_clock::time_point> pipelinedSentAt;
    NmThread::CmEvent hSendEvent;  // auto-reset
};
