/*
 * Implements the mutex error, which adds an operation code to the base error; Clone returns a heap
 * copy of the full derived type.
 */
#include "foundation/ThreadMutex.h"

namespace NmThread
{

CmMutexError::CmMutexError(const std::string& sOrigin, const std::string& sMessage, int nCode,
                           const NmError::CmError& cause)
    : CmError(sOrigin, sMessage, cause),
      m_nCode(nCode)
{
}

NmError::CmError* CmMutexError::Clone() const
{
    return new CmMutexError(*this);
}

CmMutexError::~CmMutexError() = default;

int CmMutexError::GetCode() const
{
    return m_nCode;
}

}  // namespace NmThread
