#pragma once

#include <cstdint>

#include "foundation/Socket.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"
#include "foundation/TimeSpan.h"
#include "imageserver/CameraThreadOwner.h"

class CmCommandResponseParser;
class CmMediaResponse;

// Reads what the image server sends, cuts the byte stream into blocks (method
// responses, media frame headers, live packages, each ending in CR LF CR LF),
// reads each media frame's payload straight into its record, has every block
// parsed and hands the records to the owner.
//
// The receive buffer, its fill count and the parser belong to this thread;
// only the stop flag and the wake signal are shared. The thread sleeps until
// the socket has something or a stop is requested: the stop wakes the wait
// itself, so a stop is seen at once and an idle connection costs nothing.
class CmCameraReadThread : public NmThread::CmThread {
public:
  // What FindBlock found at the start of the buffer.
  enum {
    BLOCK_INCOMPLETE = 0,       // no terminator yet
    BLOCK_UNKNOWN = 1,          // a terminated block without marker, already removed
    BLOCK_METHOD_RESPONSE = 2,
    BLOCK_MEDIA = 3,            // a media frame header; its payload follows
    BLOCK_LIVE_PACKAGE = 4
  };

  enum {
    RECEIVE_BUFFER_SIZE = 30000,
    // On overflow without a terminator the newest half stays.
    RECEIVE_BUFFER_KEEP = 15000,
    // A payload must be complete this long after its reading starts.
    PAYLOAD_TIMEOUT_MS = 10000,
    TRAILER_LENGTH = 4
  };

  CmCameraReadThread(NmSocket::CmStreamSocketConnection* pConnection, ImCameraThreadOwner* pOwner);
  ~CmCameraReadThread() override;

  void RequestStop();

  // Looks for the first complete block in the nLength bytes at pBuffer, of
  // which the last nNewBytes are new (the terminator search starts three
  // bytes before them). Bytes in front of a block's marker are discarded, so
  // a block found starts at pBuffer; a block without marker is removed.
  // nBlockLength is the block's length, terminator included (0 for
  // BLOCK_UNKNOWN), and nRest the count of bytes after it.
  int FindBlock(char* pBuffer, int nLength, int nNewBytes, int& nBlockLength, int& nRest) const;

protected:
  bool ThreadFunction(void* pArgument) override;

private:
  bool IsStopRequested();
  // Consumes the nBlockLength bytes of a method response or live package at
  // the start of the buffer, with nRest bytes after it.
  void HandleTextBlock(int nKind, int nBlockLength, int nRest);
  // The media header of nBlockLength bytes at the start of the buffer, with
  // nRest bytes after it: reads the payload and hands the frame on, or puts
  // back what was read so that scanning resumes right after the header.
  void CompleteMediaFrame(int nBlockLength, int nRest);
  // Reads the payload until nReceived reaches nContentLength plus the
  // trailer; true when it arrived in time, whole, with its trailer.
  bool ReadPayload(unsigned char* pData, int nContentLength, int& nReceived);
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
  NmThread::CmCriticalSection csState;  // guards bStopRequested
  bool bStopRequested;
  NmSocket::CmStreamSocketConnection* pConnection;
  NmSocket::CmSocketWakeSignal stopSignal;  // set by RequestStop, never reset
  char receiveBuffer[RECEIVE_BUFFER_SIZE];
  int32_t nFill;
  CmCommandResponseParser* pParser;
};
