#include "tools/play/Play.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "component/AudioPlayerComponent.h"
#include "component/AudioPlayerComponentCallbacks.h"
#include "foundation/Event.h"
#include "imageserver/ImageServerConnection.h"
#include "tools/play/OutputWindow.h"
#include "tools/play/RenderTap.h"

using NmAudioPlayerComponent::CmAudioPlayerComponent;

namespace NmPlay
{

namespace
{

const char* const USAGE = "usage: quorvel-play SOURCE [PASSWORD] [WHAT] [OUTPUT] [options]\n"
                          "source, either:\n"
                          "  --host H --port P --source GUID --user U   a server and one of its audio sources\n"
                          "  --config FILE.xml --user U                 an audio-device configuration document\n"
                          "password (never on the command line; without either it is empty):\n"
                          "  --password-env VAR     from the environment variable VAR\n"
                          "  --password-file F      from the first line of the file F\n"
                          "what to play (live by default):\n"
                          "  --live                 the live audio\n"
                          "  --from TIME            the recording from TIME: ISO 8601 UTC (2023-11-14T22:13:20.250Z)\n"
                          "                         or milliseconds since 1970\n"
                          "  --duration SECONDS     stop after this long (default: when interrupted)\n"
                          "output:\n"
                          "  --render null|waveout|dsound   the output (types 0, 1, 2; default waveout); an output\n"
                          "                         that cannot be opened falls back to the next one\n"
                          "  --volume V             0.0 to 1.0 (default 1.0)\n"
                          "  --mute                 start muted\n"
                          "  --wav FILE             also write the audio that reaches the output to FILE\n"
                          "  --auto-reconnect       reconnect a lost connection or a silent live stream\n"
                          "  --no-goto-window       playback keeps one goto in flight, also on a long link (for a\n"
                          "                         server that objects to several; overrides the configuration)\n"
                          "exit codes: 0 the duration is over or interrupted; 1 the connection attempt failed or the\n"
                          "connection ended for good; 2 bad arguments\n";

// Lines from the main thread and the event delivery thread, whole.
class CmPrinter
{
public:
    explicit CmPrinter(std::ostream& out)
        : m_out(out)
    {
    }
    void Line(const std::string& sLine)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_out << sLine << std::endl;
    }

private:
    std::mutex m_lock;
    std::ostream& m_out;
};

// Prints each event and hands its code to the main loop.
class CmPlayCallbacks : public NmAudioPlayerComponent::CmAudioPlayerComponentCallbacks
{
public:
    explicit CmPlayCallbacks(CmPrinter& printer)
        : CmAudioPlayerComponentCallbacks(true),
          m_printer(printer),
          m_evEvent(false, false)
    {
    }
    ~CmPlayCallbacks() override { StopDelivery(); }

    void OnConnectionAttemptCompleted(bool bConnectionSuccessful) override
    {
        m_printer.Line(std::string("event: connection attempt completed: ") +
                       (bConnectionSuccessful ? "succeeded" : "failed"));
        Queue(bConnectionSuccessful ? NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED
                                    : NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED);
    }
    void OnConnectionLost() override
    {
        m_printer.Line("event: connection lost");
        Queue(NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST);
    }

    // Waits up to nTimeoutMs for events and takes those that arrived.
    std::deque<int> Take(uint32_t nTimeoutMs)
    {
        m_evEvent.Wait(nTimeoutMs);
        std::lock_guard<std::mutex> guard(m_lock);
        std::deque<int> codes;
        codes.swap(m_codes);
        return codes;
    }

private:
    void Queue(int nCode)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_codes.push_back(nCode);
        }
        m_evEvent.Set();
    }

    CmPrinter& m_printer;
    std::mutex m_lock;
    std::deque<int> m_codes;
    NmThread::CmEvent m_evEvent;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool ReadDigits(const std::string& s, size_t& nPos, size_t nCount, unsigned& nValue)
{
    nValue = 0;
    for (size_t i = 0; i < nCount; ++i, ++nPos)
    {
        if (nPos >= s.size() || s[nPos] < '0' || s[nPos] > '9')
            return false;
        nValue = nValue * 10 + static_cast<unsigned>(s[nPos] - '0');
    }
    return true;
}

bool Expect(const std::string& s, size_t& nPos, char c)
{
    if (nPos >= s.size() || s[nPos] != c)
        return false;
    ++nPos;
    return true;
}

bool ParseNumber(const std::string& sText, double dMin, double dMax, double& dValue)
{
    if (sText.empty())
        return false;
    char* pEnd = nullptr;
    const double d = std::strtod(sText.c_str(), &pEnd);
    if (*pEnd != '\0' || !std::isfinite(d) || d < dMin || d > dMax)
        return false;
    dValue = d;
    return true;
}

bool ReadTextFile(const std::string& sPath, std::string& sText)
{
    std::ifstream file(sPath, std::ios::binary);
    if (!file)
        return false;
    sText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

std::string ConnectionStateName(int nState)
{
    switch (nState)
    {
        case CONNECTION_STATE_DISCONNECTED:
            return "disconnected";
        case CONNECTION_STATE_CONNECTING:
            return "connecting";
        case CONNECTION_STATE_CONNECTED:
            return "connected";
        case CONNECTION_STATE_BROKEN:
            return "broken";
    }
    return "unknown";
}

std::string RenderKindName(int nKind)
{
    switch (nKind)
    {
        case 0:
            return "null";
        case 1:
            return "waveout";
        case 2:
            return "dsound";
    }
    return "none";
}

// "[##########..........] -12 dBFS" for the peak of 16-bit samples.
std::string LevelMeter(int nPeak)
{
    const int nWidth = 20;
    const double dDb = nPeak > 0 ? 20.0 * std::log10(nPeak / 32768.0) : -1000.0;
    // The bar spans -60 dBFS to full scale.
    int nFilled = static_cast<int>(std::lround((dDb + 60.0) / 60.0 * nWidth));
    nFilled = std::max(0, std::min(nWidth, nFilled));
    std::string s = "[" + std::string(static_cast<size_t>(nFilled), '#') +
                    std::string(static_cast<size_t>(nWidth - nFilled), '.') + "] ";
    if (nPeak <= 0)
        return s + "silence";
    char aDb[32];
    std::snprintf(aDb, sizeof(aDb), "%.0f dBFS", dDb);
    return s + aDb;
}

std::string FormatDuration(int64_t llMs)
{
    char aText[32];
    std::snprintf(aText, sizeof(aText), "%lld.%01lld s", static_cast<long long>(llMs / 1000),
                  static_cast<long long>((llMs % 1000) / 100));
    return aText;
}

class CmPlaySession
{
public:
    CmPlaySession(const CmPlayOptions& options, CmPrinter& printer, const std::atomic<bool>* pInterrupted)
        : m_options(options),
          m_printer(printer),
          m_pInterrupted(pInterrupted),
          m_callbacks(printer),
          m_tap(options.sWavFile),
          m_component(&m_callbacks)
    {
    }

    ~CmPlaySession()
    {
        // Ends every thread that could still report or play.
        m_component.Close();
        m_callbacks.StopDelivery();
    }

    int Run()
    {
        m_component.Init();
        if (!m_component.IsOpen())
        {
            m_printer.Line("error: the player cannot be set up");
            return PLAY_EXIT_CONNECTION_FAILED;
        }
        const int32_t nParam = m_options.nRenderType == 2 ? GetOutputWindow() : 0;
        m_component.SetPreferredAudioRender(m_options.nRenderType, nParam);
        m_component.SetRenderDecorator(&m_tap);
        m_component.SetVolume(m_options.dVolume);
        m_component.SetMuting(m_options.bMute);
        m_component.SetAutoReconnectStatus(m_options.bAutoReconnect);

        bool bStarted;
        if (m_options.sConfigurationXml.empty())
        {
            m_printer.Line("connecting to " + m_options.sHost + ":" + std::to_string(m_options.nPort) + ", source " +
                           m_options.sSourceGuid + ", as " + m_options.sUser);
            bStarted = m_component.Connect(m_options.sUser.c_str(), m_options.sPassword.c_str(),
                                           m_options.sHost.c_str(), m_options.nPort, m_options.sSourceGuid.c_str());
        }
        else
        {
            m_printer.Line("connecting to the configured audio source as " + m_options.sUser);
            bStarted = m_component.ConnectUsingConfigurationXml(m_options.sUser.c_str(), m_options.sPassword.c_str(),
                                                                m_options.sConfigurationXml.c_str());
        }
        // After the connect: the option wins over the configuration's element.
        if (m_options.bNoGotoWindow)
            m_component.SetGotoWindowEnabled(false);
        if (!bStarted)
        {
            m_printer.Line("error: the configuration does not name a server and an audio source "
                           "(guid, hostname, port, connectparam)");
            return PLAY_EXIT_BAD_ARGUMENTS;
        }
        const int nExit = Loop();
        m_component.Close();
        m_tap.FinishWav();
        for (const std::string& sFile : m_tap.GetWavFiles())
            m_printer.Line("wav: wrote " + sFile);
        if (m_tap.HasWavFailed())
            m_printer.Line("error: the WAV file could not be written completely");
        return nExit;
    }

private:
    typedef std::chrono::steady_clock Clock;

    int Loop()
    {
        const Clock::time_point start = Clock::now();
        const bool bTimed = m_options.dDurationS > 0.0;
        const Clock::time_point deadline =
            start + std::chrono::milliseconds(static_cast<int64_t>(m_options.dDurationS * 1000.0));
        Clock::time_point nextStatus = start + std::chrono::seconds(1);
        uint64_t nFormatChanges = 0;
        int nKind = -1;
        while (true)
        {
            if (m_pInterrupted != nullptr && *m_pInterrupted)
            {
                m_printer.Line("interrupted");
                return PLAY_EXIT_DONE;
            }
            if (bTimed && Clock::now() >= deadline)
            {
                if (!m_bEverConnected)
                {
                    m_printer.Line("error: no connection within the duration");
                    return PLAY_EXIT_CONNECTION_FAILED;
                }
                m_printer.Line("done");
                return PLAY_EXIT_DONE;
            }
            for (int nCode : m_callbacks.Take(50))
            {
                const int nExit = OnEvent(nCode);
                if (nExit >= 0)
                    return nExit;
            }

            CmRenderTap::SmSnapshot snapshot = m_tap.TakeSnapshot();
            m_nPeak = std::max(m_nPeak, snapshot.nPeak);
            if (snapshot.nKind != nKind)
            {
                nKind = snapshot.nKind;
                std::string sLine = "output: " + RenderKindName(nKind);
                if (nKind < PreferredKind())
                    sLine += "; " + RenderKindName(PreferredKind()) + " could not be opened";
                m_printer.Line(sLine);
            }
            if (snapshot.nFormatChanges != nFormatChanges)
            {
                nFormatChanges = snapshot.nFormatChanges;
                const UMC::AudioStreamInfo& f = snapshot.format;
                m_printer.Line("format: " + std::to_string(f.nSampleFrequency) + " Hz, " + std::to_string(f.nChannels) +
                               (f.nChannels == 1 ? " channel, " : " channels, ") + std::to_string(f.nBitPerSample) +
                               " bit");
            }
            m_llPlayedMs = snapshot.llPlayedMs;
            if (m_bPlaying && Clock::now() >= nextStatus)
            {
                PrintStatus();
                nextStatus += std::chrono::seconds(1);
            }
        }
    }

    // The exit code when the run ends here, else -1.
    int OnEvent(int nCode)
    {
        switch (nCode)
        {
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED:
                m_bEverConnected = true;
                if (!m_bPlaying)
                    return StartAudio();
                if (!m_options.bLive)
                {
                    // After a reconnect the player starts anew; playback goes on
                    // from where it was.
                    m_component.PlaybackReSync(Position());
                }
                return -1;
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED:
                if (!m_options.bAutoReconnect)
                    return PLAY_EXIT_CONNECTION_FAILED;
                if (m_component.GetConnectionFailureCode() == CONNECTION_FAILURE_REFUSED)
                {
                    m_printer.Line("error: the server refused the login");
                    return PLAY_EXIT_CONNECTION_FAILED;
                }
                return -1;
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST:
                if (!m_options.bAutoReconnect)
                {
                    m_printer.Line("error: the connection is lost and auto-reconnect is off");
                    return PLAY_EXIT_CONNECTION_FAILED;
                }
                return -1;
        }
        return -1;
    }

    int StartAudio()
    {
        bool bStarted;
        if (m_options.bLive)
        {
            bStarted = m_component.LiveStart();
            m_printer.Line(bStarted ? "live audio started" : "error: live audio could not be started");
        }
        else
        {
            bStarted = m_component.PlaybackStart(m_options.llFromMs, true, 1.0);
            m_printer.Line(bStarted ? "playback from " + FormatTime(m_options.llFromMs)
                                    : "error: playback could not be started");
        }
        if (!bStarted)
            return PLAY_EXIT_CONNECTION_FAILED;
        m_bPlaying = true;
        return -1;
    }

    int64_t Position() const { return m_options.llFromMs + m_llPlayedMs; }

    // The kind the chosen render type asks for before any fallback.
    int PreferredKind() const
    {
        if (m_options.nRenderType == 2)
            return GetOutputWindow() != 0 ? 2 : 1;
        return m_options.nRenderType;
    }

    void PrintStatus()
    {
        std::string sLine = "status: " + ConnectionStateName(m_component.GetConnectionState());
        if (m_options.bLive)
            sLine += ", live, " + FormatDuration(m_llPlayedMs) + " played";
        else
            sLine += ", playback at " + FormatTime(Position());
        sLine += ", level " + LevelMeter(m_nPeak);
        m_nPeak = 0;
        m_printer.Line(sLine);
    }

    const CmPlayOptions& m_options;
    CmPrinter& m_printer;
    const std::atomic<bool>* m_pInterrupted;
    // Declared before the component, which reports to them and uses them
    // until it is destroyed.
    CmPlayCallbacks m_callbacks;
    CmRenderTap m_tap;
    CmAudioPlayerComponent m_component;
    bool m_bEverConnected = false;
    bool m_bPlaying = false;
    int m_nPeak = 0;
    int64_t m_llPlayedMs = 0;
};

}  // namespace

bool ParseTime(const std::string& sText, int64_t& llMs)
{
    if (sText.empty())
        return false;
    if (sText.find_first_not_of("0123456789") == std::string::npos)
    {
        if (sText.size() > 16)
            return false;
        llMs = std::strtoll(sText.c_str(), nullptr, 10);
        return true;
    }
    size_t nPos = 0;
    unsigned nYear, nMonth, nDay, nHour, nMinute, nSecond;
    if (!ReadDigits(sText, nPos, 4, nYear) || !Expect(sText, nPos, '-') || !ReadDigits(sText, nPos, 2, nMonth) ||
        !Expect(sText, nPos, '-') || !ReadDigits(sText, nPos, 2, nDay))
        return false;
    if (nPos >= sText.size() || (sText[nPos] != 'T' && sText[nPos] != ' '))
        return false;
    ++nPos;
    if (!ReadDigits(sText, nPos, 2, nHour) || !Expect(sText, nPos, ':') || !ReadDigits(sText, nPos, 2, nMinute) ||
        !Expect(sText, nPos, ':') || !ReadDigits(sText, nPos, 2, nSecond))
        return false;
    unsigned nMilli = 0;
    if (nPos < sText.size() && sText[nPos] == '.')
    {
        ++nPos;
        unsigned nScale = 100;
        size_t nDigits = 0;
        while (nPos < sText.size() && sText[nPos] >= '0' && sText[nPos] <= '9')
        {
            if (nDigits < 3)
                nMilli += static_cast<unsigned>(sText[nPos] - '0') * nScale;
            nScale /= 10;
            ++nDigits;
            ++nPos;
        }
        if (nDigits == 0)
            return false;
    }
    if (nPos < sText.size() && sText[nPos] == 'Z')
        ++nPos;
    if (nPos != sText.size())
        return false;
    static const unsigned DAYS_IN_MONTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nYear < 1970 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DAYS_IN_MONTH[nMonth - 1] || nHour > 23 ||
        nMinute > 59 || nSecond > 59)
        return false;
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nMonth == 2 && nDay == 29 && !bLeap)
        return false;
    const int64_t llDays = DaysFromCivil(nYear, nMonth, nDay);
    llMs = ((llDays * 24 + nHour) * 60 + nMinute) * 60000LL + nSecond * 1000LL + nMilli;
    return true;
}

std::string FormatTime(int64_t llMs)
{
    int64_t llDays = llMs / 86400000LL;
    int64_t llRest = llMs % 86400000LL;
    if (llRest < 0)
    {
        llRest += 86400000LL;
        --llDays;
    }
    int64_t llYear;
    unsigned nMonth, nDay;
    CivilFromDays(llDays, llYear, nMonth, nDay);
    char aText[40];
    std::snprintf(aText, sizeof(aText), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(llYear),
                  nMonth, nDay, static_cast<long long>(llRest / 3600000), static_cast<long long>(llRest / 60000 % 60),
                  static_cast<long long>(llRest / 1000 % 60), static_cast<long long>(llRest % 1000));
    return aText;
}

std::string GetPlayUsage()
{
    return USAGE;
}

bool ParsePlayOptions(const std::vector<std::string>& args, CmPlayOptions& options, std::string& sError)
{
    options = CmPlayOptions();
    bool bHost = false, bPort = false, bSource = false, bUser = false, bConfig = false;
    bool bLive = false, bFrom = false, bPassword = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& sOption = args[i];
        std::string sValue;
        auto value = [&]() {
            if (i + 1 >= args.size())
            {
                sError = sOption + " needs a value";
                return false;
            }
            sValue = args[++i];
            return true;
        };
        auto once = [&](bool& bSeen) {
            if (bSeen)
            {
                sError = sOption + " is given twice";
                return false;
            }
            bSeen = true;
            return true;
        };
        if (sOption == "--password")
        {
            sError = "a password is never given on the command line; use --password-env or --password-file";
            return false;
        }
        else if (sOption == "--host")
        {
            if (!once(bHost) || !value())
                return false;
            options.sHost = sValue;
        }
        else if (sOption == "--port")
        {
            double dPort = 0;
            if (!once(bPort) || !value())
                return false;
            if (!ParseNumber(sValue, 1, 65535, dPort) || dPort != std::floor(dPort))
            {
                sError = "--port needs a TCP port, 1 to 65535";
                return false;
            }
            options.nPort = static_cast<int>(dPort);
        }
        else if (sOption == "--source")
        {
            if (!once(bSource) || !value())
                return false;
            options.sSourceGuid = sValue;
        }
        else if (sOption == "--user")
        {
            if (!once(bUser) || !value())
                return false;
            options.sUser = sValue;
        }
        else if (sOption == "--config")
        {
            if (!once(bConfig) || !value())
                return false;
            if (!ReadTextFile(sValue, options.sConfigurationXml) || options.sConfigurationXml.empty())
            {
                sError = "cannot read the configuration file " + sValue;
                return false;
            }
        }
        else if (sOption == "--password-env")
        {
            if (!once(bPassword) || !value())
                return false;
            const char* pPassword = std::getenv(sValue.c_str());
            if (pPassword == nullptr)
            {
                sError = "the environment variable " + sValue + " is not set";
                return false;
            }
            options.sPassword = pPassword;
        }
        else if (sOption == "--password-file")
        {
            if (!once(bPassword) || !value())
                return false;
            std::string sText;
            if (!ReadTextFile(sValue, sText))
            {
                sError = "cannot read the password file " + sValue;
                return false;
            }
            const size_t nEnd = sText.find_first_of("\r\n");
            options.sPassword = sText.substr(0, nEnd);
        }
        else if (sOption == "--live")
        {
            if (!once(bLive))
                return false;
        }
        else if (sOption == "--from")
        {
            if (!once(bFrom) || !value())
                return false;
            if (!ParseTime(sValue, options.llFromMs) || options.llFromMs <= 0)
            {
                sError = "--from needs an ISO 8601 UTC time (2023-11-14T22:13:20Z) or milliseconds since 1970";
                return false;
            }
            options.bLive = false;
        }
        else if (sOption == "--duration")
        {
            if (!value() || !ParseNumber(sValue, 0.001, 1e7, options.dDurationS))
            {
                sError = "--duration needs a positive number of seconds";
                return false;
            }
        }
        else if (sOption == "--render")
        {
            if (!value())
                return false;
            if (sValue == "null" || sValue == "0")
                options.nRenderType = 0;
            else if (sValue == "waveout" || sValue == "1")
                options.nRenderType = 1;
            else if (sValue == "dsound" || sValue == "2")
                options.nRenderType = 2;
            else
            {
                sError = "--render takes null, waveout or dsound";
                return false;
            }
        }
        else if (sOption == "--volume")
        {
            if (!value() || !ParseNumber(sValue, 0.0, 1.0, options.dVolume))
            {
                sError = "--volume needs a number from 0.0 to 1.0";
                return false;
            }
        }
        else if (sOption == "--mute")
        {
            options.bMute = true;
        }
        else if (sOption == "--auto-reconnect")
        {
            options.bAutoReconnect = true;
        }
        else if (sOption == "--no-goto-window")
        {
            options.bNoGotoWindow = true;
        }
        else if (sOption == "--wav")
        {
            if (!value())
                return false;
            options.sWavFile = sValue;
        }
        else
        {
            sError = "unknown option " + sOption;
            return false;
        }
    }
    if (bLive && bFrom)
    {
        sError = "--live and --from exclude each other";
        return false;
    }
    if (bConfig && (bHost || bPort || bSource))
    {
        sError = "--config names the source itself; it takes no --host, --port or --source";
        return false;
    }
    if (!bConfig && !(bHost && bPort && bSource))
    {
        sError = "name the source with --host, --port and --source, or with --config";
        return false;
    }
    if (!bUser)
    {
        sError = "--user is needed";
        return false;
    }
    return true;
}

int RunPlay(const CmPlayOptions& options, std::ostream& out, const std::atomic<bool>* pInterrupted)
{
    CmPrinter printer(out);
    CmPlaySession session(options, printer, pInterrupted);
    return session.Run();
}

int PlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* pInterrupted)
{
    for (const std::string& sArg : args)
    {
        if (sArg == "--help" || sArg == "-h")
        {
            out << USAGE;
            return PLAY_EXIT_DONE;
        }
    }
    CmPlayOptions options;
    std::string sError;
    if (!ParsePlayOptions(args, options, sError))
    {
        err << "quorvel-play: " << sError << "\n" << USAGE;
        return PLAY_EXIT_BAD_ARGUMENTS;
    }
    return RunPlay(options, out, pInterrupted);
}

}  // namespace NmPlay
