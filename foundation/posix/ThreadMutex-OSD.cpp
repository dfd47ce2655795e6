#include <pthread.h>

#include <cerrno>
#include <new>

#include "foundation/ThreadMutex.h"

namespace NmThread
{

namespace
{

using NmError::CmSystemError;

pthread_mutex_t* MutexIn(unsigned char* pStorage)
{
    return std::launder(reinterpret_cast<pthread_mutex_t*>(pStorage));
}

pthread_mutex_t* MutexOf(void* hMutex)
{
    return static_cast<pthread_mutex_t*>(hMutex);
}

// Builds the two-level chain of a failed mutex call: the system error (the
// pthread functions return their error number) below the mutex error, both
// with the raise site's origin.
[[noreturn]] void RaiseMutexError(const std::string& sOrigin, const char* pMessage, int nCode, int nSystemCode)
{
    throw CmMutexError(sOrigin, pMessage, nCode, CmSystemError(sOrigin, "", nSystemCode));
}

}  // namespace

// CmCriticalSection: a recursive pthread mutex inside the object.

CmCriticalSection::CmCriticalSection()
{
    static_assert(sizeof(pthread_mutex_t) <= STORAGE_SIZE, "critical section storage too small");
    static_assert(alignof(pthread_mutex_t) <= 16, "critical section storage misaligned");
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_aStorage) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CmCriticalSection::~CmCriticalSection()
{
    pthread_mutex_destroy(MutexIn(m_aStorage));
}

void CmCriticalSection::Lock()
{
    pthread_mutex_lock(MutexIn(m_aStorage));
}

void CmCriticalSection::Unlock()
{
    pthread_mutex_unlock(MutexIn(m_aStorage));
}

// CmMutex: a recursive, robust pthread mutex on the heap. Robust, so that a
// mutex left owned by a thread that ended is handed to the next locker.

CmMutex::CmMutex()
    : m_hMutex(nullptr)
{
    pthread_mutex_t* pMutex = new pthread_mutex_t;
    pthread_mutexattr_t attributes;
    int nResult = pthread_mutexattr_init(&attributes);
    if (nResult == 0)
    {
        nResult = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (nResult == 0)
            nResult = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
        if (nResult == 0)
            nResult = pthread_mutex_init(pMutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    if (nResult != 0)
    {
        delete pMutex;
        RaiseMutexError(CM_ORIGIN, "Error initializing mutex!", CmMutexError::CODE_CREATE, nResult);
    }
    m_hMutex = pMutex;
}

CmMutex::~CmMutex()
{
    if (m_hMutex == nullptr)
        return;
    pthread_mutex_destroy(MutexOf(m_hMutex));
    delete MutexOf(m_hMutex);
}

void CmMutex::Close()
{
    if (m_hMutex == nullptr)
        return;
    const int nResult = pthread_mutex_destroy(MutexOf(m_hMutex));
    if (nResult != 0)
        RaiseMutexError(CM_ORIGIN, "Error deinitializing mutex!", CmMutexError::CODE_CLOSE, nResult);
    delete MutexOf(m_hMutex);
    m_hMutex = nullptr;
}

void CmMutex::Lock()
{
    const int nResult = m_hMutex == nullptr ? EINVAL : pthread_mutex_lock(MutexOf(m_hMutex));
    if (nResult == EOWNERDEAD)
    {
        pthread_mutex_consistent(MutexOf(m_hMutex));
        return;
    }
    if (nResult != 0)
        RaiseMutexError(CM_ORIGIN, "Error locking mutex!", CmMutexError::CODE_LOCK, nResult);
}

void CmMutex::Unlock()
{
    const int nResult = m_hMutex == nullptr ? EINVAL : pthread_mutex_unlock(MutexOf(m_hMutex));
    if (nResult != 0)
        RaiseMutexError(CM_ORIGIN, "Error unlocking mutex!", CmMutexError::CODE_UNLOCK, nResult);
}

}  // namespace NmThread
