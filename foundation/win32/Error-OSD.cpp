#include <windows.h>

#include <string>

#include "foundation/Error.h"

namespace NmError
{

int CmSystemError::ReadLastErrorNumber()
{
    return static_cast<int>(GetLastError());
}

std::string CmSystemError::GetSystemText(int nSystemCode)
{
    char* pBuffer = nullptr;
    const DWORD nLength =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                       nullptr, static_cast<DWORD>(nSystemCode), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<char*>(&pBuffer), 0, nullptr);
    std::string sText;
    if (nLength != 0 && pBuffer != nullptr)
        sText.assign(pBuffer, nLength);
    if (pBuffer != nullptr)
        LocalFree(pBuffer);
    return sText;
}

}  // namespace NmError
