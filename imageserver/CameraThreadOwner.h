#pragma once

class CmResponseBase;
class CmMediaResponse;
class CmLiveStatusInfoResponse;

// What the connection threads and the reader report to the object that owns
// them (the connection object). Each call runs on the thread that makes it
// (the reader's on the process's reactor thread); a record passed by pointer
// belongs to the receiver from then on.
class ImCameraThreadOwner
{
public:
    virtual ~ImCameraThreadOwner() {}

    // The connect thread's last act: its attempt has ended, with or without a
    // connection.
    virtual void OnConnectThreadFinished() = 0;
    // A parsed method response (reader).
    virtual void OnResponse(CmResponseBase* pResponse) = 0;
    // A live package (reader).
    virtual void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) = 0;
    // A complete media frame with its payload (reader).
    virtual void OnMedia(CmMediaResponse* pResponse) = 0;
    // The reader's prefetch (NmReactor::ImReactorClient::Prefetch) goes on
    // here at its own stage 1: what OnMedia is going to touch, stage by stage.
    virtual bool PrefetchMedia(int /*nStage*/) { return false; }
    // Reading failed or the server closed the connection; the reader reads no
    // more. Made once.
    virtual void OnConnectionBroken() = 0;
};
