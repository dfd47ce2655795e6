// The hub behind the control: it owns the connection to one audio source and
// the player, turns host commands into requests and player actions, and runs
// the supervising thread that watches and restores the connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/GenericAudioPlayer.h"
#include "component/AudioPlayerComponentCallbacks.h"
#include "foundation/DateTime.h"
#include "foundation/Event.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"
#include "foundation/TimeSpan.h"
#include "imageserver/ImageServerAudioDatabaseConnection.h"

class CmLiveStatusInfoResponse;
class CmMediaResponse;

namespace NmAudioPlayerComponent
{

class CmImageServerAudioCommSignalling;
class CmImageServerAudioStreamPlaybackBuffer;

// What the host last started successfully.
enum
{
    PLAYER_MODE_NONE = 0,
    PLAYER_MODE_LIVE = 1,
    PLAYER_MODE_PLAYBACK = 2
};

// The component is open between Init and Close (both adapters exist); every
// public operation but Init, Reset and Close needs it open and otherwise
// reports false or does nothing. Strings are zero-terminated; null counts as
// empty. No operation raises.
//
// Threads: the host's (public operations), the supervising thread
// (ThreadFunction), the connection's threads (OnConnected .. OnMedia, through
// the listener) and the player's thread (RequestPlaybackData, through the
// playback buffer).
//
// Locks, in this order: csMain (every public operation, for its whole run),
// then csState (a few assignments; nothing else is locked while it is held).
// The supervising thread and the notifications never take csMain, so a public
// operation may join the supervising thread while it holds csMain.
class CmAudioPlayerComponent : public NmThread::CmThread
{
public:
    explicit CmAudioPlayerComponent(CmAudioPlayerComponentCallbacks* pCallbacks);
    ~CmAudioPlayerComponent() override;

    CmAudioPlayerComponent(const CmAudioPlayerComponent&) = delete;
    CmAudioPlayerComponent& operator=(const CmAudioPlayerComponent&) = delete;

    void Init();
    void Reset();
    void Close();

    bool SetPreferredAudioRender(int nRenderType, int32_t nRenderParam);
    bool IsCurrentAudioRenderValid();

    // True once an attempt has started; its outcome arrives as an event.
    bool Connect(const char* pszUserName, const char* pszPassword, const char* pszHostName, int nPort,
                 const char* pszSourceGuid);
    bool ConnectUsingConfigurationXml(const char* pszUserName, const char* pszPassword,
                                      const char* pszConfigurationXml);
    bool SetConfigurationXml(const char* pszConfigurationXml);
    bool Disconnect();

    // Times are UTC milliseconds since 1970. Only forward playback at normal
    // speed (exactly 1.0) exists.
    bool PlaybackStart(int64_t llStartTime, bool bForward, double dSpeed);
    bool PlaybackStop();
    bool PlaybackReSync(int64_t llTime);
    bool LiveStart();
    bool LiveStop();

    void SetMuting(bool bMute);
    bool SetVolume(double dVolume);
    void SetAutoReconnectStatus(bool bAutoReconnectOn);

    // For tools: sees (and may wrap) every render the player opens from now
    // on; not owned, null for none. Audio that was playing goes on.
    bool SetRenderDecorator(NmGenericAudio::ImAudioRenderDecorator* pDecorator);

    // For tools and tests.
    bool IsOpen();
    int GetPlayerMode();
    // Whether the player believes its thread runs.
    bool IsPlayerRunning();
    int GetRenderType();
    int32_t GetRenderParam();
    bool IsAutoReconnectOn();
    int GetConnectionState();
    // Why the last attempt failed, while disconnected (CONNECTION_FAILURE_...).
    int GetConnectionFailureCode();
    // Why the last failed attempt failed, as far as known, for a host that
    // tells its user; kept until the next failure.
    SmConnectionFailureDetail GetLastConnectionFailure();
    // For tests and benchmarks: how long a live stream of any component in
    // the process may go without a sign of life before its supervising
    // thread gives it up (still checked once a poll); 0 restores the 15 s.
    static void SetLiveSilenceLimitForTesting(int64_t llMilliseconds);

    // Notifications from the listener (connection threads) and the playback
    // buffer (player thread). They take csState only. Responses passed in
    // belong to the component.
    void OnConnected();
    void OnConnectionFailed();
    void OnConnectionLost();
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse);
    void OnMedia(CmMediaResponse* pResponse);
    // Asks the server for recorded audio from llTimeMs on. While the last
    // request waits for its frame (for up to a second), a request for the
    // same or a later time is not sent: true, the pending one stands.
    // Called with the playback buffer's lock held.
    bool RequestPlaybackData(int64_t llTimeMs);
    // The playback buffer has started over at another place (a jump, a new
    // start): the pending request no longer holds back the next one, and
    // the answers to every request sent so far are dropped when they come.
    // Called with the playback buffer's lock held.
    void OnPlaybackRestart();

protected:
    // The supervising thread.
    bool ThreadFunction(void* pArgument) override;

private:
    bool IsOpenLocked() const;
    void CreateAdapters();
    void ReleaseAdapters();
    void ResetPlayerSettings();
    bool StartLiveMode();
    bool StopLiveMode();
    bool StopPlaybackMode();
    bool StartSupervisingThread();
    bool StopSupervisingThread();
    // After the host closed or replaced the connection: its events that still
    // wait for delivery are dropped.
    void SupersedeConnection();
    void Wake();
    void NoteActivity();
    void ForgetPendingGoto();
    // While the server owes the answer to a request (a goto, a stop): how
    // long it has been silent since the request or since anything last
    // arrived; 0 while nothing is owed.
    int64_t GetUnansweredMs();
    // False for the answer to a request made stale by a restart of the
    // playback buffer.
    bool NoteGotoAnswered(const CmMediaResponse& response);

    CmAudioPlayerComponentCallbacks* pCallbacks;              // not owned; null drops the events
    CmImageServerAudioCommSignalling* pSignalling;            // owned
    CmImageServerAudioStreamPlaybackBuffer* pPlaybackBuffer;  // owned
    CmImageServerAudioDatabaseConnection connection;
    NmGenericAudio::CmGenericAudioPlayer player;
    NmThread::CmCriticalSection csMain;
    CmTimeSpan tsSilenceLimit;  // under csState
    bool bAutoReconnectOn;      // under csState
    int nPlayerMode;            // under csMain
    int nRenderType;            // under csMain
    int32_t nRenderParam;       // under csMain
    // Written by StopSupervisingThread, read by the thread after each wake.
    std::atomic<bool> bStopRequested;
    NmThread::CmEvent hWakeEvent;  // auto-reset
    NmThread::CmCriticalSection csState;
    bool bLiveRequested;       // under csState
    bool bAudioRequested;      // under csState
    CmDateTime tLastActivity;  // under csState
    // The last "goto" sent, while no media frame has answered it yet. The
    // playback buffer asks on every lookup (every few milliseconds while it
    // waits); one request at a time is in flight. Under csState.
    bool bGotoPending;
    int64_t llPendingGotoMs;
    int32_t nPendingGotoId;
    CmDateTime tPendingGotoSent;
    // Request ids of the "goto" requests sent and not answered yet, oldest
    // first, and of those a restart of the playback buffer made stale (their
    // answers are dropped). The server answers in order, so an answer to a
    // current request ends every stale one. Ids start again with each
    // connection. Under csState; written with the playback buffer's lock
    // held too, so that OnMedia reads them together with the buffer's epoch.
    std::vector<int32_t> unansweredGotoIds;
    std::vector<int32_t> staleGotoIds;
};

}  // namespace NmAudioPlayerComponent
