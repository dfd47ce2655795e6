#ifndef QUORVEL_COMPONENT_RECORDINGCALLBACKS_H
#define QUORVEL_COMPONENT_RECORDINGCALLBACKS_H

#include "component/AudioPlayerComponentCallbacks.h"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <thread>
#include <vector>

namespace NmAudioPlayerComponent
{

// Callbacks for tools and tests: records every delivered event, optionally
// prints one line per event and runs a handler on the delivery thread. Like
// the control, it passes on no event of a connection that the host has
// already closed or replaced.
class CmRecordingCallbacks : public CmAudioPlayerComponentCallbacks
{
public:
    struct SmDeliveredEvent
    {
        int nCode;                 // COMPONENT_EVENT_...
        std::thread::id idThread;  // the thread that delivered it
        uint32_t nConnection;      // the connection that raised it
    };

    // pOutput, when given, receives one line per event and must outlive the
    // object.
    explicit CmRecordingCallbacks(bool bThreaded = true, std::ostream* pOutput = nullptr);
    ~CmRecordingCallbacks() override;

    // Runs on the delivery thread for every event, before the event is
    // recorded; it may block or call back into the component.
    void SetHandler(std::function<void(int nCode)> fnHandler);

    std::vector<SmDeliveredEvent> GetEvents() const;
    std::vector<int> GetCodes() const;
    void Clear();

    // True once at least nCount events have been recorded; false when that
    // has not happened within nTimeoutMs.
    bool WaitForEvents(size_t nCount, uint32_t nTimeoutMs) const;

    // The line printed for an event code, without line feed.
    static const char* Describe(int nCode);

    void OnConnectionAttemptCompleted(bool bConnectionSuccessful) override;
    void OnConnectionLost() override;

private:
    void Record(int nCode);

    mutable NmThread::CmCriticalSection m_csEvents;  // guards the next two
    std::vector<SmDeliveredEvent> m_vecEvents;
    std::function<void(int)> m_fnHandler;
    std::ostream* const m_pOutput;
    mutable NmThread::CmEvent m_evRecorded;  // auto-reset; set on each record
};

}  // namespace NmAudioPlayerComponent

#endif
