#pragma once

class CmResponseBase;
class CmMediaResponse;
class CmLiveStatusInfoResponse;

// What the connection threads report to the object that owns them (the
// connection object). Each call runs on the thread that makes it; a record
// passed by pointer belongs to the receiver from then on.
class ImCameraThreadOwner {
public:
  virtual ~ImCameraThreadOwner() {}

  // The connect thread's last act: its attempt has ended, with or without a
  // connection.
  virtual void OnConnectThreadFinished() = 0;
  // A parsed method response (read thread).
  virtual void OnResponse(CmResponseBase* pResponse) = 0;
  // A live package (read thread).
  virtual void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) = 0;
  // A complete media frame with its payload (read thread).
  virtual void OnMedia(CmMediaResponse* pResponse) = 0;
  // Waiting or reading failed; the read thread ends right after. Made once.
  virtual void OnConnectionBroken() = 0;
};
