/*
 * Answers the player's platform questions on POSIX with the C library and ALSA, keeping no state.
 */
#include "tools/play/Platform.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "audio/kit/posix/ALSAAudioRender.h"

namespace NmPlay
{

bool IsStandardOutputTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

bool IsStandardErrorTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void SetStandardOutputBinary()
{
    // POSIX streams never translate line ends.
}

bool IsConnectionRefusedError(int nSystemCode)
{
    return nSystemCode == ECONNREFUSED;
}

std::string DescribeSystemError(int nSystemCode)
{
    // Zero means that no system error was recorded.
    return nSystemCode != 0 ? std::strerror(nSystemCode) : "no reason given";
}

bool HasNamedDevices()
{
    return true;
}

UMC::AudioRender* CreateNamedDeviceRender(const std::string& sDevice)
{
    // Null when memory runs out, in which case CmRenderTap::Decorate keeps the render it was
    // given; otherwise the caller owns the result.
    return new (std::nothrow) UMC::ALSAAudioRender(sDevice);
}

}  // namespace NmPlay
