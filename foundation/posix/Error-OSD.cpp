#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/Error.h"

namespace NmError
{

namespace
{

// strerror_r comes in two shapes: the GNU one returns the text, the XSI one
// fills the buffer and returns 0 on success.
[[maybe_unused]] const char* TextOf(char* pResult, const char* /*pBuffer*/)
{
    return pResult;
}
[[maybe_unused]] const char* TextOf(int nResult, const char* pBuffer)
{
    return nResult == 0 ? pBuffer : nullptr;
}

// glibc's text for a number it does not know; that is no description.
const char UNKNOWN_PREFIX[] = "Unknown error";

}  // namespace

int CmSystemError::ReadLastErrorNumber()
{
    return errno;
}

std::string CmSystemError::GetSystemText(int nSystemCode)
{
    char aBuffer[256];
    aBuffer[0] = '\0';
    const char* pText = TextOf(strerror_r(nSystemCode, aBuffer, sizeof aBuffer), aBuffer);
    if (pText == nullptr || *pText == '\0')
        return std::string();
    if (std::strncmp(pText, UNKNOWN_PREFIX, sizeof UNKNOWN_PREFIX - 1) == 0)
        return std::string();
    return pText;
}

}  // namespace NmError
