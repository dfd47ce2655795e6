#include "tools/play/Play.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

#include "component/AudioPlayerComponent.h"
#include "component/AudioPlayerComponentCallbacks.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/Event.h"
#include "imageserver/AudioDeviceConfiguration.h"
#include "imageserver/ImageServerConnection.h"
#include "tools/play/OutputWindow.h"
#include "tools/play/Platform.h"
#include "tools/play/RenderTap.h"
#include "tools/play/WavOutput.h"

using NmAudioPlayerComponent::CmAudioPlayerComponent;

namespace NmPlay
{

namespace
{

const char* const USAGE =
    "usage: quorvel-play (--host H --port P --source GUID | --config FILE.xml) --user U [options]\n"
    "the audio source, either:\n"
    "  --host H --port P --source GUID   a server and the GUID of one of its audio sources\n"
    "  --config FILE.xml                 an audio-device configuration document\n"
    "  --user U                          the user name to log in with\n"
    "password (never on the command line; without either it is empty):\n"
    "  --password-env VAR     from the environment variable VAR\n"
    "  --password-file F      from the first line of the file F\n"
    "what to play (live by default):\n"
    "  --live                 the live audio\n"
    "  --from TIME            the recording from TIME: ISO 8601 UTC (2023-11-14T22:13:20.250Z),\n"
    "                         milliseconds since 1970, or a time ago (-30s, -5m, -2h)\n"
    "  --duration SECONDS     stop after this long (default: when interrupted)\n"
    "  --timeout SECONDS      give up when not connected after this long (default 10; 0: never)\n"
    "output:\n"
    "  --render null|waveout|dsound   the output (types 0, 1, 2; default waveout); an output\n"
    "                         that cannot be opened falls back to the next one\n"
    "  --device NAME          the ALSA device of the waveout output (Linux; default \"default\")\n"
    "  --volume V             0.0 to 1.0 (default 1.0)\n"
    "  --mute                 start muted\n"
    "  --wav FILE             also write the audio that reaches the output to FILE (\"-\": to\n"
    "                         standard output; the messages then go to standard error)\n"
    "  --auto-reconnect       reconnect a lost connection or a silent live stream\n"
    "  --no-goto-window       playback keeps one goto in flight, also on a long link (for a\n"
    "                         server that objects to several; overrides the configuration)\n"
    "  -q, --quiet            print errors only\n"
    "  --verbose              the diagnostic log (connects, requests, drops, stalls,\n"
    "                         reconnects, renders) to standard error\n"
    "  -h, --help             this text;  --version  the version\n"
    "exit codes: 0 done or interrupted; 1 the connection ended for good; 2 bad arguments (also a\n"
    "source that is no GUID); 3 the server refused the login; 4 the connection was refused or the\n"
    "server is unreachable; 5 host not found; 6 timed out; 7 no recorded audio at --from;\n"
    "8 the WAV output could not be written\n";

const char* const HELP_HINT = " (quorvel-play --help lists the options)";

// Lines from the main thread and the event delivery thread, whole. Errors go
// to their own stream; on a terminal the status line is rewritten in place,
// and anything else printed first clears it.
class CmPrinter
{
public:
    CmPrinter(std::ostream& info, bool bInfoIsTerminal, std::ostream& err, bool bErrIsTerminal, bool bQuiet)
        : m_info(info),
          m_err(err),
          m_bInPlace(bInfoIsTerminal),
          m_bShared(&info == &err || (bInfoIsTerminal && bErrIsTerminal)),
          m_bQuiet(bQuiet)
    {
    }
    ~CmPrinter() { EndStatus(); }

    void Line(const std::string& sLine)
    {
        if (m_bQuiet)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        ClearStatus();
        m_info << sLine << std::endl;
    }
    void Error(const std::string& sLine)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bShared)
            ClearStatus();
        m_err << "quorvel-play: " << sLine << std::endl;
    }
    void Status(const std::string& sLine)
    {
        if (m_bQuiet)
            return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bInPlace)
        {
            m_info << sLine << std::endl;
            return;
        }
        // Spaces over what is left of a longer line before.
        const size_t nPad = m_nStatusLength > sLine.size() ? m_nStatusLength - sLine.size() : 0;
        m_info << '\r' << sLine << std::string(nPad, ' ') << std::flush;
        m_nStatusLength = sLine.size();
    }
    // The status line stays as it is, and what follows goes below it.
    void EndStatus()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_nStatusLength > 0)
            m_info << std::endl;
        m_nStatusLength = 0;
    }

private:
    void ClearStatus()
    {
        if (m_nStatusLength == 0)
            return;
        m_info << '\r' << std::string(m_nStatusLength, ' ') << '\r' << std::flush;
        m_nStatusLength = 0;
    }

    std::mutex m_lock;
    std::ostream& m_info;
    std::ostream& m_err;
    const bool m_bInPlace;
    const bool m_bShared;  // errors show on the status line's terminal
    const bool m_bQuiet;
    size_t m_nStatusLength = 0;  // of the status line on the terminal now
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
        // The result of the wait does not matter, since the queue is emptied either way. After a
        // timeout the caller simply gets an empty list.
        m_evEvent.Wait(nTimeoutMs);
        std::lock_guard<std::mutex> guard(m_lock);
        std::deque<int> codes;
        // Swapping takes all waiting codes in their order of arrival and holds the lock only
        // briefly. One wake-up may bring several codes.
        codes.swap(m_codes);
        return codes;
    }

private:
    void Queue(int nCode)
    {
        {
            // The code is queued before the event is set, so a woken Take finds it. The inner
            // block frees the lock first, so that Take does not wake up only to wait for it.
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
    // Years are counted from March, which puts the leap day at the end of the year; January and
    // February therefore belong to the year before.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. Subtracting 399 makes the division round down for
    // negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of the year counted from March 1. For 2023-11-14 the month index is 8, so (153 * 8 +
    // 2) / 5 + 14 - 1 = 258.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01. The example goes on with era 5
    // and doe 23 * 365 + 5 + 258 = 8658, which gives 730485 + 8658 - 719468 = 19675.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Needs exactly nCount digits. On failure nPos stays at the offending character and nValue is
// incomplete, so a caller has to give up.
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
    // The test for finite values is needed because strtod accepts "nan", and both range
    // comparisons are false for it. dValue is left alone on failure.
    if (*pEnd != '\0' || !std::isfinite(d) || d < dMin || d > dMax)
        return false;
    dValue = d;
    return true;
}

bool ReadTextFile(const std::string& sPath, std::string& sText)
{
    // Binary mode keeps carriage returns, which is why the password reader cuts at both line-end
    // characters. An empty file still counts as read.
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
    // A peak of 1024 is 20 * log10(1024 / 32768) = -30.1 dB, so (-30.1 + 60) / 60 * 20 rounds to
    // 10 filled places. The value -1000 stands for silence and avoids the logarithm of zero.
    const int nWidth = 20;
    const double dDb = nPeak > 0 ? 20.0 * std::log10(nPeak / 32768.0) : -1000.0;
    // The bar spans -60 dBFS to full scale.
    int nFilled = static_cast<int>(std::lround((dDb + 60.0) / 60.0 * nWidth));
    // Quiet peaks fall below the bar: a peak of 1 is about -90 dBFS and shows an empty bar, but
    // its number is still printed.
    nFilled = std::max(0, std::min(nWidth, nFilled));
    std::string s = "[" + std::string(static_cast<size_t>(nFilled), '#') +
                    std::string(static_cast<size_t>(nWidth - nFilled), '.') + "] ";
    if (nPeak <= 0)
        return s + "silence";
    char aDb[32];
    std::snprintf(aDb, sizeof(aDb), "%.0f dBFS", dDb);
    return s + aDb;
}

// Cuts to tenths without rounding: 12345 ms becomes "12.3 s".
std::string FormatDuration(int64_t llMs)
{
    char aText[32];
    std::snprintf(aText, sizeof(aText), "%lld.%01lld s", static_cast<long long>(llMs / 1000),
                  static_cast<long long>((llMs % 1000) / 100));
    return aText;
}

// A connection failure in words, with its exit code.
struct SmFailure
{
    std::string sMessage;
    int nExit;
};

class CmPlaySession
{
public:
    CmPlaySession(const CmPlayOptions& options, CmPrinter& printer, CmWavOutput* pWav,
                  const std::atomic<bool>* pInterrupted)
        : m_options(options),
          m_printer(printer),
          m_pInterrupted(pInterrupted),
          m_pWav(pWav),
          m_callbacks(printer),
          m_tap(pWav, options.sDevice),
          m_component(&m_callbacks)
    {
    }

    // Also covers the early returns of Run. After a complete run this is a second Close.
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
            m_printer.Error("the player cannot be set up");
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
            m_printer.Line("connecting to " + ServerName() + ", source " + m_options.sSourceGuid + ", as " +
                           m_options.sUser);
            bStarted = m_component.Connect(m_options.sUser.c_str(), m_options.sPassword.c_str(),
                                           m_options.sHost.c_str(), m_options.nPort, m_options.sSourceGuid.c_str());
        }
        else
        {
            m_printer.Line("connecting to " + ServerName() + ", source " + m_options.sSourceGuid +
                           " (from the "
                           "configuration), as " +
                           m_options.sUser);
            bStarted = m_component.ConnectUsingConfigurationXml(m_options.sUser.c_str(), m_options.sPassword.c_str(),
                                                                m_options.sConfigurationXml.c_str());
        }
        // After the connect: the option wins over the configuration's element.
        if (m_options.bNoGotoWindow)
            m_component.SetGotoWindowEnabled(false);
        if (!bStarted)
        {
            m_printer.Error("the configuration does not name a server and an audio source "
                            "(guid, hostname, port, connectparam)");
            return PLAY_EXIT_BAD_ARGUMENTS;
        }
        int nExit = Loop();
        m_component.Close();
        m_printer.EndStatus();
        return Finish(nExit);
    }

private:
    typedef std::chrono::steady_clock Clock;

    // Completes the WAV output and says what became of it; the exit code.
    int Finish(int nExit)
    {
        if (m_pWav == nullptr)
            return nExit;
        m_tap.FinishWav();
        std::string sError;
        for (const std::string& sFile : m_pWav->GetWrittenFiles())
            m_printer.Line("wav: wrote " + (sFile == "-" ? std::string("standard output") : sFile));
        if (m_tap.HasWavFailed(sError))
        {
            m_printer.Error(sError);
            if (nExit == PLAY_EXIT_DONE)
                nExit = PLAY_EXIT_WAV_FAILED;
        }
        return nExit;
    }

    std::string ServerName() const { return m_options.sHost + ":" + std::to_string(m_options.nPort); }

    // The end of a run that played; a recording that gave nothing to hear
    // is no success.
    int EndOfPlaying()
    {
        if (!m_options.bLive && !m_bHeard)
        {
            m_printer.Error(NoRecordingMessage());
            return PLAY_EXIT_NO_RECORDING;
        }
        return PLAY_EXIT_DONE;
    }

    std::string NoRecordingMessage() const
    {
        return "no recorded audio was found at " + FormatTime(m_options.llFromMs) + " (played " +
               FormatDuration(m_llPlayedMs) + " of silence)";
    }

    // What the loop keeps from one turn to the next.
    struct SmLoopState
    {
        Clock::time_point nextStatus;
        Clock::time_point playingSince;  // zero until playing
        bool bWarnedSilence = false;
        uint64_t nFormatChanges = 0;
        int nKind = -1;
    };

    int Loop()
    {
        const Clock::time_point start = Clock::now();
        const bool bTimed = m_options.dDurationS > 0.0;
        const Clock::time_point deadline =
            start + std::chrono::milliseconds(static_cast<int64_t>(m_options.dDurationS * 1000.0));
        const bool bTimeout = m_options.dTimeoutS > 0.0;
        const Clock::time_point giveUp =
            start + std::chrono::milliseconds(static_cast<int64_t>(m_options.dTimeoutS * 1000.0));
        SmLoopState state;
        state.nextStatus = start + std::chrono::seconds(1);
        while (true)
        {
            if (m_pInterrupted != nullptr && *m_pInterrupted)
            {
                m_printer.Line("interrupted");
                return m_bPlaying ? EndOfPlaying() : PLAY_EXIT_DONE;
            }
            const Clock::time_point now = Clock::now();
            if (!m_bEverConnected && ((bTimeout && now >= giveUp) || (bTimed && now >= deadline)))
                return TimedOut(std::chrono::duration<double>(now - start).count());
            if (bTimed && now >= deadline)
            {
                m_printer.Line("done");
                return EndOfPlaying();
            }
            for (int nCode : m_callbacks.Take(50))
            {
                const int nExit = OnEvent(nCode);
                if (nExit >= 0)
                    return nExit;
            }
            std::string sWavError;
            if (m_tap.HasWavFailed(sWavError))
                return PLAY_EXIT_WAV_FAILED;
            ReportTap(state);
            if (m_bPlaying)
                ReportPlaying(state);
        }
    }

    // Says what changed at the output: the render opened, the format.
    void ReportTap(SmLoopState& state)
    {
        const CmRenderTap::SmSnapshot snapshot = m_tap.TakeSnapshot();
        m_nPeak = std::max(m_nPeak, snapshot.nPeak);
        m_bHeard = m_bHeard || snapshot.bHeard;
        m_llPlayedMs = snapshot.llPlayedMs;
        if (snapshot.nKind != state.nKind)
        {
            state.nKind = snapshot.nKind;
            std::string sLine = "output: " + RenderKindName(state.nKind);
            if (state.nKind < PreferredKind())
                sLine += "; " + RenderKindName(PreferredKind()) + " could not be opened";
            m_printer.Line(sLine);
        }
        if (snapshot.nFormatChanges != state.nFormatChanges)
        {
            state.nFormatChanges = snapshot.nFormatChanges;
            const UMC::AudioStreamInfo& f = snapshot.format;
            m_printer.Line("format: " + std::to_string(f.nSampleFrequency) + " Hz, " + std::to_string(f.nChannels) +
                           (f.nChannels == 1 ? " channel, " : " channels, ") + std::to_string(f.nBitPerSample) +
                           " bit");
        }
    }

    // The status once a second, and a recording that gives nothing to hear.
    void ReportPlaying(SmLoopState& state)
    {
        const Clock::time_point now = Clock::now();
        if (state.playingSince == Clock::time_point())
            state.playingSince = now;
        if (!m_options.bLive && !m_bHeard && !state.bWarnedSilence &&
            now - state.playingSince >= std::chrono::seconds(NO_RECORDING_NOTICE_S))
        {
            // Said at once rather than at the end: the user may be waiting
            // for a recording that is not there.
            m_printer.Error(NoRecordingMessage() + " so far");
            state.bWarnedSilence = true;
        }
        if (now >= state.nextStatus)
        {
            PrintStatus();
            state.nextStatus += std::chrono::seconds(1);
        }
    }

    int TimedOut(double dWaitedS)
    {
        // With reconnecting on, the attempts may have failed for a reason
        // that says more than the time.
        if (m_lastFailure.nExit >= 0)
        {
            m_printer.Error(m_lastFailure.sMessage);
            return m_lastFailure.nExit;
        }
        char aSeconds[32];
        std::snprintf(aSeconds, sizeof(aSeconds), "%.1f s", dWaitedS);
        m_printer.Error("timed out: no connection to " + ServerName() + " after " + aSeconds +
                        (m_bAttemptSeenOpen ? " (the server took the connection but did not answer the login)" : ""));
        return PLAY_EXIT_TIMED_OUT;
    }

    // Why the attempt that just failed did.
    SmFailure DescribeFailure()
    {
        const SmConnectionFailureDetail detail = m_component.GetLastConnectionFailure();
        switch (detail.nFailureCode)
        {
            case CONNECTION_FAILURE_REFUSED:
                if (!detail.bLoginSent)
                    return {"the login could not be written (user name, password or source id)",
                            PLAY_EXIT_BAD_ARGUMENTS};
                return {"the server refused the login: " +
                            (detail.sServerReason.empty() ? std::string("it gave no reason") : detail.sServerReason),
                        PLAY_EXIT_LOGIN_REFUSED};
            case CONNECTION_FAILURE_UNREACHABLE:
                if (detail.bHostNotFound)
                    return {"host not found: " + (m_options.sConfigurationXml.empty()
                                                      ? m_options.sHost
                                                      : std::string("the configured host")),
                            PLAY_EXIT_HOST_NOT_FOUND};
                if (IsConnectionRefusedError(detail.nSystemErrorCode))
                    return {"connection refused: nothing listens on " + ServerName(), PLAY_EXIT_CONNECTION_REFUSED};
                return {"cannot connect to " + ServerName() + ": " + DescribeSystemError(detail.nSystemErrorCode),
                        PLAY_EXIT_CONNECTION_REFUSED};
        }
        return {"the connection attempt to " + ServerName() + " failed", PLAY_EXIT_CONNECTION_FAILED};
    }

    // The exit code when the run ends here, else -1.
    int OnEvent(int nCode)
    {
        switch (nCode)
        {
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_SUCCEEDED:
                m_bEverConnected = true;
                // After a reconnect the component goes on by itself: live
                // audio again, or playback from where the sound stopped (a
                // jump to the position counted here would skip what the
                // outage hid, as that count goes on through silence).
                if (!m_bPlaying)
                    return StartAudio();
                return -1;
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_FAILED: {
                const SmFailure failure = DescribeFailure();
                // A refused login, or a source that cannot be asked for, fails
                // again at every attempt; anything else may mend itself while
                // reconnecting, until the time-out.
                const bool bFinal = !m_options.bAutoReconnect || failure.nExit == PLAY_EXIT_LOGIN_REFUSED ||
                                    failure.nExit == PLAY_EXIT_BAD_ARGUMENTS;
                if (bFinal)
                {
                    m_printer.Error(failure.sMessage);
                    return failure.nExit;
                }
                m_lastFailure = failure;
                return -1;
            }
            case NmAudioPlayerComponent::COMPONENT_EVENT_CONNECTION_LOST:
                if (!m_bEverConnected)
                {
                    // The server took the connection and closed it without
                    // answering the login.
                    m_bAttemptSeenOpen = true;
                    if (m_options.bAutoReconnect)
                        return -1;
                    m_printer.Error(ServerName() + " closed the connection without answering the login");
                    return PLAY_EXIT_CONNECTION_FAILED;
                }
                if (!m_options.bAutoReconnect)
                {
                    m_printer.Error("the connection is lost and auto-reconnect is off");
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
            if (bStarted)
                m_printer.Line("live audio started");
            else
                m_printer.Error("live audio could not be started");
        }
        else
        {
            bStarted = m_component.PlaybackStart(m_options.llFromMs, true, 1.0);
            if (bStarted)
                m_printer.Line("playback from " + FormatTime(m_options.llFromMs));
            else
                m_printer.Error("playback could not be started");
        }
        if (!bStarted)
            return PLAY_EXIT_CONNECTION_FAILED;
        m_bPlaying = true;
        return -1;
    }

    // The requested start plus the time the tap has counted: starting at 1700000000000 with 2500
    // ms played gives 1700000002500.
    int64_t Position() const { return m_options.llFromMs + m_llPlayedMs; }

    // The kind the chosen render type asks for before any fallback.
    int PreferredKind() const
    {
        // Without a window DirectSound is not expected at all, so waveout then counts as the
        // preferred output and is not announced as a fallback.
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
        m_printer.Status(sLine);
    }

    // How long playback may give nothing to hear before the user is told.
    static constexpr int NO_RECORDING_NOTICE_S = 5;

    const CmPlayOptions& m_options;
    CmPrinter& m_printer;
    const std::atomic<bool>* m_pInterrupted;
    CmWavOutput* m_pWav;
    // Declared before the component, which reports to them and uses them
    // until it is destroyed.
    CmPlayCallbacks m_callbacks;
    CmRenderTap m_tap;
    CmAudioPlayerComponent m_component;
    bool m_bEverConnected = false;
    bool m_bAttemptSeenOpen = false;
    bool m_bPlaying = false;
    bool m_bHeard = false;
    SmFailure m_lastFailure = {std::string(), -1};
    int m_nPeak = 0;
    int64_t m_llPlayedMs = 0;
};

}  // namespace

bool ParseTime(const std::string& sText, int64_t& llMs)
{
    if (sText.empty())
        return false;
    // Text made only of digits is milliseconds, so "2023" is about two seconds after the start of
    // 1970 and not a year. The limit of 16 digits keeps the value well inside 64 bits.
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
        // The scale falls from 100 to 10, 1 and 0, so missing digits count as zero and those after
        // the third are dropped: ".25" gives 200 + 50 = 250, and ".2509" gives 250 too.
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
    // The Z is optional and the time is UTC without it. An offset such as "+01:00" is left over
    // and fails the next test.
    if (nPos < sText.size() && sText[nPos] == 'Z')
        ++nPos;
    if (nPos != sText.size())
        return false;
    // February is listed with 29 days; the leap year test below refuses the 29th in other years.
    // The month is checked before it is used as an index, so the order of these conditions
    // matters.
    static const unsigned DAYS_IN_MONTH[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (nYear < 1970 || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > DAYS_IN_MONTH[nMonth - 1] || nHour > 23 ||
        nMinute > 59 || nSecond > 59)
        return false;
    const bool bLeap = (nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0;
    if (nMonth == 2 && nDay == 29 && !bLeap)
        return false;
    const int64_t llDays = DaysFromCivil(nYear, nMonth, nDay);
    // The 64-bit day count makes the whole calculation 64-bit. For 2023-11-14T22:13:20.250Z, day
    // 19675 gives minute 28333333, and the result is 1700000000250.
    llMs = ((llDays * 24 + nHour) * 60 + nMinute) * 60000LL + nSecond * 1000LL + nMilli;
    return true;
}

std::string FormatTime(int64_t llMs)
{
    return CmDateTime::FormatUtc(llMs);
}

bool ParseStartTime(const std::string& sText, int64_t llNowMs, int64_t& llMs)
{
    if (sText.empty() || sText[0] != '-')
        return ParseTime(sText, llMs);
    // "-30s": a number, then a unit (seconds without one).
    const size_t nUnit = sText.find_first_not_of("0123456789.", 1);
    const std::string sNumber = sText.substr(1, nUnit == std::string::npos ? std::string::npos : nUnit - 1);
    const std::string sUnit = nUnit == std::string::npos ? "s" : sText.substr(nUnit);
    double dAgo = 0;
    if (sNumber.empty() || sNumber.find_first_of("0123456789") == std::string::npos ||
        !ParseNumber(sNumber, 0.0, 1e12, dAgo))
        return false;
    double dScaleMs;
    if (sUnit == "ms")
        dScaleMs = 1;
    else if (sUnit == "s")
        dScaleMs = 1000;
    else if (sUnit == "m" || sUnit == "min")
        dScaleMs = 60000;
    else if (sUnit == "h")
        dScaleMs = 3600000;
    else
        return false;
    const double dMs = dAgo * dScaleMs;
    if (dMs > static_cast<double>(llNowMs))
        return false;
    llMs = llNowMs - static_cast<int64_t>(std::llround(dMs));
    return true;
}

bool IsGuid(const std::string& sText)
{
    std::string s = sText;
    if (s.size() == 38 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, 36);
    if (s.size() != 36)
        return false;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const bool bDash = i == 8 || i == 13 || i == 18 || i == 23;
        if (bDash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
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
            const int64_t llNowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
            if (!ParseStartTime(sValue, llNowMs, options.llFromMs) || options.llFromMs <= 0)
            {
                sError = "--from needs an ISO 8601 UTC time (2023-11-14T22:13:20Z), milliseconds since 1970 "
                         "or a time ago (-30s, -5m, -2h), not \"" +
                         sValue + "\"";
                return false;
            }
            options.bLive = false;
        }
        else if (sOption == "--timeout")
        {
            if (!value() || !ParseNumber(sValue, 0.0, 1e7, options.dTimeoutS))
            {
                sError = "--timeout needs a number of seconds (0: no time limit)";
                return false;
            }
        }
        else if (sOption == "--device")
        {
            if (!value())
                return false;
            if (!HasNamedDevices())
            {
                sError = "--device names an ALSA device; the outputs here play on the system's default device";
                return false;
            }
            if (sValue.empty())
            {
                sError = "--device needs the name of an ALSA device";
                return false;
            }
            options.sDevice = sValue;
        }
        else if (sOption == "-q" || sOption == "--quiet")
        {
            options.bQuiet = true;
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
        else if (sOption == "--verbose")
        {
            options.bVerbose = true;
        }
        else if (sOption == "--no-goto-window")
        {
            options.bNoGotoWindow = true;
        }
        else if (sOption == "--wav")
        {
            if (!value())
                return false;
            if (sValue.empty())
            {
                sError = "--wav needs a file name, or - for standard output";
                return false;
            }
            options.sWavFile = sValue;
        }
        else
        {
            sError = (sOption.size() > 1 && sOption[0] == '-' ? "unknown option " : "unexpected argument ") + sOption;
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
    if (bConfig)
    {
        // Read here as the component will read it, so that a document that
        // cannot serve is refused before connecting, and messages can name
        // the server.
        CmAudioDeviceConfiguration configuration;
        if (!configuration.ReadConnectElements(options.sConfigurationXml))
        {
            sError = "the configuration file does not name a server and an audio source (guid, hostname, port, "
                     "connectparam)";
            return false;
        }
        options.sHost = configuration.sHostName;
        options.nPort = configuration.nPort;
        options.sSourceGuid = configuration.sGuid;
        bSource = true;
    }
    if (bSource && !IsGuid(options.sSourceGuid))
    {
        sError = "--source needs the GUID of an audio source ({6A3B0C1E-7D52-4F19-9B8E-2C4D5E6F7081}), not \"" +
                 options.sSourceGuid + "\"";
        return false;
    }
    return true;
}

int RunPlay(const CmPlayOptions& options, const SmPlayConsole& console, const std::atomic<bool>* pInterrupted)
{
    const bool bWavToOut = options.sWavFile == "-";
    std::ostream& info = bWavToOut ? *console.pErr : *console.pOut;
    const bool bInfoIsTerminal = bWavToOut ? console.bErrIsTerminal : console.bOutIsTerminal;
    if (options.bVerbose)
        NmDiagnosticLog::OpenStandardError();
    CmPrinter printer(info, bInfoIsTerminal, *console.pErr, console.bErrIsTerminal, options.bQuiet);
    // Opened before anything else, so that an output that cannot be written
    // is refused before connecting.
    std::unique_ptr<CmWavOutput> wav;
    if (bWavToOut)
    {
        if (console.bOutIsTerminal)
        {
            printer.Error("--wav - writes the audio to standard output, which is a terminal here");
            return PLAY_EXIT_BAD_ARGUMENTS;
        }
        wav.reset(new CmWavOutput(*console.pOut));
    }
    else if (!options.sWavFile.empty())
    {
        std::string sError;
        wav = CmWavOutput::OpenFile(options.sWavFile, sError);
        if (!wav)
        {
            printer.Error(sError);
            return PLAY_EXIT_WAV_FAILED;
        }
    }
    CmPlaySession session(options, printer, wav.get(), pInterrupted);
    return session.Run();
}

int PlayMain(const std::vector<std::string>& args, const SmPlayConsole& console, const std::atomic<bool>* pInterrupted)
{
    for (const std::string& sArg : args)
    {
        if (sArg == "--help" || sArg == "-h")
        {
            *console.pOut << USAGE;
            return PLAY_EXIT_DONE;
        }
        if (sArg == "--version")
        {
            *console.pOut << "quorvel-play " << QUORVEL_VERSION_TEXT << "\n";
            return PLAY_EXIT_DONE;
        }
    }
    CmPlayOptions options;
    std::string sError;
    if (!ParsePlayOptions(args, options, sError))
    {
        *console.pErr << "quorvel-play: " << sError << HELP_HINT << "\n";
        return PLAY_EXIT_BAD_ARGUMENTS;
    }
    return RunPlay(options, console, pInterrupted);
}

int PlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* pInterrupted)
{
    SmPlayConsole console;
    console.pOut = &out;
    console.pErr = &err;
    return PlayMain(args, console, pInterrupted);
}

}  // namespace NmPlay
