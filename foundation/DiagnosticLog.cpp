#include "foundation/DiagnosticLog.h"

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

// Days since 1970-01-01 to year, month and day of the proleptic Gregorian
// calendar (the civil-from-days algorithm of H. Hinnant's date library):
// no platform call, so it is the same on every build and thread-safe.
void CivilFromDays(int64_t llDays, int& nYear, unsigned& nMonth, unsigned& nDay)
{
    llDays += 719468;
    const int64_t llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
    const unsigned nDayOfEra = static_cast<unsigned>(llDays - llEra * 146097);
    const unsigned nYearOfEra = (nDayOfEra - nDayOfEra / 1460 + nDayOfEra / 36524 - nDayOfEra / 146096) / 365;
    const unsigned nDayOfYear = nDayOfEra - (365 * nYearOfEra + nYearOfEra / 4 - nYearOfEra / 100);
    const unsigned nMonthIndex = (5 * nDayOfYear + 2) / 153;
    nDay = nDayOfYear - (153 * nMonthIndex + 2) / 5 + 1;
    nMonth = nMonthIndex < 10 ? nMonthIndex + 3 : nMonthIndex - 9;
    nYear = static_cast<int>(static_cast<int64_t>(nYearOfEra) + llEra * 400 + (nMonth <= 2 ? 1 : 0));
}

std::string Timestamp()
{
    const int64_t llMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const int64_t llDayMs = 86400000;
    const int64_t llDays = (llMs >= 0 ? llMs : llMs - llDayMs + 1) / llDayMs;
    const int64_t llOfDay = llMs - llDays * llDayMs;
    int nYear = 0;
    unsigned nMonth = 0;
    unsigned nDay = 0;
    CivilFromDays(llDays, nYear, nMonth, nDay);
    char text[80];  // room for any value the compiler cannot bound
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", nYear, nMonth, nDay,
                  static_cast<int>(llOfDay / 3600000), static_cast<int>(llOfDay / 60000 % 60),
                  static_cast<int>(llOfDay / 1000 % 60), static_cast<int>(llOfDay % 1000));
    return text;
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
