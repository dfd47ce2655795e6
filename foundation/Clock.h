// The monotonic millisecond clock that timing code reads, and the waits that
// take their deadlines from it. Code that paces itself (the reactor, the
// player) reads one clock object instead of the system's clock, so that a
// test can run it on a clock of its own and move time on without waiting.
#pragma once

#include "foundation/Event.h"

#include <atomic>
#include <cstdint>

namespace NmClock
{

class ImClock
{
public:
    virtual ~ImClock() {}

    // Milliseconds since an arbitrary start; never goes back.
    virtual int64_t Now() const = 0;
    // Waits until the event is set (true) or llTimeoutMs have passed on this
    // clock (false); a negative time-out waits without a limit.
    virtual bool Wait(NmThread::CmEvent& event, int64_t llTimeoutMs) = 0;
    // Lets llMs pass on this clock.
    virtual void Sleep(int64_t llMs) = 0;
};

// The system's monotonic clock; real waits.
class CmSystemClock : public ImClock
{
public:
    int64_t Now() const override;
    bool Wait(NmThread::CmEvent& event, int64_t llTimeoutMs) override;
    void Sleep(int64_t llMs) override;
};

// The process's system clock.
ImClock& SystemClock();

// A clock that moves only when told to. A wait that times out moves the clock
// to its deadline at once instead of waiting; a wait without a limit waits
// for the event. Now may be read from any thread.
class CmManualClock : public ImClock
{
public:
    explicit CmManualClock(int64_t llStartMs = 0);

    int64_t Now() const override;
    bool Wait(NmThread::CmEvent& event, int64_t llTimeoutMs) override;
    void Sleep(int64_t llMs) override;

    // Moves the clock on by llMs (a negative value changes nothing).
    void Advance(int64_t llMs);
    // Moves the clock to llMs, if that is later.
    void AdvanceTo(int64_t llMs);

private:
    std::atomic<int64_t> m_llNow;
};

}  // namespace NmClock
