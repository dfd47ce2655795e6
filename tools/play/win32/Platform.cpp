#include "tools/play/Platform.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <windows.h>

namespace NmPlay
{

bool IsStandardOutputTerminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

bool IsStandardErrorTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

void SetStandardOutputBinary()
{
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

bool IsConnectionRefusedError(int nSystemCode)
{
    return nSystemCode == WSAECONNREFUSED;
}

std::string DescribeSystemError(int nSystemCode)
{
    if (nSystemCode == 0)
        return "no reason given";
    char aText[512];
    const DWORD nLength = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                         static_cast<DWORD>(nSystemCode), 0, aText, sizeof(aText), nullptr);
    std::string sText(aText, nLength);
    while (!sText.empty() &&
           (sText.back() == '\n' || sText.back() == '\r' || sText.back() == ' ' || sText.back() == '.'))
        sText.pop_back();
    return sText.empty() ? "system error " + std::to_string(nSystemCode) : sText;
}

bool HasNamedDevices()
{
    // The waveOut and DirectSound outputs play on the system's default device.
    return false;
}

UMC::AudioRender* CreateNamedDeviceRender(const std::string&)
{
    return nullptr;
}

}  // namespace NmPlay
