#include "audio/AudioFrameDataWrapper.h"

namespace NmGenericAudio
{

CmAudioFrameDataWrapper::CmAudioFrameDataWrapper()
    : data(nullptr),
      previousTime(CmDateTime::NULL_TIME),
      currentTime(CmDateTime::NULL_TIME),
      nextTime(CmDateTime::NULL_TIME)
{
}

CmAudioFrameDataWrapper::CmAudioFrameDataWrapper(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet,
                                                 const CmDateTime& previous, const CmDateTime& current,
                                                 const CmDateTime& next)
    : data(packet),
      previousTime(previous),
      currentTime(current),
      nextTime(next)
{
}

CmAudioFrameDataWrapper::~CmAudioFrameDataWrapper() = default;

void CmAudioFrameDataWrapper::Clear()
{
    data.Reset();
    previousTime = CmDateTime::NULL_TIME;
    currentTime = CmDateTime::NULL_TIME;
    nextTime = CmDateTime::NULL_TIME;
}

bool CmAudioFrameDataWrapper::HasNoPrevious() const
{
    // A null packet decides the answer alone, so the times are compared just for a frame that
    // holds data.
    return data.IsNull() || previousTime == currentTime;
}

}  // namespace NmGenericAudio
