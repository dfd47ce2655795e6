#include <windows.h>

#include <new>

#include "foundation/ThreadMutex.h"

namespace NmThread
{

namespace
{

using NmError::CmSystemError;

CRITICAL_SECTION* SectionIn(unsigned char* pStorage)
{
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(pStorage));
}

// The thread's last error, read before anything else can change it.
int LastError()
{
    return static_cast<int>(GetLastError());
}

// Builds the two-level chain of a failed mutex call: the system error below
// the mutex error, both with the raise site's origin.
[[noreturn]] void RaiseMutexError(const std::string& sOrigin, const char* pMessage, int nCode, int nSystemCode)
{
    throw CmMutexError(sOrigin, pMessage, nCode, CmSystemError(sOrigin, "", nSystemCode));
}

}  // namespace

// CmCriticalSection

CmCriticalSection::CmCriticalSection()
{
    static_assert(sizeof(CRITICAL_SECTION) <= STORAGE_SIZE, "critical section storage too small");
    static_assert(alignof(CRITICAL_SECTION) <= 16, "critical section storage misaligned");
    InitializeCriticalSection(new (m_aStorage) CRITICAL_SECTION);
}

CmCriticalSection::~CmCriticalSection()
{
    DeleteCriticalSection(SectionIn(m_aStorage));
}

void CmCriticalSection::Lock()
{
    EnterCriticalSection(SectionIn(m_aStorage));
}

void CmCriticalSection::Unlock()
{
    LeaveCriticalSection(SectionIn(m_aStorage));
}

// CmMutex

CmMutex::CmMutex()
    : m_hMutex(CreateMutexA(nullptr, FALSE, nullptr))
{
    if (m_hMutex != nullptr)
        return;
    const int nError = LastError();
    RaiseMutexError(CM_ORIGIN, "Error initializing mutex!", CmMutexError::CODE_CREATE, nError);
}

CmMutex::~CmMutex()
{
    if (m_hMutex != nullptr)
        CloseHandle(static_cast<HANDLE>(m_hMutex));
}

void CmMutex::Close()
{
    if (m_hMutex == nullptr)
        return;
    if (!CloseHandle(static_cast<HANDLE>(m_hMutex)))
    {
        const int nError = LastError();
        RaiseMutexError(CM_ORIGIN, "Error deinitializing mutex!", CmMutexError::CODE_CLOSE, nError);
    }
    m_hMutex = nullptr;
}

void CmMutex::Lock()
{
    // WAIT_ABANDONED: the owner ended while holding it; the mutex is ours now.
    if (m_hMutex != nullptr && WaitForSingleObject(static_cast<HANDLE>(m_hMutex), INFINITE) != WAIT_FAILED)
        return;
    const int nError = m_hMutex == nullptr ? ERROR_INVALID_HANDLE : LastError();
    RaiseMutexError(CM_ORIGIN, "Error locking mutex!", CmMutexError::CODE_LOCK, nError);
}

void CmMutex::Unlock()
{
    if (m_hMutex != nullptr && ReleaseMutex(static_cast<HANDLE>(m_hMutex)))
        return;
    const int nError = m_hMutex == nullptr ? ERROR_INVALID_HANDLE : LastError();
    RaiseMutexError(CM_ORIGIN, "Error unlocking mutex!", CmMutexError::CODE_UNLOCK, nError);
}

}  // namespace NmThread
