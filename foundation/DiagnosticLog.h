// The diagnostic log: for support in the field, one timestamped line for
// each thing that explains what the client did and why (connects and their
// outcome, requests and their round trips, frames dropped, stalls,
// reconnects, render opens and fallbacks).
//
// Off by default. Switched on by naming a file: the environment variable
// QUORVEL_LOG or, on Windows, the string value "LogFile" under
// HKEY_CURRENT_USER\Software\Quorvel (the environment wins); a program can
// also send it to standard error. The file is bounded: once it passes its
// size it becomes FILE.1 (replacing the one before) and a new FILE starts.
//
// Lines carry no secret: callers never hand a password to it.
//
//   if (NmDiagnosticLog::IsOn())
//       NmDiagnosticLog::Write("connect 127.0.0.1:4000: accepted");
//
// Thread-safe. While it is off, IsOn is one atomic load; the configuration
// is read once, at the first IsOn.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace NmDiagnosticLog
{

// Where a file's size is bounded by default: about ten thousand lines.
const size_t DEFAULT_MAX_FILE_BYTES = 1u << 20;

namespace Detail
{
enum
{
    STATE_UNREAD = 0,
    STATE_OFF = 1,
    STATE_ON = 2
};
extern std::atomic<int> g_nState;
bool ReadConfiguration();
}  // namespace Detail

inline bool IsOn()
{
    const int nState = Detail::g_nState.load(std::memory_order_acquire);
    if (nState != Detail::STATE_UNREAD)
        return nState == Detail::STATE_ON;
    return Detail::ReadConfiguration();
}

// One line, with the time (UTC, to the millisecond) in front; nothing when
// the log is off. A line break in the text becomes a space.
void Write(const std::string& sText);

// Sends the log to this file from now on (appending), bounded to nMaxBytes
// before it rotates; false when the file cannot be opened (the log is then
// off).
bool OpenFile(const std::string& sPath, size_t nMaxBytes = DEFAULT_MAX_FILE_BYTES);
// Sends the log to standard error from now on.
void OpenStandardError();
// Switches the log off (closing its file).
void Close();

// The file the configuration names (environment, then registry on
// Windows); empty for none.
std::string ReadConfiguredPath();

}  // namespace NmDiagnosticLog
