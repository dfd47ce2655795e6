// The kit's codec framework: parameter records and the codec base classes.
//
// Objects of the framework answer a test and a cast by class name (the first
// two virtual operations), so that a caller holding a base pointer can check
// what it was given without the language's run-time type information:
//
//   AudioCodecParams* pAudio = DynamicCast<AudioCodecParams>(pParams);
//   if (pAudio == nullptr) return UMC_ERR_FAILED;
#pragma once

#include "audio/kit/MediaData.h"
#include "audio/kit/Status.h"

namespace UMC
{

class BaseCodecParams
{
public:
    static const char* ClassName() { return "BaseCodecParams"; }

    virtual bool IsKindOf(const char* pszClassName) const;
    virtual void* CastTo(const char* pszClassName);
    virtual ~BaseCodecParams();

    // The least number of input bytes for one decoding step.
    uint32_t nSuggestedInputSize = 0;
};

class BaseCodec
{
public:
    static const char* ClassName() { return "BaseCodec"; }

    BaseCodec() = default;
    BaseCodec(const BaseCodec&) = delete;
    BaseCodec& operator=(const BaseCodec&) = delete;

    virtual bool IsKindOf(const char* pszClassName) const;
    virtual void* CastTo(const char* pszClassName);
    virtual ~BaseCodec();
    virtual Status Init(BaseCodecParams* pParams) = 0;
    // Decodes from in's data into out's buffer: out's data is the result and
    // in's data pointer moves past the consumed input.
    virtual Status GetFrame(MediaData* pIn, MediaData* pOut) = 0;
    virtual Status GetInfo(BaseCodecParams* pParams) = 0;
    virtual Status Close() = 0;
    virtual Status Reset() = 0;
    // Changing parameters after Init: UMC_ERR_NOT_IMPLEMENTED here,
    // UMC_ERR_NULL_PTR for null.
    virtual Status SetParams(BaseCodecParams* pParams);
};

// p as a T, when p's class is T or derives from it; else null.
template <class T, class U> T* DynamicCast(U* p)
{
    return p == nullptr ? nullptr : static_cast<T*>(p->CastTo(T::ClassName()));
}

}  // namespace UMC
