#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "foundation/Event.h"
#include "foundation/SharedWorker.h"
#include "foundation/Socket.h"
#include "foundation/ThreadMutex.h"
#include "imageserver/RequestQueue.h"

// Writes queued request texts to the image server, one at a time, in turns
// of the process's writing thread, which every connection shares. A request
// sent with bWaitForResponse holds back every later one until a response or
// media frame carrying its request id is reported through OnResponseReceived.
// Pipelined requests (the gotos of playback's window) do not hold back each
// other, but every other request waits until each pipelined one sent before
// it has been answered; the server answers in order, so the answer to one of
// them also settles every one sent before it.
//
// The socket is written without blocking: what it has no room for is
// written in a later turn, RETRY_MS on, so that a server that does not read
// holds no other connection's requests.
//
// Finish lets the requests queued before it leave, in order and without
// holding each other back, and waits for the answer to the last one that
// needs one: all within STOP_DRAIN_MS, then the writer's turns end (a "stop"
// queued just before a disconnect reaches the server). Its answer comes
// through the reader, so the owner stops that one after this.
//
// Locks: csCurrent before the queue's own lock; csState alone. Enqueue and
// OnResponseReceived run on other threads (the connection object's, and the
// reactor thread that runs the reader).
class CmCameraWriter : private NmSharedWorker::ImWorkerClient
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
    enum
    {
        RETRY_MS = 5
    };

    explicit CmCameraWriter(NmSocket::CmStreamSocketConnection* pConnection);
    // Finishes.
    ~CmCameraWriter() override;

    // Puts the socket in non-blocking mode, which its reader takes as it is
    // (it reads only what has come), and starts the turns: call it before
    // the reader starts. Raises NmError::CmSystemError when the writing
    // thread cannot be started.
    void Start();
    // False when the queue is full: the request is dropped.
    bool Enqueue(const std::string& sText, bool bWaitForResponse, int32_t nRequestId, bool bPipelined = false);
    // A response or media frame with this request id has arrived.
    void OnResponseReceived(int32_t nRequestId);
    // For the reader's prefetch: the mark that OnResponseReceived reads first.
    const void* AnswerMark() const { return &bAnswerAwaited; }
    // See above; returns within STOP_DRAIN_MS and a turn. Calling it again
    // does nothing; a writer that was never started only stops.
    void Finish();
    // Whether the turns run (between Start and Finish).
    bool IsStarted();

    // The number of requests still waiting to be sent.
    int32_t GetQueuedCount();
    // Whether the request taken last still waits for its answer, and since
    // when (it was taken to be written).
    bool GetAwaitedSince(std::chrono::steady_clock::time_point& since);
    // The number of pipelined requests sent and not answered yet.
    int32_t GetPipelinedInFlight();

private:
    int64_t OnTurn() override;
    bool IsStopRequested();
    // Takes the next request into current unless current still waits for its
    // response or is not written out yet; false when there is nothing to
    // send.
    bool TakeNext();
    // Writes what the socket takes of current; true when it is all written,
    // or when writing has failed (the reader meets the broken connection and
    // reports it; nothing more is written).
    bool WriteCurrent();
    // After a stop: sends what is still queued, and waits for the last answer,
    // until STOP_DRAIN_MS after the stop request; when the next turn is due,
    // or -1 once done.
    int64_t DrainTurn();
    void SetFinished();
    // Under csCurrent, after current or pipelinedInFlight changed.
    void NoteAwaited();
    std::chrono::steady_clock::time_point GetStopDeadline();

    NmThread::CmCriticalSection csState;  // guards bStopRequested and tStopDeadline
    bool bStopRequested;
    std::chrono::steady_clock::time_point tStopDeadline;
    NmSocket::CmStreamSocketConnection* pConnection;
    CmRequestQueue* pQueue;
    NmThread::CmCriticalSection csCurrent;  // guards the members down to pipelinedSentAt
    CmPendingRequest current;
    size_t nCurrentWritten;  // of current's text; all of it once written
    std::chrono::steady_clock::time_point tCurrentTaken;
    std::deque<int32_t> pipelinedInFlight;  // request ids, in the order sent
    // When each of pipelinedInFlight was taken to be written.
    std::deque<std::chrono::steady_clock::time_point> pipelinedSentAt;
    // Whether current waits for its answer or a pipelined request is in
    // flight: written under csCurrent whenever either changes, read without
    // it by OnResponseReceived.
    std::atomic<bool> bAnswerAwaited{false};
    // The turns' own: writing has failed; a stop's last request waits for
    // its answer.
    bool bFailed;
    bool bAwaitLast;
    NmThread::CmEvent hFinished;  // manual-reset: the stop's work is done
    NmSharedWorker::CmWorkerRegistration turns;
};
