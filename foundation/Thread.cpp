/*
 * Holds the parts of a worker thread that do not depend on the platform: its error type, its idle
 * state, the default virtual operations and the wrappers that call them. CallStart, CallFunction
 * and CallStop keep exceptions inside the thread. One counter shared by all thread objects follows
 * the threads still in the module, apart from the handle that tells whether a single object has
 * one attached.
 */
#include "foundation/Thread.h"

#include <cstdio>
#include <cstdlib>

namespace NmThread
{

// CmThreadError

CmThreadError::CmThreadError(const std::string& sOrigin, const std::string& sMessage, int nCode)
    : CmError(sOrigin, sMessage),
      m_nCode(nCode)
{
}

CmThreadError::CmThreadError(const std::string& sOrigin, const std::string& sMessage, int nCode,
                             const NmError::CmError& cause)
    : CmError(sOrigin, sMessage, cause),
      m_nCode(nCode)
{
}

NmError::CmError* CmThreadError::Clone() const
{
    return new CmThreadError(*this);
}

CmThreadError::~CmThreadError() = default;

int CmThreadError::GetCode() const
{
    return m_nCode;
}

// CmThreadOS

CmThreadOS::CmThreadOS()
    : m_nThreadId(0),
      m_hThread(NotRunningMarker()),
      m_pArgument(nullptr),
      m_pOwner(nullptr),
      m_bKilled(false),
      m_bLeftObject(false),
      m_pModulePin(nullptr)
{
}

// CmThread

namespace
{

std::atomic<long> g_nLiveThreads{0};

}  // namespace

CmThread::CmThread() = default;

CmThread::~CmThread()
{
    // A thread past its last call into the object cannot reach the half-destroyed part, so it is
    // merely joined below.
    if (IsRunning() && !HasLeftObject())
    {
        std::fputs("CmThread destroyed while its thread still runs: the owner must join it first\n", stderr);
        std::fflush(stderr);
#ifndef NDEBUG
        std::abort();
#endif
    }
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
        // A destructor cannot report it; the thread stays unreleased.
    }
}

bool CmThread::HasLeftObject() const
{
    return m_bLeftObject.load(std::memory_order_acquire);
}

long CmThread::GetLiveThreadCount()
{
    return g_nLiveThreads.load(std::memory_order_acquire);
}

void CmThread::NoteThreadStarting()
{
    g_nLiveThreads.fetch_add(1, std::memory_order_acq_rel);
}

void CmThread::NoteThreadLeft()
{
    g_nLiveThreads.fetch_sub(1, std::memory_order_acq_rel);
}

bool CmThread::IsRunning() const
{
    // A finished thread still counts until its handle is reset. The marker is all ones, so a null
    // handle would count as attached.
    return m_hThread != NotRunningMarker();
}

void CmThread::OnThreadStart(void* /*pArgument*/) {}

void CmThread::OnThreadStop(void* /*pArgument*/) {}

bool CmThread::ThreadFunction(void* /*pArgument*/)
{
    return true;
}

bool CmThread::CallStart(CmThread* pOwner, void* pArgument)
{
    try
    {
        pOwner->OnThreadStart(pArgument);
        return true;
    }
    catch (...)
    {
        // An exception that left the thread's entry function would end the whole process.
        return false;
    }
}

bool CmThread::CallFunction(CmThread* pOwner, void* pArgument)
{
    try
    {
        return pOwner->ThreadFunction(pArgument);
    }
    catch (...)
    {
        // Looks the same to the caller as a false that ThreadFunction returned itself.
        return false;
    }
}

void CmThread::CallStop(CmThread* pOwner, void* pArgument)
{
    try
    {
        pOwner->OnThreadStop(pArgument);
    }
    catch (...)
    {
        // Nothing leaves the thread.
    }
}

}  // namespace NmThread
