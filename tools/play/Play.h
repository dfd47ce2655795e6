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

// Exit codes.
enum
{
    PLAY_EXIT_DONE = 0,               // the duration is over (or the run was interrupted)
    PLAY_EXIT_CONNECTION_FAILED = 1,  // the attempt failed, or the connection ended for good
    PLAY_EXIT_BAD_ARGUMENTS = 2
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

    int nRenderType = 1;  // 0 null, 1 waveout, 2 dsound
    double dVolume = 1.0;
    bool bMute = false;
    bool bAutoReconnect = false;
    bool bNoGotoWindow = false;  // one goto in flight in playback
    std::string sWavFile;        // empty: no recording
};

// Reads the arguments (without the program name). False, with the reason,
// on anything unusable; a password given on the command line is refused.
bool ParsePlayOptions(const std::vector<std::string>& args, CmPlayOptions& options, std::string& sError);
std::string GetPlayUsage();

// ISO 8601 in UTC ("2023-11-14T22:13:20Z", "2023-11-14T22:13:20.250Z", the
// "Z" optional, a space allowed for the "T") or milliseconds since 1970.
bool ParseTime(const std::string& sText, int64_t& llMs);
// "2023-11-14T22:13:20.250Z".
std::string FormatTime(int64_t llMs);

// Connects, plays and reports to out until the duration is over, the
// connection fails for good, or *pInterrupted becomes true. The exit code.
int RunPlay(const CmPlayOptions& options, std::ostream& out, const std::atomic<bool>* pInterrupted);

// Parses and runs; usage and argument errors go to err.
int PlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const std::atomic<bool>* pInterrupted);

}  // namespace NmPlay
