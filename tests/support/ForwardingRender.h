// A render for tests that passes every call on to the render it wraps (and
// owns): a test's render derives from it and overrides only the calls it
// watches or changes.
//
//   class CmCounting : public NmTestSupport::CmForwardingRender
//   {
//   public:
//       using CmForwardingRender::CmForwardingRender;
//       UMC::Status Reset() override { ++nResets; return CmForwardingRender::Reset(); }
//       int nResets = 0;
//   };
//
// Header-only, so that the test folders of every layer can use it.
#pragma once

#include "audio/kit/AudioRender.h"

namespace NmTestSupport
{

class CmForwardingRender : public UMC::AudioRender
{
public:
    explicit CmForwardingRender(UMC::AudioRender* pInner)
        : m_pInner(pInner)
    {
    }
    ~CmForwardingRender() override { delete m_pInner; }

    UMC::Status Init(UMC::AudioRenderParams* pParams) override { return m_pInner->Init(pParams); }
    UMC::Status Pause(bool bPause) override { return m_pInner->Pause(bPause); }
    UMC::Status SetVolume(float fVolume) override { return m_pInner->SetVolume(fVolume); }
    UMC::Status LockInputBuffer(UMC::AudioData* pData) override { return m_pInner->LockInputBuffer(pData); }
    UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status nStreamStatus = UMC::UMC_OK) override
    {
        return m_pInner->UnLockInputBuffer(pData, nStreamStatus);
    }
    UMC::Status Reset() override { return m_pInner->Reset(); }
    UMC::Status Close() override { return m_pInner->Close(); }

protected:
    UMC::AudioRender* GetInner() const { return m_pInner; }

private:
    UMC::AudioRender* const m_pInner;
};

}  // namespace NmTestSupport
