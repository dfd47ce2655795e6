// The hub behind the control: it owns the connection to one audio source and
// the player, turns host commands into requests and player actions, and
// watches and restores the connection in turns of the process's supervising
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "audio/GenericAudioPlayer.h"
#include "component/AudioPlayerComponentCallbacks.h"
#include "component/GotoWindow.h"
#include "foundation/DateTime.h"
#include "foundation/SharedWorker.h"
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
// Threads: the host's (public operations), the process's supervising thread
// (OnTurn, one component at a time), the connection's threads (OnConnected ..
// OnMedia, through the listener) and the player's thread
// (RequestPlaybackData, through the playback buffer).
//
// Locks, in this order: csMain (every public operation, for its whole run),
// then csState (a few assignments; nothing else is locked while it is held).
// The turns and the notifications never take csMain, so a public operation
// may wait for this component's turn to end while it holds csMain.
class CmAudioPlayerComponent : private NmSharedWorker::ImWorkerClient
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
    // the process may go without a sign of life before its supervision
    // gives it up (still checked once a poll); 0 restores the 15 s.
    static void SetLiveSilenceLimitForTesting(int64_t llMilliseconds);

    // Whether playback may keep several gotos in flight on a long link (on
    // by default); off keeps one in flight, as the protocol's own pacing.
    // The audio-device configuration document's optional gotowindow element
    // sets it too (see ConnectUsingConfigurationXml).
    void SetGotoWindowEnabled(bool bEnabled);
    bool IsGotoWindowEnabled();
    // Whether gotos sent wait for their answers (of the current place or of
    // one left since).
    bool HasGotosWaiting();
    // For tests and benchmarks: the most gotos of one place that were in
    // flight at once on this connection, and whether the window has shrunk
    // to one because answers came out of order, went missing or repeated.
    int GetMostGotosInFlight();
    bool IsGotoWindowShrunk();

    // Notifications from the listener (connection threads) and the playback
    // buffer (player thread). They take csState only. Responses passed in
    // belong to the component.
    void OnConnected();
    void OnConnectionFailed();
    void OnConnectionLost();
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse);
    void OnMedia(CmMediaResponse* pResponse);
    // What OnMedia is going to touch, for the reader's prefetch on the
    // reactor thread; whether there is a next stage.
    bool PrefetchMedia(int nStage);
    // Asks the server for recorded audio from llTimeMs on (where the
    // buffered data ends), for a player whose clock needs data at llClockMs
    // (-1: llTimeMs): the gotos that the window allows (see CmGotoWindow);
    // true when nothing was refused. Called with the playback buffer's lock
    // held.
    bool RequestPlaybackData(int64_t llTimeMs, int64_t llClockMs = -1);
    // The playback buffer has started over at another place (a jump, a new
    // start): the gotos in flight no longer hold back the next ones, and
    // their answers are dropped when they come. Called with the playback
    // buffer's lock held.
    void OnPlaybackRestart();

private:
    // One look at the connection, on the supervising thread.
    int64_t OnTurn() override;
    // What ends the supervision, on whichever thread ends it.
    void EndSupervision();

    bool IsOpenLocked() const;
    void CreateAdapters();
    void ReleaseAdapters();
    void ResetPlayerSettings();
    bool StartLiveMode();
    bool StopLiveMode();
    bool StopPlaybackMode();
    bool StartSupervision();
    bool StopSupervision();
    // After the host closed or replaced the connection: its events that still
    // wait for delivery are dropped.
    void SupersedeConnection();
    void Wake();
    void NoteActivity();
    // While the server owes the answer to a request (a goto, a stop): how
    // long it has been silent since the request or since anything last
    // arrived; 0 while nothing is owed.
    int64_t GetUnansweredMs();
    // Settings of the audio-device configuration document beyond the
    // connection's own.
    void ApplyPlaybackSettings(const char* pszConfigurationXml);
    // In playback: whether the frame (or the answer without one) answers a
    // waiting goto of the current place; everything else is dropped.
    bool NoteGotoAnswered(const CmMediaResponse& response, const NmGenericByteData::CmGenericByteData* pPacket);
    static int64_t SteadyNowMs();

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
    // The supervision's turns. Its state below is used only by the turns, and
    // by StartSupervision and StopSupervision while no turn can run.
    NmSharedWorker::CmWorkerRegistration supervision;
    bool bSupervisionEnded;   // the turns have ended it by themselves
    bool bReconnectPending;   // after a reconnect, until its attempt is decided
    CmDateTime tLastAttempt;  // when the last attempt started
    // Attempts of the current outage. Only a connection that held for a
    // while ends an outage: one that the server drops as soon as it is made
    // is not retried faster than a dead server.
    int nAttempts;
    bool bSeenConnected;
    CmDateTime tConnectedSince;
    NmThread::CmCriticalSection csState;
    bool bLiveRequested;   // under csState
    bool bAudioRequested;  // under csState
    // When the live stream last showed a sign of life, in milliseconds of
    // the steady clock (NmReactor::Now): written by the reactor with every
    // packet and read by the turns, one atomic value that a lock would add
    // nothing to. The steady clock, not the wall clock: a change of the
    // system's time is no silence of the stream.
    std::atomic<int64_t> llLastActivityMs;
    // The gotos of playback in flight and the next ones to send. The
    // playback buffer asks on every lookup (every few milliseconds while it
    // waits). Ids start again with each connection. Under csState; written
    // with the playback buffer's lock held too, so that OnMedia reads it
    // together with the buffer's epoch.
    CmGotoWindow gotoWindow;
    // Set while the host plays back: frames are then answers to gotos.
    std::atomic<bool> bPlaybackFrames;
};

}  // namespace NmAudioPlayerComponent
