#include "imageserver/CameraReadThread.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "foundation/DateTime.h"
#include "imageserver/CommandResponseParser.h"
#include "imageserver/Responses.h"

using NmThread::CmAutoLock;

namespace {

// The earliest position j with j + nMarkerLength <= nLimit where the marker
// starts, or -1.
int FindMarker(const char* pBuffer, int nLimit, const char* pMarker, int nMarkerLength) {
  if (nLimit < nMarkerLength) {
    return -1;
  }
  const char* pEnd = pBuffer + nLimit;
  const char* pFound = std::search(pBuffer, pEnd, pMarker, pMarker + nMarkerLength);
  return pFound == pEnd ? -1 : static_cast<int>(pFound - pBuffer);
}

}  // namespace

CmCameraReadThread::CmCameraReadThread(NmSocket::CmStreamSocketConnection* pConnection,
                                       ImCameraThreadOwner* pOwner)
    : nTerminatorLength(4),
      nMediaMarkerLength(13),
      nMethodMarkerLength(16),
      nLiveMarkerLength(13),
      pOwner(pOwner),
      bStopRequested(false),
      pConnection(pConnection),
      nFill(0),
      pParser(nullptr) {
  std::memcpy(terminator, "\r\n\r\n", sizeof(terminator));
  std::memcpy(mediaMarker, "ImageResponse", sizeof(mediaMarker));
  std::memcpy(methodMarker, "<methodresponse>", sizeof(methodMarker));
  std::memcpy(liveMarker, "<livepackage>", sizeof(liveMarker));
}

CmCameraReadThread::~CmCameraReadThread() {
  // The thread body uses the buffer and the parser, so it must be over first.
  RequestStop();
  try {
    Join();
  } catch (const NmError::CmError&) {
  }
  delete pParser;
}

void CmCameraReadThread::RequestStop() {
  {
    CmAutoLock lock(csState);
    bStopRequested = true;
  }
  try {
    stopSignal.Set();
  } catch (const NmError::CmError&) {
    // Cannot happen with a valid signal; the flag still ends the thread at
    // its next wake.
  }
}

bool CmCameraReadThread::IsStopRequested() {
  CmAutoLock lock(csState);
  return bStopRequested;
}

int CmCameraReadThread::FindBlock(char* pBuffer, int nLength, int nNewBytes, int& nBlockLength,
                                  int& nRest) const {
  nBlockLength = 0;
  nRest = nLength;
  if (nLength < nTerminatorLength) {
    return BLOCK_INCOMPLETE;
  }
  // Only the new bytes, and the three before them, can complete a terminator:
  // everything earlier has been searched already.
  nNewBytes = std::min(std::max(nNewBytes, 0), nLength);
  const int nStart = std::max(0, nLength - nTerminatorLength - nNewBytes + 1);
  const int nTerminator = FindMarker(pBuffer + nStart, nLength - nStart, terminator,
                                     nTerminatorLength);
  if (nTerminator < 0) {
    return BLOCK_INCOMPLETE;
  }
  const int i = nStart + nTerminator;
  nRest = nLength - i - nTerminatorLength;

  // The first kind that has a marker before the terminator decides, wherever
  // the markers of the other kinds are.
  struct Marker {
    const char* pBytes;
    int nLength;
    int nKind;
  };
  const Marker markers[] = {
      {mediaMarker, nMediaMarkerLength, BLOCK_MEDIA},
      {methodMarker, nMethodMarkerLength, BLOCK_METHOD_RESPONSE},
      {liveMarker, nLiveMarkerLength, BLOCK_LIVE_PACKAGE},
  };
  for (const Marker& marker : markers) {
    const int j = FindMarker(pBuffer, i, marker.pBytes, marker.nLength);
    if (j >= 0) {
      if (j > 0) {
        std::memmove(pBuffer, pBuffer + j, static_cast<size_t>(nLength - j));
      }
      nBlockLength = i - j + nTerminatorLength;
      return marker.nKind;
    }
  }
  std::memmove(pBuffer, pBuffer + i + nTerminatorLength, static_cast<size_t>(nRest));
  return BLOCK_UNKNOWN;
}

bool CmCameraReadThread::ThreadFunction(void*) {
  nFill = 0;
  pParser = new CmCommandResponseParser;
  while (!IsStopRequested()) {
    int n = 0;
    try {
      bool bReadable = true;
      bool bWritable = false;
      bool bError = false;
      pConnection->WaitForActivityOrWake(bReadable, bWritable, bError, nullptr, stopSignal);
      if (!bReadable) {
        continue;
      }
      n = pConnection->Read(receiveBuffer + nFill, RECEIVE_BUFFER_SIZE - nFill,
                            NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
    } catch (const NmError::CmError&) {
      // Includes the server closing the connection.
      pOwner->OnConnectionBroken();
      break;
    }
    if (n <= 0) {
      continue;
    }
    nFill += n;

    while (n > 0 && !IsStopRequested()) {
      int nBlockLength = 0;
      int nRest = 0;
      const int nKind = FindBlock(receiveBuffer, nFill, n, nBlockLength, nRest);
      if (nKind == BLOCK_INCOMPLETE) {
        if (nFill == RECEIVE_BUFFER_SIZE) {
          // A block this long cannot be received; keep the newer half and
          // resynchronise on the next marker.
          Discard(RECEIVE_BUFFER_SIZE - RECEIVE_BUFFER_KEEP, RECEIVE_BUFFER_KEEP);
        }
        break;
      }
      if (nKind == BLOCK_UNKNOWN) {
        nFill = nRest;
      } else if (nKind == BLOCK_MEDIA) {
        CompleteMediaFrame(nBlockLength, nRest);
      } else {
        HandleTextBlock(nKind, nBlockLength, nRest);
      }
      // Whatever is left has not been looked at yet.
      n = nFill;
    }
  }
  delete pParser;
  pParser = nullptr;
  return true;
}

void CmCameraReadThread::HandleTextBlock(int nKind, int nBlockLength, int nRest) {
  if (nKind == BLOCK_METHOD_RESPONSE) {
    CmResponseBase* pResponse = pParser->ParseMethodResponse(receiveBuffer, nBlockLength);
    if (pResponse != nullptr) {
      pOwner->OnResponse(pResponse);
    }
  } else {
    CmLiveStatusInfoResponse* pResponse = pParser->ParseLiveStatus(receiveBuffer, nBlockLength);
    if (pResponse != nullptr) {
      pOwner->OnLiveStatus(pResponse);
    }
  }
  Discard(nBlockLength, nRest);
}

void CmCameraReadThread::CompleteMediaFrame(int nBlockLength, int nRest) {
  // The parser refuses a header without request id or content length, and
  // one whose content length is negative or implausibly large, before it
  // allocates anything.
  CmMediaResponse* pMedia = pParser->ParseMediaHeader(receiveBuffer, nBlockLength, TRAILER_LENGTH);
  const int nTotal = pMedia != nullptr ? pMedia->nContentLength + TRAILER_LENGTH : 0;
  if (pMedia == nullptr || pMedia->nContentLength < 0 || pMedia->pData == nullptr ||
      pMedia->nDataSize < static_cast<size_t>(nTotal)) {
    // Nothing beyond the header is consumed: what follows it is scanned as
    // ordinary stream bytes.
    delete pMedia;
    Discard(nBlockLength, nRest);
    return;
  }

  // The part of the payload that came with the header.
  const int nTaken = std::min(nTotal, nRest);
  std::memcpy(pMedia->pData, receiveBuffer + nBlockLength, static_cast<size_t>(nTaken));
  int nReceived = nTaken;
  const bool bComplete = ReadPayload(pMedia->pData, pMedia->nContentLength, nReceived);
  const int nLeft = nRest - nTaken;  // buffered bytes after what the frame took
  if (bComplete) {
    pOwner->OnMedia(pMedia);
    Discard(nBlockLength + nTaken, nLeft);
    return;
  }

  // The frame is lost, but not what came after its header: put the payload
  // bytes read so far back in front of the buffered rest, in stream order.
  // Only when the whole buffered rest went into the payload (nLeft is 0) can
  // more have been read than the buffer holds; the newest bytes are kept then.
  const int nKeep = std::min(nReceived, RECEIVE_BUFFER_SIZE - nLeft);
  std::memmove(receiveBuffer + nKeep, receiveBuffer + nBlockLength + nTaken,
               static_cast<size_t>(nLeft));
  std::memcpy(receiveBuffer, pMedia->pData + (nReceived - nKeep), static_cast<size_t>(nKeep));
  nFill = nKeep + nLeft;
  delete pMedia;
}

bool CmCameraReadThread::ReadPayload(unsigned char* pData, int nContentLength, int& nReceived) {
  const int nTotal = nContentLength + TRAILER_LENGTH;
  CmDateTime tStart;
  tStart.SetToNow();
  while (nReceived < nTotal) {
    if (IsStopRequested()) {
      return false;
    }
    CmDateTime tNow;
    tNow.SetToNow();
    // After the clock has been set back the difference is negative and does
    // not count as elapsed.
    const int64_t llElapsedMs = std::max<int64_t>((tNow - tStart).GetTotalMilliseconds(), 0);
    if (llElapsedMs >= PAYLOAD_TIMEOUT_MS) {
      return false;
    }
    try {
      bool bReadable = true;
      bool bWritable = false;
      bool bError = false;
      const CmTimeSpan tsLeft(0, 0, 0, 0, PAYLOAD_TIMEOUT_MS - llElapsedMs);
      pConnection->WaitForActivityOrWake(bReadable, bWritable, bError, &tsLeft, stopSignal);
      if (bReadable) {
        nReceived += pConnection->Read(reinterpret_cast<char*>(pData) + nReceived,
                                       nTotal - nReceived,
                                       NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
      }
    } catch (const NmError::CmError&) {
      // The main loop meets the broken connection and reports it.
      return false;
    }
  }
  return std::memcmp(pData + nContentLength, terminator, TRAILER_LENGTH) == 0;
}

void CmCameraReadThread::Discard(int nFrom, int nCount) {
  if (nCount > 0 && nFrom > 0) {
    std::memmove(receiveBuffer, receiveBuffer + nFrom, static_cast<size_t>(nCount));
  }
  nFill = nCount > 0 ? nCount : 0;
}
