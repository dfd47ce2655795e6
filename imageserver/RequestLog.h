// What one connection writes to the diagnostic log: its name ("connection
// N to HOST:PORT"), and the requests it sent with the time each was sent, so
// that an answer's line carries its round trip. Only the method name of a
// request is ever written, never its text (a "connect" holds the password).
// Does nothing while the log is off. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "foundation/ThreadMutex.h"

class CmRequestLog
{
public:
    CmRequestLog();

    // A new connection attempt: the name of the lines that follow.
    void Begin(const std::string& sHost, int nPort);
    // One line under the connection's name.
    void Line(const std::string& sText);
    // The request with this text (of which only the method is written) was
    // handed to the connection.
    void Sent(int32_t nRequestId, const std::string& sRequestText);
    // A response or the first frame for the request came; later ones for the
    // same id (the frames of a live stream) write nothing.
    void Answered(int32_t nRequestId, const char* pWhat);

    // The text between <methodname> and </methodname>; "?" when there is none.
    static std::string MethodOf(const std::string& sRequestText);

private:
    struct CmSent
    {
        int32_t nRequestId;
        std::string sMethod;
        std::chrono::steady_clock::time_point sent;
    };

    NmThread::CmCriticalSection m_lock;  // guards what follows
    std::string m_sName;
    // The requests not yet answered, oldest first; bounded, so that requests
    // never answered cannot pile up.
    std::deque<CmSent> m_sent;
};
