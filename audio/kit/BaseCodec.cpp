/*
 * Ends the class-name lookup that derived codecs and parameter records pass up: a name unmatched
 * here yields false or null.
 */
#include "audio/kit/BaseCodec.h"

#include <cstring>

namespace UMC
{

namespace
{

bool IsName(const char* pszClassName, const char* pszName)
{
    // The null test must come first, as strcmp may not be given a null pointer.
    return pszClassName != nullptr && std::strcmp(pszClassName, pszName) == 0;
}

}  // namespace

bool BaseCodecParams::IsKindOf(const char* pszClassName) const
{
    // ClassName is static, so this compares with "BaseCodecParams" even when the object is of a
    // derived class.
    return IsName(pszClassName, ClassName());
}

void* BaseCodecParams::CastTo(const char* pszClassName)
{
    return IsName(pszClassName, ClassName()) ? this : nullptr;
}

BaseCodecParams::~BaseCodecParams() = default;

bool BaseCodec::IsKindOf(const char* pszClassName) const
{
    return IsName(pszClassName, ClassName());
}

void* BaseCodec::CastTo(const char* pszClassName)
{
    return IsName(pszClassName, ClassName()) ? this : nullptr;
}

BaseCodec::~BaseCodec() = default;

Status BaseCodec::SetParams(BaseCodecParams* pParams)
{
    // No argument succeeds here, so a codec that accepts changes has to override this.
    return pParams == nullptr ? UMC_ERR_NULL_PTR : UMC_ERR_NOT_IMPLEMENTED;
}

}  // namespace UMC
