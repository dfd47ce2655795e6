#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "foundation/Thread.h"

// A thread here is a pthread plus a record that the object and the thread
// share. The record lets Run wait until the thread's kernel id is known (the
// per-thread nice value is set through it), lets SetPriority skip a thread that
// has ended (its id may already belong to another thread), and lets Kill
// abandon the thread: pthreads offer no safe way to end a thread from outside,
// so Kill detaches it and marks it abandoned, and the thread then stops
// touching its object before OnThreadStop. The record goes with whichever of
// the two lets go of it last.
//
// The exit code travels through pthread_join. pthread_join only returns once
// the thread has ended, so no exit code stands for a thread still active here.

namespace NmThread
{

namespace
{

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

struct CmThreadRecord
{
    pthread_t thread;
    pthread_mutex_t lock;  // guards everything below
    pthread_cond_t started;
    bool bStarted;
    bool bAbandoned;
    bool bFinished;
    pid_t nKernelId;
    int nReferences;  // the object's and the thread's
    CmThread* pOwner;
    void* pArgument;
};

class CmRecordLock
{
public:
    explicit CmRecordLock(CmThreadRecord* pRecord)
        : m_pRecord(pRecord)
    {
        pthread_mutex_lock(&m_pRecord->lock);
    }
    ~CmRecordLock() { pthread_mutex_unlock(&m_pRecord->lock); }
    CmRecordLock(const CmRecordLock&) = delete;
    CmRecordLock& operator=(const CmRecordLock&) = delete;

private:
    CmThreadRecord* m_pRecord;
};

CmThreadRecord* NewRecord(CmThread* pOwner, void* pArgument)
{
    CmThreadRecord* pRecord = new CmThreadRecord();
    pthread_mutex_init(&pRecord->lock, nullptr);
    pthread_cond_init(&pRecord->started, nullptr);
    pRecord->bStarted = false;
    pRecord->bAbandoned = false;
    pRecord->bFinished = false;
    pRecord->nKernelId = 0;
    pRecord->nReferences = 2;
    pRecord->pOwner = pOwner;
    pRecord->pArgument = pArgument;
    return pRecord;
}

void DeleteRecord(CmThreadRecord* pRecord)
{
    pthread_cond_destroy(&pRecord->started);
    pthread_mutex_destroy(&pRecord->lock);
    delete pRecord;
}

void ReleaseRecord(CmThreadRecord* pRecord)
{
    bool bLast;
    {
        CmRecordLock lock(pRecord);
        bLast = --pRecord->nReferences == 0;
    }
    if (bLast)
        DeleteRecord(pRecord);
}

// Nice values for the seven steps. Below normal only ever lowers the thread;
// above normal needs privilege (CAP_SYS_NICE or RLIMIT_NICE).
const int NICE_OF_PRIORITY[] = {
    19,   // PRIORITY_IDLE
    10,   // PRIORITY_LOWEST
    5,    // PRIORITY_BELOW_NORMAL
    0,    // PRIORITY_NORMAL
    -5,   // PRIORITY_ABOVE_NORMAL
    -10,  // PRIORITY_HIGHEST
    -20,  // PRIORITY_TIME_CRITICAL
};

void* const EXIT_SUCCESS_CODE = reinterpret_cast<void*>(static_cast<uintptr_t>(1));

}  // namespace

struct CmThreadEntry
{
    static void* Main(void* pContext)
    {
        CmThreadRecord* pRecord = static_cast<CmThreadRecord*>(pContext);
        CmThread* pOwner = pRecord->pOwner;
        void* pArgument = pRecord->pArgument;
        {
            CmRecordLock lock(pRecord);
            pRecord->nKernelId = static_cast<pid_t>(syscall(SYS_gettid));
            pRecord->bStarted = true;
            pthread_cond_signal(&pRecord->started);
        }
        void* pExitCode = nullptr;
        const bool bStarted = CmThread::CallStart(pOwner, pArgument);
        if (bStarted && CmThread::CallFunction(pOwner, pArgument))
            pExitCode = EXIT_SUCCESS_CODE;
        {
            // Under the lock, so that Kill either comes first and the object is not
            // touched again, or waits until OnThreadStop is done.
            CmRecordLock lock(pRecord);
            if (!pRecord->bAbandoned)
            {
                if (bStarted)
                    CmThread::CallStop(pOwner, pArgument);
                pOwner->m_bLeftObject.store(true, std::memory_order_release);
            }
            pRecord->bFinished = true;
        }
        ReleaseRecord(pRecord);
        // The last thing this thread does in our code.
        CmThread::NoteThreadLeft();
        return pExitCode;
    }
};

namespace
{

// Attributes asking for our small stack; false when the system refuses them,
// and the thread then starts with the default stack.
bool InitSmallStackAttributes(pthread_attr_t* pAttributes)
{
    if (pthread_attr_init(pAttributes) != 0)
        return false;
    if (pthread_attr_setstacksize(pAttributes, CmThread::STACK_RESERVE_BYTES) != 0)
    {
        pthread_attr_destroy(pAttributes);
        return false;
    }
    return true;
}

}  // namespace

void CmThread::Run(void* pArgument)
{
    if (IsRunning())
        throw CmThreadError(CM_ORIGIN, "Error running thread!", CmThreadError::CODE_RUN);
    m_pArgument = pArgument;
    m_pOwner = this;
    m_bLeftObject.store(false, std::memory_order_relaxed);
    CmThreadRecord* pRecord = NewRecord(this, pArgument);
    pthread_attr_t attributes;
    const bool bSmallStack = InitSmallStackAttributes(&attributes);
    NoteThreadStarting();
    const int nCreated =
        pthread_create(&pRecord->thread, bSmallStack ? &attributes : nullptr, &CmThreadEntry::Main, pRecord);
    if (bSmallStack)
        pthread_attr_destroy(&attributes);
    if (nCreated != 0)
    {
        NoteThreadLeft();
        DeleteRecord(pRecord);
        throw CmThreadError(CM_ORIGIN, "Error running thread!", CmThreadError::CODE_RUN);
    }
    {
        CmRecordLock lock(pRecord);
        while (!pRecord->bStarted)
            pthread_cond_wait(&pRecord->started, &pRecord->lock);
        m_nThreadId = static_cast<uint32_t>(pRecord->nKernelId);
    }
    m_hThread = pRecord;
    m_bKilled = false;
}

bool CmThread::Join()
{
    try
    {
        if (m_bKilled)
        {
            m_bKilled = false;
            return false;
        }
        if (!IsRunning())
            return true;
        CmThreadRecord* pRecord = static_cast<CmThreadRecord*>(m_hThread);
        void* pExitCode = nullptr;
        const int nResult = pthread_join(pRecord->thread, &pExitCode);
        if (nResult != 0)
            throw CmSystemError(CM_ORIGIN, "", nResult);
        m_hThread = NotRunningMarker();
        m_nThreadId = 0;
        ReleaseRecord(pRecord);
        return pExitCode == EXIT_SUCCESS_CODE;
    }
    catch (const CmError& error)
    {
        throw CmThreadError(CM_ORIGIN, "Error joining thread!", CmThreadError::CODE_JOIN, error);
    }
}

void CmThread::Kill()
{
    if (!IsRunning())
        return;
    CmThreadRecord* pRecord = static_cast<CmThreadRecord*>(m_hThread);
    if (pthread_detach(pRecord->thread) != 0)
        throw CmThreadError(CM_ORIGIN, "Error killing thread!", CmThreadError::CODE_KILL);
    {
        CmRecordLock lock(pRecord);
        pRecord->bAbandoned = true;
    }
    m_hThread = NotRunningMarker();
    m_nThreadId = 0;
    m_bKilled = true;
    ReleaseRecord(pRecord);
}

void CmThread::SetPriority(ThreadPriority nPriority)
{
    try
    {
        if (!IsRunning())
            throw CmIntegrityError(CM_ORIGIN, "Cannot set thread priority for not running thread!", 1);
        const int nStep = static_cast<int>(nPriority);
        if (nStep < PRIORITY_IDLE || nStep > PRIORITY_TIME_CRITICAL)
            throw CmIntegrityError(CM_ORIGIN, "Invalid thread priority specified!", 2);
        CmThreadRecord* pRecord = static_cast<CmThreadRecord*>(m_hThread);
        int nFailure = 0;
        {
            CmRecordLock lock(pRecord);
            // An ended thread has no priority left to set.
            if (!pRecord->bFinished &&
                setpriority(PRIO_PROCESS, static_cast<id_t>(pRecord->nKernelId), NICE_OF_PRIORITY[nStep]) != 0)
                nFailure = errno;
        }
        // Lack of privilege only ever refuses a raise: best effort, the thread
        // keeps the priority it has.
        if (nFailure != 0 && nFailure != EACCES && nFailure != EPERM)
            throw CmSystemError(CM_ORIGIN, "", nFailure);
    }
    catch (const CmError& error)
    {
        throw CmThreadError(CM_ORIGIN, "Error setting thread priority!", CmThreadError::CODE_SET_PRIORITY, error);
    }
}

}  // namespace NmThread
