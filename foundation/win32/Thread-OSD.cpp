#include <windows.h>

#include "foundation/Thread.h"

namespace NmThread
{

namespace
{

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;

// A system error for the call that just failed; the thread's last error is
// read before the origin text is built.
CmSystemError FailedCall(int nLine)
{
    const int nError = static_cast<int>(GetLastError());
    return CmSystemError(NmError::FormatOrigin(__FILE__, nLine), "", nError);
}

// The Windows thread priority of each of the seven steps.
const int WINDOWS_PRIORITY_OF_STEP[] = {
    THREAD_PRIORITY_IDLE,           // PRIORITY_IDLE
    THREAD_PRIORITY_LOWEST,         // PRIORITY_LOWEST
    THREAD_PRIORITY_BELOW_NORMAL,   // PRIORITY_BELOW_NORMAL
    THREAD_PRIORITY_NORMAL,         // PRIORITY_NORMAL
    THREAD_PRIORITY_ABOVE_NORMAL,   // PRIORITY_ABOVE_NORMAL
    THREAD_PRIORITY_HIGHEST,        // PRIORITY_HIGHEST
    THREAD_PRIORITY_TIME_CRITICAL,  // PRIORITY_TIME_CRITICAL
};

}  // namespace

struct CmThreadEntry
{
    // The start record is the object itself: argument, owner and the module
    // pin are written before the thread is created and only read here.
    static DWORD WINAPI Main(LPVOID pContext)
    {
        CmThread* pThread = static_cast<CmThread*>(pContext);
        CmThread* pOwner = pThread->m_pOwner;
        void* pArgument = pThread->m_pArgument;
        HMODULE hPin = static_cast<HMODULE>(pThread->m_pModulePin);
        DWORD nExitCode = 0;
        if (CmThread::CallStart(pOwner, pArgument))
        {
            nExitCode = CmThread::CallFunction(pOwner, pArgument) ? 1 : 0;
            CmThread::CallStop(pOwner, pArgument);
        }
        pOwner->m_bLeftObject.store(true, std::memory_order_release);
        CmThread::NoteThreadLeft();
        // Our module may be unloaded as soon as the count reaches 0, so the
        // thread does not return into it: the system drops the pin and ends the
        // thread without coming back.
        if (hPin != nullptr)
            FreeLibraryAndExitThread(hPin, nExitCode);
        return nExitCode;
    }
};

namespace
{

// A reference on the module that holds this code (the DLL, or the program
// it is linked into), so that it stays loaded until the thread has ended;
// null when the system cannot give one.
HMODULE PinOwnModule()
{
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&CmThreadEntry::Main)), &hModule))
        return nullptr;
    return hModule;
}

}  // namespace

void CmThread::Run(void* pArgument)
{
    if (IsRunning())
        throw CmThreadError(CM_ORIGIN, "Error running thread!", CmThreadError::CODE_RUN);
    m_pArgument = pArgument;
    m_pOwner = this;
    m_bLeftObject.store(false, std::memory_order_relaxed);
    HMODULE hPin = PinOwnModule();
    m_pModulePin = hPin;
    NoteThreadStarting();
    DWORD nThreadId = 0;
    HANDLE hThread = CreateThread(nullptr, STACK_RESERVE_BYTES, &CmThreadEntry::Main, this,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &nThreadId);
    if (hThread == nullptr)
    {
        NoteThreadLeft();
        if (hPin != nullptr)
            FreeLibrary(hPin);
        m_pModulePin = nullptr;
        throw CmThreadError(CM_ORIGIN, "Error running thread!", CmThreadError::CODE_RUN);
    }
    m_hThread = hThread;
    m_nThreadId = nThreadId;
    m_bKilled = false;
}

bool CmThread::Join()
{
    try
    {
        if (!IsRunning())
            return true;
        HANDLE hThread = static_cast<HANDLE>(m_hThread);
        if (WaitForSingleObject(hThread, INFINITE) == WAIT_FAILED)
            throw FailedCall(__LINE__);
        DWORD nExitCode = 0;
        if (!GetExitCodeThread(hThread, &nExitCode))
            throw FailedCall(__LINE__);
        if (!CloseHandle(hThread))
            throw FailedCall(__LINE__);
        m_hThread = NotRunningMarker();
        m_nThreadId = 0;
        if (nExitCode == STILL_ACTIVE)
            return false;
        return nExitCode != 0;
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
    HANDLE hThread = static_cast<HANDLE>(m_hThread);
    // A thread that has already left our code has nothing left to give back.
    if (WaitForSingleObject(hThread, 0) == WAIT_OBJECT_0 || HasLeftObject())
        return;
    if (!TerminateThread(hThread, 0))
        throw CmThreadError(CM_ORIGIN, "Error killing thread!", CmThreadError::CODE_KILL);
    // Termination completes on its own; once it has, the thread never gives
    // back its count and its pin, so that is done here.
    WaitForSingleObject(hThread, INFINITE);
    if (!HasLeftObject())
    {
        m_bLeftObject.store(true, std::memory_order_release);
        NoteThreadLeft();
        if (m_pModulePin != nullptr)
            FreeLibrary(static_cast<HMODULE>(m_pModulePin));
    }
    m_pModulePin = nullptr;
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
        if (!SetThreadPriority(static_cast<HANDLE>(m_hThread), WINDOWS_PRIORITY_OF_STEP[nStep]))
            throw FailedCall(__LINE__);
    }
    catch (const CmError& error)
    {
        throw CmThreadError(CM_ORIGIN, "Error setting thread priority!", CmThreadError::CODE_SET_PRIORITY, error);
    }
}

}  // namespace NmThread
