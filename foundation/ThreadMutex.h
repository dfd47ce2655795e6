#pragma once
// The two locks of the system. CmCriticalSection is the light in-process lock
// embedded in nearly every class; CmMutex is an operating-system mutex object
// whose failures raise CmMutexError. Both are recursive: the owning thread may
// lock again and must unlock as many times.

#include <cstddef>
#include <string>

#include "foundation/Error.h"

namespace NmThread
{

// A failed mutex operation; the code names it. Always carries the system
// error as cause.
class CmMutexError : public NmError::CmError
{
public:
    enum
    {
        CODE_CREATE = 0,
        CODE_CLOSE = 1,
        CODE_LOCK = 2,
        CODE_UNLOCK = 3,
    };

    CmMutexError(const std::string& sOrigin, const std::string& sMessage, int nCode, const NmError::CmError& cause);
    NmError::CmError* Clone() const override;
    ~CmMutexError() override;
    int GetCode() const;

private:
    int m_nCode;
};

// Creating, locking, unlocking and destroying never fail and never raise.
// Uncontended locking costs no kernel call. Not fair.
class CmCriticalSection
{
public:
    CmCriticalSection();
    ~CmCriticalSection();
    CmCriticalSection(const CmCriticalSection&) = delete;
    CmCriticalSection& operator=(const CmCriticalSection&) = delete;

    void Lock();
    void Unlock();

private:
    // The platform's lock object lives here, so the section embeds by value
    // without a heap allocation.
    static constexpr std::size_t STORAGE_SIZE = 64;
    alignas(16) unsigned char m_aStorage[STORAGE_SIZE];
};

// Locks a critical section for the lifetime of the guard.
class CmAutoLock
{
public:
    explicit CmAutoLock(CmCriticalSection& rSection)
        : m_rSection(rSection)
    {
        m_rSection.Lock();
    }
    ~CmAutoLock() { m_rSection.Unlock(); }
    CmAutoLock(const CmAutoLock&) = delete;
    CmAutoLock& operator=(const CmAutoLock&) = delete;

private:
    CmCriticalSection& m_rSection;
};

// An unnamed operating-system mutex, created unowned.
class CmMutex
{
public:
    // Raises CmMutexError CODE_CREATE.
    CmMutex();
    // Closes the mutex if Close was not called; a failure here is ignored, as a
    // destructor cannot raise.
    ~CmMutex();
    CmMutex(const CmMutex&) = delete;
    CmMutex& operator=(const CmMutex&) = delete;

    // Closes the mutex; raises CmMutexError CODE_CLOSE. Later calls do nothing.
    void Close();
    // Waits without a time limit; raises CmMutexError CODE_LOCK. A mutex left
    // owned by a thread that ended counts as acquired.
    void Lock();
    // Raises CmMutexError CODE_UNLOCK, for example when the calling thread does
    // not own the mutex.
    void Unlock();

private:
    // On Windows the mutex HANDLE; on POSIX the heap pthread mutex. Null once
    // closed.
    void* m_hMutex;
};

}  // namespace NmThread
