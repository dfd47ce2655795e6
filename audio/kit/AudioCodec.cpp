/*
 * Answers class-name tests and casts for the audio classes: each method tries its own name, then
 * defers to its base, so a query climbs until a name matches or the root refuses it.
 */
#include "audio/kit/AudioCodec.h"

#include <cstring>

namespace UMC
{

namespace
{

bool IsName(const char* pszClassName, const char* pszName)
{
    return pszClassName != nullptr && std::strcmp(pszClassName, pszName) == 0;
}

}  // namespace

bool AudioCodecParams::IsKindOf(const char* pszClassName) const
{
    return IsName(pszClassName, ClassName()) || BaseCodecParams::IsKindOf(pszClassName);
}

void* AudioCodecParams::CastTo(const char* pszClassName)
{
    // DynamicCast turns this void* straight into an AudioCodecParams*, so the pointer has to come
    // from this level.
    if (IsName(pszClassName, ClassName()))
        return this;
    return BaseCodecParams::CastTo(pszClassName);
}

bool AudioCodec::IsKindOf(const char* pszClassName) const
{
    return IsName(pszClassName, ClassName()) || BaseCodec::IsKindOf(pszClassName);
}

void* AudioCodec::CastTo(const char* pszClassName)
{
    if (IsName(pszClassName, ClassName()))
        return this;
    return BaseCodec::CastTo(pszClassName);
}

}  // namespace UMC
