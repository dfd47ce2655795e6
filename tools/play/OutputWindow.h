// The window that quorvel-play hands to the DirectSound output, as the
// render parameter (a 32-bit window handle); 0 where there is none.
#pragma once

#include <cstdint>

namespace NmPlay
{

int32_t GetOutputWindow();

}  // namespace NmPlay
