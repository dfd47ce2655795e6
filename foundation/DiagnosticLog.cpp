/*
 * Keeps one output stream, its path and its byte count behind a single mutex, with an atomic state
 * that lets IsOn skip the lock once the configuration is known. Write formats its line before
 * locking, rotates if the line would not fit, then appends and flushes. The functions ending in
 * Locked expect the caller to hold g_lock, which is not recursive.
 */
#include "foundation/DiagnosticLog.h"

#include "foundation/DateTime.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace NmDiagnosticLog
{

namespace
{

// Everything below is guarded by g_lock.
std::mutex g_lock;
std::FILE* g_pFile = nullptr;
bool g_bOwnsFile = false;
std::string g_sPath;
size_t g_nMaxBytes = DEFAULT_MAX_FILE_BYTES;
size_t g_nBytes = 0;

std::string Timestamp()
{
    return CmDateTime::FormatUtc(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

void CloseLocked()
{
    if (g_pFile != nullptr && g_bOwnsFile)
        std::fclose(g_pFile);
    g_pFile = nullptr;
    g_bOwnsFile = false;
    g_sPath.clear();
    g_nBytes = 0;
}

bool OpenFileLocked(const std::string& sPath, size_t nMaxBytes)
{
    CloseLocked();
    std::FILE* pFile = std::fopen(sPath.c_str(), "ab");
    if (pFile == nullptr)
        return false;
    // The position right after opening in append mode is up to the C library; seeking makes ftell
    // report the existing size.
    std::fseek(pFile, 0, SEEK_END);
    const long nSize = std::ftell(pFile);
    g_pFile = pFile;
    g_bOwnsFile = true;
    g_sPath = sPath;
    g_nMaxBytes = nMaxBytes;
    g_nBytes = nSize > 0 ? static_cast<size_t>(nSize) : 0;
    return true;
}

// The full file becomes FILE.1 and a new one starts.
void RotateLocked()
{
    // Path and limit are copied first because CloseLocked clears g_sPath.
    const std::string sPath = g_sPath;
    const size_t nMaxBytes = g_nMaxBytes;
    CloseLocked();
    const std::string sOld = sPath + ".1";
    std::remove(sOld.c_str());  // rename does not replace a file everywhere
    std::rename(sPath.c_str(), sOld.c_str());
    if (!OpenFileLocked(sPath, nMaxBytes))
        Detail::g_nState = Detail::STATE_OFF;
}

}  // namespace

namespace Detail
{

std::atomic<int> g_nState{STATE_UNREAD};

bool ReadConfiguration()
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Another thread may have read the configuration or opened a file while this one waited for
    // the lock; its result stands.
    if (g_nState.load() != STATE_UNREAD)
        return g_nState.load() == STATE_ON;
    const std::string sPath = ReadConfiguredPath();
    const bool bOn = !sPath.empty() && OpenFileLocked(sPath, DEFAULT_MAX_FILE_BYTES);
    g_nState = bOn ? STATE_ON : STATE_OFF;
    return bOn;
}

}  // namespace Detail

void Write(const std::string& sText)
{
    // This must come before the lock: the first IsOn may take g_lock itself in ReadConfiguration.
    if (!IsOn())
        return;
    std::string sLine = Timestamp() + " " + sText;
    for (char& c : sLine)
    {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    sLine += '\n';
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_pFile == nullptr)
        return;
    // With a limit of 100 and 90 bytes written, a 20-byte line rotates first. An empty file is
    // never rotated, so a line longer than the limit is still written.
    if (g_bOwnsFile && g_nBytes > 0 && g_nBytes + sLine.size() > g_nMaxBytes)
    {
        RotateLocked();
        if (g_pFile == nullptr)
            return;
    }
    std::fwrite(sLine.data(), 1, sLine.size(), g_pFile);
    std::fflush(g_pFile);
    g_nBytes += sLine.size();
}

bool OpenFile(const std::string& sPath, size_t nMaxBytes)
{
    std::lock_guard<std::mutex> lock(g_lock);
    const bool bOpen = OpenFileLocked(sPath, nMaxBytes);
    Detail::g_nState = bOpen ? Detail::STATE_ON : Detail::STATE_OFF;
    return bOpen;
}

void OpenStandardError()
{
    std::lock_guard<std::mutex> lock(g_lock);
    CloseLocked();
    g_pFile = stderr;
    Detail::g_nState = Detail::STATE_ON;
}

void Close()
{
    std::lock_guard<std::mutex> lock(g_lock);
    CloseLocked();
    Detail::g_nState = Detail::STATE_OFF;
}

}  // namespace NmDiagnosticLog
