#include <windows.h>

#include "foundation/Error.h"
#include "foundation/Event.h"

namespace NmThread
{

CmEvent::CmEvent(bool bManualReset, bool bInitiallySet)
    : m_pNative(CreateEventA(nullptr, bManualReset ? TRUE : FALSE, bInitiallySet ? TRUE : FALSE, nullptr))
{
    if (m_pNative != nullptr)
        return;
    const int nError = static_cast<int>(GetLastError());
    throw NmError::CmSystemError(CM_ORIGIN, "Error creating event!", nError);
}

CmEvent::~CmEvent()
{
    CloseHandle(static_cast<HANDLE>(m_pNative));
}

void CmEvent::Set()
{
    SetEvent(static_cast<HANDLE>(m_pNative));
}

void CmEvent::Reset()
{
    ResetEvent(static_cast<HANDLE>(m_pNative));
}

namespace
{

// A wait that the system could not carry out is a failure, never a time-out:
// a loop that took it for one would spin.
NmError::CmSystemError FailedWait(int nLine)
{
    const int nError = static_cast<int>(GetLastError());
    return NmError::CmSystemError(NmError::FormatOrigin(__FILE__, nLine), "Error waiting for event!", nError);
}

}  // namespace

bool CmEvent::Wait(uint32_t nTimeoutMs)
{
    const DWORD nResult = WaitForSingleObject(static_cast<HANDLE>(m_pNative), nTimeoutMs);
    if (nResult == WAIT_FAILED)
        throw FailedWait(__LINE__);
    return nResult == WAIT_OBJECT_0;
}

int CmEvent::WaitAny(CmEvent& a, CmEvent& b, uint32_t nTimeoutMs)
{
    // WaitForMultipleObjects refuses the same handle twice.
    if (&a == &b)
        return a.Wait(nTimeoutMs) ? 0 : -1;
    // With both set, the wait reports (and consumes) the lower index: a.
    HANDLE aHandles[2] = {static_cast<HANDLE>(a.m_pNative), static_cast<HANDLE>(b.m_pNative)};
    const DWORD nResult = WaitForMultipleObjects(2, aHandles, FALSE, nTimeoutMs);
    if (nResult == WAIT_OBJECT_0)
        return 0;
    if (nResult == WAIT_OBJECT_0 + 1)
        return 1;
    if (nResult == WAIT_FAILED)
        throw FailedWait(__LINE__);
    return -1;
}

void* CmEvent::GetNativeHandle()
{
    return m_pNative;
}

}  // namespace NmThread
