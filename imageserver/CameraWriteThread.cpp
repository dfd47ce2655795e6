#include "imageserver/CameraWriteThread.h"

using NmThread::CmAutoLock;

CmCameraWriteThread::CmCameraWriteThread(NmSocket::CmStreamSocketConnection* pConnection)
    : bStopRequested(false),
      pConnection(pConnection),
      pQueue(new CmRequestQueue(QUEUE_CAPACITY, false)),
      hSendEvent(false, false) {}

CmCameraWriteThread::~CmCameraWriteThread() {
  // The thread body uses the queue and the event, so it must be over first.
  RequestStop();
  try {
    Join();
  } catch (const NmError::CmError&) {
  }
  pQueue->Clear();
  delete pQueue;
}

bool CmCameraWriteThread::Enqueue(const std::string& sText, bool bWaitForResponse,
                                  int32_t nRequestId) {
  CmPendingRequest request;
  request.sText = sText;
  request.nRequestId = nRequestId;
  request.bWaitForResponse = bWaitForResponse;
  if (!pQueue->Push(request)) {
    return false;
  }
  CmAutoLock lock(csCurrent);
  if (!current.bWaitForResponse) {
    hSendEvent.Set();
  }
  return true;
}

void CmCameraWriteThread::OnResponseReceived(int32_t nRequestId) {
  CmAutoLock lock(csCurrent);
  if (current.bWaitForResponse && current.nRequestId == nRequestId) {
    current.bWaitForResponse = false;
    if (!pQueue->IsEmpty()) {
      hSendEvent.Set();
    }
  }
}

void CmCameraWriteThread::RequestStop() {
  CmAutoLock lock(csState);
  bStopRequested = true;
  hSendEvent.Set();
}

int32_t CmCameraWriteThread::GetQueuedCount() { return pQueue->GetCount(); }

bool CmCameraWriteThread::IsStopRequested() {
  CmAutoLock lock(csState);
  return bStopRequested;
}

bool CmCameraWriteThread::TakeNext() {
  CmAutoLock lock(csCurrent);
  // A wake-up can be left over from an Enqueue that saw the previous request
  // before it was taken; it must not let a request overtake one that waits.
  if (current.bWaitForResponse) {
    return false;
  }
  return pQueue->Pop(current);
}

bool CmCameraWriteThread::ThreadFunction(void*) {
  for (;;) {
    if (IsStopRequested()) {
      return true;
    }
    hSendEvent.Wait(NmThread::CmEvent::INFINITE_WAIT);
    if (IsStopRequested()) {
      return true;
    }
    if (!TakeNext()) {
      continue;
    }
    WriteCurrent();
    // A request that needs no answer must not strand the ones queued behind
    // it until the next Enqueue: wake again while there is more to send.
    CmAutoLock lock(csCurrent);
    if (!current.bWaitForResponse && !pQueue->IsEmpty()) {
      hSendEvent.Set();
    }
  }
}

void CmCameraWriteThread::WriteCurrent() {
  // A copy, so that the lock is not held while the socket takes the bytes.
  std::string sText;
  {
    CmAutoLock lock(csCurrent);
    sText = current.sText;
  }
  const int nTotal = static_cast<int>(sText.size());
  int nSent = 0;
  try {
    while (nSent < nTotal) {
      if (IsStopRequested()) {
        return;
      }
      nSent += pConnection->Write(sText.data() + nSent, nTotal - nSent,
                                  NmCommon::ImStreamTypes::STREAM_MODE_DEFAULT);
    }
  } catch (const NmError::CmError&) {
    // The read thread meets the broken connection and reports it.
  }
}
