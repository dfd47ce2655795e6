// The listener that the component attaches to its connection: it forwards
// outcomes, live status and media frames to the component, its owner.
#pragma once

#include "imageserver/ImageServerSignalling.h"

namespace NmAudioPlayerComponent
{

class CmAudioPlayerComponent;

// Called on the connection's connect thread and on the reactor thread that
// runs its reader. The owner is set and
// cleared by the component while no connection thread can call (attaching
// the listener tears the connection down first). Without an owner, every
// response is destroyed and outcomes are ignored.
class CmImageServerAudioCommSignalling : public CmImageServerSignalling
{
public:
    CmImageServerAudioCommSignalling();
    ~CmImageServerAudioCommSignalling() override;

    CmImageServerAudioCommSignalling(const CmImageServerAudioCommSignalling&) = delete;
    CmImageServerAudioCommSignalling& operator=(const CmImageServerAudioCommSignalling&) = delete;

    void SetOwner(CmAudioPlayerComponent* pOwner);

    void OnConnected() override;
    void OnConnectionFailed() override;
    void OnConnectionLost() override;
    // Nothing in this system uses the other responses: destroyed.
    void OnResponse(CmResponseBase* pResponse) override;
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override;
    void OnMedia(CmMediaResponse* pResponse) override;
    bool PrefetchMedia(int nStage) override;

private:
    CmAudioPlayerComponent* pOwner;  // not owned
};

}  // namespace NmAudioPlayerComponent
