// quorvel-play: a command-line host of the audio player component. It
// connects to one audio source, plays its live audio or its recording from a
// given time for a while, and prints the events, the stream format and a
// status line as it goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace NmPlay
{

// Exit codes, one for each reason a run ends; the README lists them.
enum
{
    PLAY_EXIT_DONE = 0,                // the duration is over (or the run was interrupted)
    PLAY_EXIT_CONNECTION_FAILED = 1,   // the connection ended for good, or the player could not start
    PLAY_EXIT_BAD_ARGUMENTS = 2,       // includes a source id that is no GUID
    PLAY_EXIT_LOGIN_REFUSED = 3,       // the server refused the login (and said why)
    PLAY_EXIT_CONNECTION_REFUSED = 4,  // the TCP connection did not open (nothing listens, or unreachable)
    PLAY_EXIT_HOST_NOT_FOUND = 5,      // the host name does not resolve
    PLAY_EXIT_TIMED_OUT = 6,           // no connection within --timeout
    PLAY_EXIT_NO_RECORDING = 7,        // nothing recorded was heard from --from on
    PLAY_EXIT_WAV_FAILED = 8           // the WAV output could not be written
};

struct CmPlayOptions
{
    // The source: by parameters, or by an audio-device configuration file.
    std::string sHost;
    int nPort = 0;
    std::string sSourceGuid;
    std::string sConfigurationXml;  // the file's text
    std::string sUser;
    std::string sPassword;  // from the environment or a file; never printed

    bool bLive = true;
    int64_t llFromMs = 0;     // playback start, ms since 1970 (UTC)
    double dDurationS = 0.0;  // 0: until interrupted
    double dTimeoutS = 10.0;  // for the first connection; 0: none

    int nRenderType = 1;  // 0 null, 1 waveout, 2 dsound
    double dVolume = 1.0;
    bool bMute = false;
    bool bAutoReconnect = false;
    std::string sDevice;         // the waveform output's device; empty: the default
    std::string sWavFile;        // empty: no recording; "-": standard output
    bool bQuiet = false;         // errors only
    bool bVerbose = false;       // the diagnostic log to standard error
    bool bNoGotoWindow = false;  // one goto in flight in playback
};

// Where a run writes. Errors always go to err; the events, the format and
// the status go to out, or to err when the WAV goes to out. The status line
// is rewritten in place when its stream is a terminal.
struct SmPlayConsole
{
    std::ostream* pOut = nullptr;
    std::ostream* pErr = nullptr;
    bool bOutIsTerminal = false;
    bool bErrIsTerminal = false;
};

// Reads the arguments (without the program name). False, with the reason,
// on anything unusable; a password given on the command line is refused.
bool ParsePlayOptions(const std::vector<std::string>& args, CmPlayOptions& options, std::string& sError);
std::string GetPlayUsage();

// ISO 8601 in UTC ("2023-11-14T22:13:20Z", "2023-11-14T22:13:20.250Z", the
// "Z" optional, a space allowed for the "T") or milliseconds since 1970.
bool ParseTime(const std::string& sText, int64_t& llMs);
// As ParseTime, or a time before llNowMs: "-30s", "-5m", "-2h", "-1.5m",
// "-500ms" ("-30" counts seconds).
bool ParseStartTime(const std::string& sText, int64_t llNowMs, int64_t& llMs);
// Whether the text is a GUID, with or without its braces.
bool IsGuid(const std::string& sText);
// "2023-11-14T22:13:20.250Z".
std::string FormatTime(int64_t llMs);

// Connects, plays and reports until the duration is over, the connection
// fails for good, or *pInterrupted becomes true. The exit code.
int RunPlay(const CmPlayOptions& options, const SmPlayConsole& console, const std::atomic<bool>* pInterrupted);

// Parses and runs; argument errors go to err, the help and the version to
// out. Neither stream is a terminal.
int PlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* pInterrupted);
int PlayMain(const std::vector<std::string>& args, const SmPlayConsole& console, const std::atomic<bool>* pInterrupted);

}  // namespace NmPlay
