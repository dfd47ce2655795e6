#pragma once

class CmResponseBase;
class CmLiveStatusInfoResponse;
class CmMediaResponse;

// The listener of a connection object: outcomes, responses, live status,
// media frames and teardown. Records passed by pointer belong to the receiver,
// which destroys them through their virtual destructor.
//
// OnConnected and OnConnectionFailed come from the connect thread or the
// reader, OnConnectionLost, OnResponse, OnLiveStatus and OnMedia from the
// reader, which runs on the process's reactor thread,
// OnDisconnected from the thread that attaches the listener or tears the
// connection down. None of them is made while the connection holds a lock
// that its public operations need.
class CmImageServerSignalling
{
public:
    virtual ~CmImageServerSignalling() {}

    virtual void OnConnected() = 0;
    virtual void OnConnectionFailed() = 0;
    virtual void OnConnectionLost() = 0;
    virtual void OnResponse(CmResponseBase* pResponse) = 0;
    virtual void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) = 0;
    virtual void OnMedia(CmMediaResponse* pResponse) = 0;
    virtual void OnDisconnected() {}
    // From the reader's prefetch, on the reactor thread (see
    // NmReactor::ImReactorClient::Prefetch): what OnMedia is going to touch,
    // stage by stage; whether there is a next stage.
    virtual bool PrefetchMedia(int /*nStage*/) { return false; }
};
