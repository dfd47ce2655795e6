#pragma once
// The base of every worker thread. A subclass overrides ThreadFunction; its
// owner starts it with Run and collects the function's result with Join.
//
// CmThread has no lock of its own: Run, Join, Kill, SetPriority and the
// destructor are called by the owning thread only, never concurrently, and
// never from the thread itself (a Join there would wait forever).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Error.h"

namespace NmThread
{

// A failed thread operation; the code names it.
class CmThreadError : public NmError::CmError
{
public:
    enum
    {
        CODE_RUN = 0,
        CODE_KILL = 1,
        CODE_JOIN = 2,
        CODE_SET_PRIORITY = 3,
    };

    CmThreadError(const std::string& sOrigin, const std::string& sMessage, int nCode);
    CmThreadError(const std::string& sOrigin, const std::string& sMessage, int nCode, const NmError::CmError& cause);
    NmError::CmError* Clone() const override;
    ~CmThreadError() override;
    int GetCode() const;

private:
    int m_nCode;
};

// Seven steps from idle to time-critical; SetPriority maps them onto the
// platform's scheduling priorities.
enum ThreadPriority
{
    PRIORITY_IDLE = 0,
    PRIORITY_LOWEST = 1,
    PRIORITY_BELOW_NORMAL = 2,
    PRIORITY_NORMAL = 3,
    PRIORITY_ABOVE_NORMAL = 4,
    PRIORITY_HIGHEST = 5,
    PRIORITY_TIME_CRITICAL = 6,
};

class CmThread;
struct CmThreadEntry;

// The operating-system state of one thread.
class CmThreadOS
{
public:
    CmThreadOS(const CmThreadOS&) = delete;
    CmThreadOS& operator=(const CmThreadOS&) = delete;

    // The identifier the system gave the thread (0 while none is attached).
    uint32_t GetThreadId() const { return m_nThreadId; }

protected:
    CmThreadOS();
    ~CmThreadOS() = default;

    // The handle value meaning that no thread is attached.
    static void* NotRunningMarker() { return reinterpret_cast<void*>(~static_cast<uintptr_t>(0)); }

    uint32_t m_nThreadId;
    // On Windows the thread's HANDLE; on POSIX the thread's shared record.
    void* m_hThread;
    void* m_pArgument;
    CmThread* m_pOwner;
    // POSIX only: set by Kill, which abandons the thread, so that the next Join
    // reports the thread's failure.
    bool m_bKilled;
    // Set by the thread once it has made its last call into the object (after
    // OnThreadStop); from then on the object may go even before the join.
    std::atomic<bool> m_bLeftObject;
    // Windows only: the reference on the module holding our code that the
    // thread keeps until it has ended (null elsewhere).
    void* m_pModulePin;
};

class CmThread : public CmThreadOS
{
public:
    // The stack every thread of ours reserves. The deepest paths (name lookup
    // in the connect thread, a host's event handler on the delivery thread,
    // the platform's audio calls on the player thread) stay well inside it,
    // also in the sanitizer build.
    static constexpr size_t STACK_RESERVE_BYTES = 256 * 1024;

    CmThread();
    // Releases a thread that has finished but was not joined, ignoring any
    // error; never kills. By the time this runs the subclass part is gone, so
    // a thread that still runs here would run its virtual operations on a
    // half-destroyed object: every subclass joins in its own destructor. A
    // thread found still running is a fault of the owner: debug builds stop
    // the process with a message, other builds write the message to standard
    // error and wait for the thread as best they can.
    virtual ~CmThread();

    // Starts the thread, which calls OnThreadStart, ThreadFunction and
    // OnThreadStop with pArgument. Raises CmThreadError CODE_RUN when the system
    // refuses, or when a thread is still attached.
    void Run(void* pArgument);
    // Waits for the thread, releases it and returns ThreadFunction's result
    // (false when it raised, when OnThreadStart raised, or when the thread was
    // killed). Returns true at once when no thread is attached. Failures raise
    // CmThreadError CODE_JOIN with the system error as cause; the thread then
    // stays attached.
    bool Join();
    // Ends the thread without letting it finish; does nothing when no thread is
    // attached. Windows terminates the thread and leaves it attached until the
    // next Join, which returns false. POSIX cannot end a thread safely: there
    // the thread is abandoned (detached) and the object is no longer running;
    // the next Join returns false at once. An abandoned thread runs the rest of
    // its ThreadFunction but not OnThreadStop, and whatever that function still
    // touches must outlive it.
    void Kill();
    // Sets the attached thread's priority. Raises CmThreadError CODE_SET_PRIORITY
    // whose cause is a CmIntegrityError (1: not running, 2: value outside 0..6)
    // or the system's refusal. A raise above normal that the system refuses for
    // lack of privilege is not an error: the thread keeps its priority.
    void SetPriority(ThreadPriority nPriority);
    // Whether a thread is attached (running, or finished and not yet joined).
    bool IsRunning() const;

    // Threads started by any CmThread of this module that have not yet left
    // its code: counted before the system creates a thread, and given back as
    // the very last thing the thread does in our code. While it is not 0 the
    // module must stay loaded (an abandoned thread may still be running).
    static long GetLiveThreadCount();

protected:
    virtual void OnThreadStart(void* pArgument);
    virtual void OnThreadStop(void* pArgument);
    virtual bool ThreadFunction(void* pArgument);

private:
    friend struct CmThreadEntry;

    // The steps of the new thread, for the platform's entry function: each
    // calls one virtual operation and swallows anything it raises.
    // CallStart returns false when OnThreadStart raised; CallFunction returns
    // ThreadFunction's result, false when it raised.
    static bool CallStart(CmThread* pOwner, void* pArgument);
    static bool CallFunction(CmThread* pOwner, void* pArgument);
    static void CallStop(CmThread* pOwner, void* pArgument);
    // The live-thread count, for the platform units.
    static void NoteThreadStarting();
    static void NoteThreadLeft();
    // Whether the attached thread has made its last call into the object.
    bool HasLeftObject() const;
};

}  // namespace NmThread
