#include <windows.h>

#include <cstdlib>
#include <vector>

#include "foundation/DiagnosticLog.h"

namespace NmDiagnosticLog
{

namespace
{

// HKEY_CURRENT_USER\Software\Quorvel, value "LogFile" (a string naming the
// file); empty when it is not there.
std::string ReadRegistryPath()
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorvel", 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return std::string();
    DWORD nType = 0;
    DWORD nSize = 0;
    std::string sPath;
    if (RegQueryValueExA(hKey, "LogFile", nullptr, &nType, nullptr, &nSize) == ERROR_SUCCESS &&
        (nType == REG_SZ || nType == REG_EXPAND_SZ) && nSize > 0 && nSize < 32768)
    {
        std::vector<char> value(nSize + 1, '\0');
        if (RegQueryValueExA(hKey, "LogFile", nullptr, &nType, reinterpret_cast<BYTE*>(value.data()), &nSize) ==
            ERROR_SUCCESS)
            sPath = value.data();
    }
    RegCloseKey(hKey);
    if (nType == REG_EXPAND_SZ && !sPath.empty())
    {
        char expanded[MAX_PATH * 4];
        const DWORD nLength = ExpandEnvironmentStringsA(sPath.c_str(), expanded, sizeof(expanded));
        if (nLength > 0 && nLength <= sizeof(expanded))
            sPath = expanded;
    }
    return sPath;
}

}  // namespace

std::string ReadConfiguredPath()
{
    const char* pPath = std::getenv("QUORVEL_LOG");
    if (pPath != nullptr && *pPath != '\0')
        return pPath;
    return ReadRegistryPath();
}

}  // namespace NmDiagnosticLog
