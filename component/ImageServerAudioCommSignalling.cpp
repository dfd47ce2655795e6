#include "component/ImageServerAudioCommSignalling.h"

#include "component/AudioPlayerComponent.h"
#include "imageserver/Responses.h"

namespace NmAudioPlayerComponent
{

CmImageServerAudioCommSignalling::CmImageServerAudioCommSignalling()
    : pOwner(nullptr)
{
}

CmImageServerAudioCommSignalling::~CmImageServerAudioCommSignalling()
{
    OnDisconnected();
    pOwner = nullptr;
}

void CmImageServerAudioCommSignalling::SetOwner(CmAudioPlayerComponent* pNewOwner)
{
    // The notifications read this pointer without a lock, so it may change only while none of them
    // can run.
    pOwner = pNewOwner;
}

void CmImageServerAudioCommSignalling::OnConnected()
{
    if (pOwner != nullptr)
        pOwner->OnConnected();
}

void CmImageServerAudioCommSignalling::OnConnectionFailed()
{
    if (pOwner != nullptr)
        pOwner->OnConnectionFailed();
}

void CmImageServerAudioCommSignalling::OnConnectionLost()
{
    if (pOwner != nullptr)
        pOwner->OnConnectionLost();
}

void CmImageServerAudioCommSignalling::OnResponse(CmResponseBase* pResponse)
{
    // A goto answered without a frame (nothing recorded there) still
    // answers it; the component counts it like a frame.
    if (pOwner != nullptr && pResponse != nullptr && pResponse->nType == RESPONSE_TYPE_MEDIA)
        pOwner->OnMedia(static_cast<CmMediaResponse*>(pResponse));
    else
        delete pResponse;
}

void CmImageServerAudioCommSignalling::OnLiveStatus(CmLiveStatusInfoResponse* pResponse)
{
    // The delete needs the complete type from Responses.h; the component's header only declares
    // it.
    if (pOwner != nullptr)
        pOwner->OnLiveStatus(pResponse);
    else
        delete pResponse;
}

void CmImageServerAudioCommSignalling::OnMedia(CmMediaResponse* pResponse)
{
    if (pOwner != nullptr)
        pOwner->OnMedia(pResponse);
    else
        delete pResponse;
}

bool CmImageServerAudioCommSignalling::PrefetchMedia(int nStage)
{
    // This object came at the stage before; its owner's first lines with the
    // owner's own first stage.
    return pOwner != nullptr && pOwner->PrefetchMedia(nStage);
}

}  // namespace NmAudioPlayerComponent
