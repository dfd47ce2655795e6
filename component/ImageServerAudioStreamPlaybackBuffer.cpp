#include "component/ImageServerAudioStreamPlaybackBuffer.h"

#include "component/AudioPlayerComponent.h"

namespace NmAudioPlayerComponent
{

CmImageServerAudioStreamPlaybackBuffer::CmImageServerAudioStreamPlaybackBuffer() : pOwner(nullptr)
{
}

CmImageServerAudioStreamPlaybackBuffer::~CmImageServerAudioStreamPlaybackBuffer()
{
    Lock();
    pOwner = nullptr;
    Unlock();
}

bool CmImageServerAudioStreamPlaybackBuffer::SetOwner(CmAudioPlayerComponent* pNewOwner)
{
    Lock();
    pOwner = pNewOwner;
    Unlock();
    return pNewOwner != nullptr;
}

bool CmImageServerAudioStreamPlaybackBuffer::RequestData(NmGenericAudio::CmAudioFrameDataWrapper& /*produced*/,
                                                         bool& bHasProduced, const CmDateTime& from)
{
    bHasProduced = false;
    if (pOwner == nullptr)
        return false;
    return pOwner->RequestPlaybackData(from.GetMillisecondsSince1970());
}

}  // namespace NmAudioPlayerComponent
