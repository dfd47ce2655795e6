#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Event.h"
#include "foundation/Reactor.h"
#include "foundation/Socket.h"
#include "foundation/ThreadMutex.h"
#include "imageserver/CameraThreadOwner.h"

class CmCommandResponseParser;
class CmMediaResponse;

// Reads what the image server sends, cuts the byte stream into blocks (method
// responses, media frame headers, live packages, each ending in CR LF CR LF),
// reads each media frame's payload straight into its record, has every block
// parsed and hands the records to the owner.
//
// It has no thread of its own: the process's reactor calls it when the
// socket is readable, and every report to the owner is made on the reactor
// thread. Each call makes one read and handles every block it completes; a
// payload that has not arrived whole yet is kept, with what came of it, and
// a reactor deadline gives it up should the rest not be in time.
//
// The receive buffer, its fill count, the pending payload and the parser
// belong to the reactor's calls. csState guards the stop flag and the end of
// the reading, and decides who ends it: either a stop removes the
// registration, which waits for a call that is running, or the reactor
// thread removes it for a broken connection, and a stop then waits for that
// report to end instead. The reactor's calls look at the stop flag without
// the lock, only to end early: the decisions are taken under it. The owner
// must not destroy the reader from within one of its reports.
class CmCameraReadThread : public NmReactor::ImReactorClient
{
public:
    // What FindBlock found at the start of the buffer.
    enum
    {
        BLOCK_INCOMPLETE = 0,  // no terminator yet
        BLOCK_UNKNOWN = 1,     // a terminated block without marker, already removed
        BLOCK_METHOD_RESPONSE = 2,
        BLOCK_MEDIA = 3,  // a media frame header; its payload follows
        BLOCK_LIVE_PACKAGE = 4
    };

    enum
    {
        RECEIVE_BUFFER_SIZE = 30000,
        // On overflow without a terminator the newest half stays.
        RECEIVE_BUFFER_KEEP = 15000,
        // A payload must be complete this long after its reading starts.
        PAYLOAD_TIMEOUT_MS = 10000,
        // The most of a payload read in one turn of the reactor, so that a
        // long frame does not hold the other connections while it is copied.
        PAYLOAD_READ_SLICE = 256 * 1024,
        TRAILER_LENGTH = 4
    };

    CmCameraReadThread(NmSocket::CmStreamSocketConnection* pConnection, ImCameraThreadOwner* pOwner);
    ~CmCameraReadThread() override;

    CmCameraReadThread(const CmCameraReadThread&) = delete;
    CmCameraReadThread& operator=(const CmCameraReadThread&) = delete;

    // Starts reading: registers the connection's socket with the reactor.
    // Raises NmError::CmSystemError when the reactor cannot take it, and
    // NmError::CmIntegrityError when the reading has started already.
    void Run(void* pArgument);
    // Ends the reading. When it returns no report is being made or is to come,
    // except when it is called from within a report: that one goes on to its
    // end after this returns.
    void RequestStop();
    // Waits until the reading has ended, by a stop or by the broken connection
    // once it has been reported. True. Returns at once when the reading never
    // started, and on the reactor thread, where waiting could never end.
    bool Join();

    // Looks for the first complete block in the nLength bytes at pBuffer, of
    // which the last nNewBytes are new (the terminator search starts three
    // bytes before them). Bytes in front of a block's marker are discarded, so
    // a block found starts at pBuffer; a block without marker is removed.
    // nBlockLength is the block's length, terminator included (0 for
    // BLOCK_UNKNOWN), and nRest the count of bytes after it.
    int FindBlock(char* pBuffer, int nLength, int nNewBytes, int& nBlockLength, int& nRest) const;

    // The socket is readable (or closed, or failed): one read, which does not
    // block, and every record it completes. A failed read ends the reading and
    // is reported, once.
    void OnReadable() override;
    // The pending payload's time is up: its frame is given up.
    void OnDeadline() override;
    bool Prefetch(int nStage) override;

private:
    bool IsStopRequested();
    // Returns once Run has set pRegistration: the reactor's first call can
    // come as soon as the socket is watched, before Run has stored it.
    void AwaitRun();
    // One read and what it completes; raises what the owner or the parser
    // raise.
    void ReadStep();
    // Handles the blocks in the buffer, of which the last nNewBytes are new,
    // until none is complete or a payload is pending.
    void HandleBuffer(int nNewBytes);
    // Consumes the nBlockLength bytes of a method response or live package at
    // the start of the buffer, with nRest bytes after it.
    void HandleTextBlock(int nKind, int nBlockLength, int nRest);
    // The media header of nBlockLength bytes at the start of the buffer, with
    // nRest bytes after it: hands the frame on when its payload is buffered
    // already, makes it the pending payload when it is not, or puts back what
    // is buffered so that scanning resumes right after the header.
    void CompleteMediaFrame(int nBlockLength, int nRest);
    // The pending payload has arrived to its last byte: hands the frame on if
    // its trailer is right, gives it up otherwise.
    void FinishPayload();
    // Gives the pending frame up: the payload bytes come back to the buffer,
    // the newest ones if they do not fit, to be scanned as stream bytes.
    void AbandonPayload();
    // The connection failed or the peer closed it: what is pending is given up
    // and scanned, then the reading ends and the owner hears of it.
    void EndReading();
    // A step raised (out of memory, or from the owner): nothing can be trusted
    // to be whole, so the reading ends as for a broken connection.
    void EndReadingAfterFailure();
    // Removes the registration and reports the broken connection, unless a
    // stop came first.
    void ReportBroken();
    // Moves the nCount bytes at nFrom to the start of the buffer.
    void Discard(int nFrom, int nCount);

    int32_t nTerminatorLength;
    int32_t nMediaMarkerLength;
    int32_t nMethodMarkerLength;
    int32_t nLiveMarkerLength;
    char terminator[4];
    char mediaMarker[13];
    char methodMarker[16];
    char liveMarker[13];
    ImCameraThreadOwner* pOwner;
    // Set once Run has stored pRegistration, under csState.
    std::atomic<bool> bRunning;
    // Set under csState; read without it by every call of the reactor (once
    // a block), which needs to see a stop only as soon as it can: the stop's
    // removal of the registration is what waits for the running call.
    std::atomic<bool> bStopRequested;
    bool bEnded;  // the connection broke; the reactor thread removed the registration
    NmSocket::CmStreamSocketConnection* pConnection;
    NmReactor::CmReactorRegistration* pRegistration;  // from Run on
    int32_t nFill;
    CmCommandResponseParser* pParser;
    // The frame whose payload is being read (null when none), the bytes of its
    // payload and trailer received so far, of nPendingTotal, and the time on
    // the reactor's clock by which the rest must be in. While a payload is
    // pending the receive buffer is empty: reads go into the frame.
    CmMediaResponse* pPending;
    int32_t nPendingReceived;
    int32_t nPendingTotal;
    int64_t llPendingDeadlineMs;
    // Last, behind what every packet reads: a hundred readers' state is not
    // in the cache when their next packets come, and the fields above then
    // share a few lines instead of lying on both sides of the buffer.
    NmThread::CmCriticalSection csState;  // guards bEnded, and writes to bStopRequested
    NmThread::CmEvent evEnded;            // manual-reset: set when the reading has ended
    char receiveBuffer[RECEIVE_BUFFER_SIZE];
};
