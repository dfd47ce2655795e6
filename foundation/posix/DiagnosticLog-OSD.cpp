/*
 * Reads the configured path from the environment; an unset variable gives an empty string.
 */
#include <cstdlib>

#include "foundation/DiagnosticLog.h"

namespace NmDiagnosticLog
{

std::string ReadConfiguredPath()
{
    const char* pPath = std::getenv("QUORVEL_LOG");
    return pPath != nullptr ? std::string(pPath) : std::string();
}

}  // namespace NmDiagnosticLog
