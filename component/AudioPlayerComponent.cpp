#include "component/AudioPlayerComponent.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "audio/AudioFrameDataWrapper.h"
#include "audio/ByteData.h"
#include "audio/ByteDataAudio.h"
#include "component/ImageServerAudioCommSignalling.h"
#include "component/ImageServerAudioStreamPlaybackBuffer.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/Error.h"
#include "foundation/Prefetch.h"
#include "foundation/Reactor.h"
#include "foundation/SharedPtr.h"
#include "imageserver/AudioDeviceConfiguration.h"
#include "imageserver/Responses.h"

using NmThread::CmAutoLock;

namespace NmAudioPlayerComponent
{

namespace
{

// The compression rate of every live and goto request; audio is not scaled.
const int COMPRESSION_RATE = 100;

// The supervision's waits between turns: the poll, and the wait for a
// connection attempt to be decided.
const int64_t POLL_INTERVAL_MS = 1000;
const int64_t ATTEMPT_WAIT_MS = 15000;
// A live stream without any sign of life for longer than this is dead.
const int64_t LIVE_SILENCE_MS = 15000;
// An attempt whose login has no answer this long after it started has failed.
const int64_t CONNECT_ANSWER_MS = 10000;
// A connection that owes the answer to a request (a goto, a stop) and from
// which nothing has arrived for this long has stalled, in any mode.
const int64_t UNANSWERED_STALL_MS = 5000;
// Reconnect attempts of one outage start this far apart: ten a second at
// first, so that a server that restarts is reached again at once, then
// doubling until a server that cannot be reached is tried once a second.
const int FAST_ATTEMPTS = 15;
const int64_t FAST_ATTEMPT_SPACING_MS = 100;
const int64_t MAX_ATTEMPT_SPACING_MS = 1000;

// How long after the nAttempts-th attempt of an outage (the host's own
// Connect counts) the next one may start.
int64_t AttemptSpacingMs(int nAttempts)
{
    int64_t llSpacing = FAST_ATTEMPT_SPACING_MS;
    for (int i = FAST_ATTEMPTS; i < nAttempts && llSpacing < MAX_ATTEMPT_SPACING_MS; ++i)
        llSpacing *= 2;
    return std::min(llSpacing, MAX_ATTEMPT_SPACING_MS);
}
// Set by SetLiveSilenceLimitForTesting; 0 keeps the limits above.
std::atomic<int64_t> g_llLiveSilenceTestLimitMs(0);

const int DEFAULT_RENDER_TYPE = 1;

CmTimeSpan Milliseconds(int64_t llMilliseconds)
{
    return CmTimeSpan(0, 0, 0, 0, llMilliseconds);
}

CmDateTime Now()
{
    CmDateTime now;
    now.SetToNow();
    return now;
}

// Every component's supervision shares one thread: it sleeps nearly all the
// time, and a turn is short (a reconnect starts an attempt and returns).
NmSharedWorker::CmSharedWorker& Supervisor()
{
    // Never destroyed: a turn may still run while static destructors do.
    static NmSharedWorker::CmSharedWorker* pWorker = new NmSharedWorker::CmSharedWorker();
    return *pWorker;
}

const char* OrEmpty(const char* psz)
{
    return psz != nullptr ? psz : "";
}

}  // namespace

CmAudioPlayerComponent::CmAudioPlayerComponent(CmAudioPlayerComponentCallbacks* pCallbacks_)
    : pCallbacks(pCallbacks_),
      pSignalling(nullptr),
      pPlaybackBuffer(nullptr),
      tsSilenceLimit(Milliseconds(5000)),
      bAutoReconnectOn(false),
      nPlayerMode(PLAYER_MODE_NONE),
      nRenderType(DEFAULT_RENDER_TYPE),
      nRenderParam(0),
      supervision(Supervisor(), this),
      bSupervisionEnded(true),
      bReconnectPending(false),
      tLastAttempt(CmDateTime::NULL_TIME),
      nAttempts(0),
      bSeenConnected(false),
      tConnectedSince(CmDateTime::NULL_TIME),
      bLiveRequested(false),
      bAudioRequested(false),
      llLastActivityMs(0),
      bPlaybackFrames(false)
{
}

CmAudioPlayerComponent::~CmAudioPlayerComponent()
{
    CmAutoLock lock(csMain);
    // Ends the supervision (its running turn waited for here, while the
    // members it uses still exist) and detaches the listener from the
    // connection.
    ReleaseAdapters();
    pCallbacks = nullptr;
}

// ---------------------------------------------------------------------------
// Opening and closing

bool CmAudioPlayerComponent::IsOpenLocked() const
{
    return pSignalling != nullptr && pPlaybackBuffer != nullptr;
}

void CmAudioPlayerComponent::Init()
{
    CmAutoLock lock(csMain);
    CreateAdapters();
}

void CmAudioPlayerComponent::CreateAdapters()
{
    ReleaseAdapters();
    std::unique_ptr<CmImageServerAudioCommSignalling> signalling(new (std::nothrow) CmImageServerAudioCommSignalling());
    if (!signalling)
        return;
    std::unique_ptr<CmImageServerAudioStreamPlaybackBuffer> buffer(new (std::nothrow)
                                                                       CmImageServerAudioStreamPlaybackBuffer());
    if (!buffer)
        return;
    pSignalling = signalling.release();
    pPlaybackBuffer = buffer.release();
    pSignalling->SetOwner(this);
    connection.SetSignalling(pSignalling);
    pPlaybackBuffer->SetOwner(this);
}

void CmAudioPlayerComponent::Reset()
{
    CmAutoLock lock(csMain);
    ResetPlayerSettings();
    SupersedeConnection();
}

void CmAudioPlayerComponent::ResetPlayerSettings()
{
    StopSupervision();
    player.Reset();
    player.SetVolume(1.0);
    player.SetMuting(false);
    player.SetPreferredAudioRender(nRenderType, nRenderParam);
    // Back in live mode the player no longer refers to the playback buffer.
    player.SetMode(false, nullptr);
}

void CmAudioPlayerComponent::Close()
{
    CmAutoLock lock(csMain);
    ReleaseAdapters();
    SupersedeConnection();
}

void CmAudioPlayerComponent::ReleaseAdapters()
{
    ResetPlayerSettings();
    // Tears the connection down: no connection thread calls the listener
    // after this.
    connection.SetSignalling(nullptr);
    delete pSignalling;
    pSignalling = nullptr;
    if (pPlaybackBuffer != nullptr)
    {
        pPlaybackBuffer->Clear();
        delete pPlaybackBuffer;
        pPlaybackBuffer = nullptr;
    }
    nRenderType = DEFAULT_RENDER_TYPE;
    nRenderParam = 0;
    CmAutoLock state(csState);
    bAutoReconnectOn = false;
    tsSilenceLimit = Milliseconds(5000);
    bLiveRequested = false;
    llLastActivityMs.store(NmReactor::Now(), std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Render, volume, muting, auto-reconnect

bool CmAudioPlayerComponent::SetPreferredAudioRender(int nType, int32_t nParam)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    const bool bWasPlaying = player.IsPlaying();
    if (!player.SetPreferredAudioRender(nType, nParam))
        return false;
    nRenderType = nType;
    nRenderParam = nParam;
    // Choosing a render stops the player; audio that was playing goes on
    // through the new render.
    if (bWasPlaying)
        player.Start();
    return true;
}

bool CmAudioPlayerComponent::SetRenderDecorator(NmGenericAudio::ImAudioRenderDecorator* pDecorator)
{
    CmAutoLock lock(csMain);
    const bool bWasPlaying = player.IsPlaying();
    if (!player.SetRenderDecorator(pDecorator))
        return false;
    if (bWasPlaying)
        player.Start();
    return true;
}

bool CmAudioPlayerComponent::IsCurrentAudioRenderValid()
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    int nKind = 0;
    return NmGenericAudio::CmGenericAudioPlayer::IsAudioRenderAvailable(nRenderType, nRenderParam, nKind) && nKind != 0;
}

void CmAudioPlayerComponent::SetMuting(bool bMute)
{
    CmAutoLock lock(csMain);
    if (IsOpenLocked())
        player.SetMuting(bMute);
}

bool CmAudioPlayerComponent::SetVolume(double dVolume)
{
    CmAutoLock lock(csMain);
    return IsOpenLocked() && player.SetVolume(dVolume);
}

void CmAudioPlayerComponent::SetAutoReconnectStatus(bool bOn)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return;
    CmAutoLock state(csState);
    bAutoReconnectOn = bOn;
}

// ---------------------------------------------------------------------------
// Connecting

bool CmAudioPlayerComponent::Connect(const char* pszUserName, const char* pszPassword, const char* pszHostName,
                                     int nPort, const char* pszSourceGuid)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    StopSupervision();
    SupersedeConnection();
    if (!connection.ConnectWithParameters(OrEmpty(pszUserName), OrEmpty(pszPassword), OrEmpty(pszHostName), nPort,
                                          OrEmpty(pszSourceGuid)))
        return false;
    if (!StartSupervision())
    {
        connection.Disconnect();
        return false;
    }
    return true;
}

bool CmAudioPlayerComponent::ConnectUsingConfigurationXml(const char* pszUserName, const char* pszPassword,
                                                          const char* pszConfigurationXml)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    StopSupervision();
    SupersedeConnection();
    if (!connection.ConnectUsingConfigurationXml(OrEmpty(pszUserName), OrEmpty(pszPassword),
                                                 OrEmpty(pszConfigurationXml)))
        return false;
    ApplyPlaybackSettings(OrEmpty(pszConfigurationXml));
    if (!StartSupervision())
    {
        connection.Disconnect();
        return false;
    }
    return true;
}

bool CmAudioPlayerComponent::SetConfigurationXml(const char* pszConfigurationXml)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked() || !connection.SetConfigurationXml(OrEmpty(pszConfigurationXml)))
        return false;
    ApplyPlaybackSettings(OrEmpty(pszConfigurationXml));
    return true;
}

void CmAudioPlayerComponent::ApplyPlaybackSettings(const char* pszConfigurationXml)
{
    // A document without the element leaves the setting as it is.
    bool bWindow = true;
    if (CmAudioDeviceConfiguration::ReadGotoWindow(pszConfigurationXml, bWindow))
        SetGotoWindowEnabled(bWindow);
}

bool CmAudioPlayerComponent::Disconnect()
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    // The supervision disconnects the connection as it ends.
    const bool bResult = StopSupervision();
    SupersedeConnection();
    return bResult;
}

// ---------------------------------------------------------------------------
// Playback

bool CmAudioPlayerComponent::PlaybackStart(int64_t llStartTime, bool bForward, double dSpeed)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked())
        return false;
    if (!bForward || dSpeed != 1.0 || llStartTime <= 0)
        return false;
    if (nPlayerMode == PLAYER_MODE_LIVE && !StopLiveMode())
        return false;
    const CmDateTime start(llStartTime);
    bool bResult = false;
    if (nPlayerMode == PLAYER_MODE_NONE)
    {
        bPlaybackFrames = true;
        {
            CmAutoLock state(csState);
            bLiveRequested = false;
            bAudioRequested = true;
        }
        if (!player.SetMode(true, pPlaybackBuffer))
        {
            player.Stop();
            bPlaybackFrames = false;
            Wake();
            return false;
        }
        if (!player.Start())
        {
            bPlaybackFrames = false;
            Wake();
            return false;
        }
        bResult = player.ReSync(start);
        Wake();
    }
    else if (nPlayerMode == PLAYER_MODE_PLAYBACK)
    {
        bResult = player.ReSync(start);
    }
    if (bResult)
        nPlayerMode = PLAYER_MODE_PLAYBACK;
    else if (nPlayerMode == PLAYER_MODE_NONE)
        bPlaybackFrames = false;
    return bResult;
}

bool CmAudioPlayerComponent::PlaybackStop()
{
    CmAutoLock lock(csMain);
    return IsOpenLocked() && StopPlaybackMode();
}

bool CmAudioPlayerComponent::PlaybackReSync(int64_t llTime)
{
    CmAutoLock lock(csMain);
    if (!IsOpenLocked() || llTime <= 0 || nPlayerMode != PLAYER_MODE_PLAYBACK)
        return false;
    return player.ReSync(CmDateTime(llTime));
}

bool CmAudioPlayerComponent::StopPlaybackMode()
{
    if (nPlayerMode != PLAYER_MODE_PLAYBACK)
        return true;
    {
        CmAutoLock state(csState);
        bAudioRequested = false;
    }
    const bool bStopped = player.Stop();
    bPlaybackFrames = false;
    nPlayerMode = PLAYER_MODE_NONE;
    return bStopped;
}

// ---------------------------------------------------------------------------
// Live

bool CmAudioPlayerComponent::LiveStart()
{
    CmAutoLock lock(csMain);
    return IsOpenLocked() && StartLiveMode();
}

bool CmAudioPlayerComponent::LiveStop()
{
    CmAutoLock lock(csMain);
    return IsOpenLocked() && StopLiveMode();
}

bool CmAudioPlayerComponent::StartLiveMode()
{
    if (nPlayerMode == PLAYER_MODE_PLAYBACK)
        StopPlaybackMode();
    if (nPlayerMode == PLAYER_MODE_LIVE)
        return true;
    // Live frames are no answers to gotos.
    bPlaybackFrames = false;
    const bool bSent = connection.StartLive(COMPRESSION_RATE, "");
    {
        // The wish is recorded even when the request could not be sent, so
        // that the next reconnect asks for live audio.
        CmAutoLock state(csState);
        llLastActivityMs.store(NmReactor::Now(), std::memory_order_relaxed);
        bLiveRequested = true;
        bAudioRequested = true;
    }
    bool bResult = false;
    if (bSent)
    {
        if (!player.SetMode(false, nullptr))
        {
            player.Stop();
        }
        else if (player.Start())
        {
            nPlayerMode = PLAYER_MODE_LIVE;
            bResult = true;
        }
    }
    Wake();
    return bResult;
}

bool CmAudioPlayerComponent::StopLiveMode()
{
    if (nPlayerMode != PLAYER_MODE_LIVE)
        return true;
    {
        CmAutoLock state(csState);
        bAudioRequested = false;
        bLiveRequested = false;
    }
    player.Stop();
    const bool bSent = connection.Stop();
    nPlayerMode = PLAYER_MODE_NONE;
    return bSent;
}

// ---------------------------------------------------------------------------
// Queries for tools and tests

bool CmAudioPlayerComponent::IsOpen()
{
    CmAutoLock lock(csMain);
    return IsOpenLocked();
}

bool CmAudioPlayerComponent::IsPlayerRunning()
{
    CmAutoLock lock(csMain);
    return player.IsPlaying();
}

int CmAudioPlayerComponent::GetPlayerMode()
{
    CmAutoLock lock(csMain);
    return nPlayerMode;
}

int CmAudioPlayerComponent::GetRenderType()
{
    CmAutoLock lock(csMain);
    return nRenderType;
}

int32_t CmAudioPlayerComponent::GetRenderParam()
{
    CmAutoLock lock(csMain);
    return nRenderParam;
}

bool CmAudioPlayerComponent::IsAutoReconnectOn()
{
    CmAutoLock lock(csMain);
    CmAutoLock state(csState);
    return bAutoReconnectOn;
}

int CmAudioPlayerComponent::GetConnectionState()
{
    CmAutoLock lock(csMain);
    return connection.GetState();
}

int CmAudioPlayerComponent::GetConnectionFailureCode()
{
    CmAutoLock lock(csMain);
    return connection.GetFailureCode();
}

SmConnectionFailureDetail CmAudioPlayerComponent::GetLastConnectionFailure()
{
    CmAutoLock lock(csMain);
    return connection.GetLastFailureDetail();
}

// ---------------------------------------------------------------------------
// The supervising thread

bool CmAudioPlayerComponent::StartSupervision()
{
    bSupervisionEnded = false;
    bReconnectPending = false;
    // Connect started an attempt just before this.
    tLastAttempt = Now();
    nAttempts = 1;
    bSeenConnected = false;
    tConnectedSince = tLastAttempt;
    NoteActivity();
    // The first turn comes at once: the attempt may have been decided
    // already, and its wake came before there was anything to wake.
    try
    {
        supervision.Register(NmSharedWorker::Now());
    }
    catch (const NmError::CmError&)
    {
        return false;
    }
    return true;
}

bool CmAudioPlayerComponent::StopSupervision()
{
    if (nPlayerMode == PLAYER_MODE_LIVE)
        StopLiveMode();
    else if (nPlayerMode == PLAYER_MODE_PLAYBACK)
        StopPlaybackMode();
    if (!supervision.IsRegistered())
        return true;
    // Waits for a turn of this component that runs, never for the others'.
    supervision.Remove();
    if (!bSupervisionEnded)
        EndSupervision();
    bSupervisionEnded = true;
    return true;
}

void CmAudioPlayerComponent::SupersedeConnection()
{
    // The old connection's threads have stopped: nothing of it is posted
    // any more, and what it posted before is no longer the host's concern.
    if (pCallbacks != nullptr)
        pCallbacks->BeginConnection();
}

void CmAudioPlayerComponent::Wake()
{
    supervision.Wake();
}

void CmAudioPlayerComponent::NoteActivity()
{
    // With every packet, on the reactor thread: its batch's time rather than
    // the clock's, and no lock (see llLastActivityMs). Relaxed: a time
    // alone, which orders nothing else, and a plain store, which does not
    // wait for the line as an ordered exchange would.
    llLastActivityMs.store(NmReactor::BatchNow(), std::memory_order_relaxed);
}

int64_t CmAudioPlayerComponent::SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CmAudioPlayerComponent::NoteGotoAnswered(const CmMediaResponse& response,
                                              const NmGenericByteData::CmGenericByteData* pPacket)
{
    int64_t llFrameMs = -1;
    int64_t llDurationMs = 0;
    if (pPacket != nullptr)
    {
        llFrameMs = response.nCurrentMs;
        const auto* pAudio = dynamic_cast<const NmGenericByteData::CmGenericAudioStreamDataPacket*>(pPacket);
        if (pAudio != nullptr && pAudio->IsAudioStream())
            llDurationMs = pAudio->GetDuration().GetTotalMilliseconds();
    }
    CmAutoLock state(csState);
    return gotoWindow.OnAnswer(response.nRequestId, SteadyNowMs(), llFrameMs, llDurationMs, response.nNextMs) ==
           CmGotoWindow::ANSWER_CURRENT;
}

void CmAudioPlayerComponent::OnPlaybackRestart()
{
    CmAutoLock state(csState);
    gotoWindow.Restart();
}

void CmAudioPlayerComponent::SetGotoWindowEnabled(bool bEnabled)
{
    CmAutoLock state(csState);
    gotoWindow.SetEnabled(bEnabled);
}

bool CmAudioPlayerComponent::IsGotoWindowEnabled()
{
    CmAutoLock state(csState);
    return gotoWindow.IsEnabled();
}

bool CmAudioPlayerComponent::HasGotosWaiting()
{
    CmAutoLock state(csState);
    return gotoWindow.HasWaiting();
}

int CmAudioPlayerComponent::GetMostGotosInFlight()
{
    CmAutoLock state(csState);
    return gotoWindow.GetMostInFlight();
}

bool CmAudioPlayerComponent::IsGotoWindowShrunk()
{
    CmAutoLock state(csState);
    return gotoWindow.IsShrunk();
}

int64_t CmAudioPlayerComponent::GetUnansweredMs()
{
    return connection.GetUnansweredMs();
}

int64_t CmAudioPlayerComponent::OnTurn()
{
    if (bSupervisionEnded)
        return -1;
    bool bReconnectNow = false;
    bool bKeepRunning = true;
    CmTimeSpan tsWait = Milliseconds(POLL_INTERVAL_MS);
    const CmDateTime now = Now();
    const bool bConnected = connection.IsConnected();
    if (bConnected && !bSeenConnected)
    {
        bSeenConnected = true;
        tConnectedSince = now;
    }
    bool bAutoReconnect;
    bool bLive;
    bool bAudio;
    {
        CmAutoLock state(csState);
        bAutoReconnect = bAutoReconnectOn;
        bLive = bLiveRequested;
        bAudio = bAudioRequested;
    }

    // An attempt that is still undecided when its time is up has failed;
    // its event follows, and the schedule below goes on from there.
    int nState = connection.GetState();
    if (nState == CONNECTION_STATE_CONNECTING)
    {
        const CmTimeSpan tsSinceAttempt = now > tLastAttempt ? now - tLastAttempt : CmTimeSpan::ZERO;
        // Strictly over: both times are whole milliseconds of the wall clock,
        // so a difference of exactly the bound may be a little less in fact.
        if (tsSinceAttempt > Milliseconds(CONNECT_ANSWER_MS))
            connection.FailUndecidedAttempt();
        nState = connection.GetState();
    }

    // After a reconnect: restart what the host had asked for, once the
    // attempt is decided, however late its answer came.
    if (bReconnectPending && nState != CONNECTION_STATE_CONNECTING)
    {
        if (bConnected && NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write(std::string("component: reconnected") +
                                   (bLive ? ", live asked for again" : (bAudio ? ", playback resumes" : "")));
        if (bConnected && bLive)
        {
            NoteActivity();
            if (!connection.StartLive(COMPRESSION_RATE, ""))
            {
                bKeepRunning = false;
            }
            else if (bAudio)
            {
                player.Start();
            }
        }
        else if (bConnected && bAudio)
        {
            // Playback resumes; the playback buffer asks for data again.
            player.Start();
        }
        bReconnectPending = false;
    }

    // A live stream without any sign of life is treated as dead.
    if (bKeepRunning && bLive && bConnected)
    {
        // The reactor's batch time of a packet can be a little after the
        // clock read here: that is no silence at all.
        const CmTimeSpan tsElapsed =
            Milliseconds(std::max<int64_t>(NmReactor::Now() - llLastActivityMs.load(std::memory_order_relaxed), 0));
        CmTimeSpan tsLimit;
        {
            CmAutoLock state(csState);
            tsLimit = tsSilenceLimit;
        }
        const int64_t llTestLimitMs = g_llLiveSilenceTestLimitMs.load();
        const bool bSilent = llTestLimitMs > 0 ? tsElapsed > Milliseconds(llTestLimitMs)
                                               : tsElapsed > Milliseconds(LIVE_SILENCE_MS) && tsElapsed > tsLimit;
        if (bSilent)
        {
            if (NmDiagnosticLog::IsOn())
                NmDiagnosticLog::Write("component: stall: nothing from the live stream for " +
                                       std::to_string(tsElapsed.GetTotalMilliseconds()) + " ms" +
                                       (bAutoReconnect ? ", reconnecting" : ", the stream is given up"));
            if (bAutoReconnect)
                bReconnectNow = true;
            else
                bKeepRunning = false;
        }
        else if (llTestLimitMs <= 0)
        {
            // Nothing else is due before the stream could count as
            // silent: sleep until then instead of polling. Whatever ends
            // the stream sooner (a lost connection, a stop) wakes this
            // thread.
            // At most one silence limit at a time: the host's own limit
            // can be far longer than a wait can count.
            const CmTimeSpan tsAtLeast = Milliseconds(LIVE_SILENCE_MS);
            CmTimeSpan tsUntilSilent = (tsLimit > tsAtLeast ? tsLimit : tsAtLeast) - tsElapsed + Milliseconds(1);
            if (tsUntilSilent > tsAtLeast)
                tsUntilSilent = tsAtLeast;
            if (tsUntilSilent > tsWait)
                tsWait = tsUntilSilent;
        }
    }

    // A request that the server leaves unanswered, while nothing else
    // comes either, is a stall in any mode: reconnect, or report the
    // connection lost.
    bool bStalled = false;
    if (bKeepRunning && !bReconnectNow && bConnected)
    {
        const int64_t llUnansweredMs = GetUnansweredMs();
        if (llUnansweredMs >= UNANSWERED_STALL_MS)
            bStalled = true;
        else if (llUnansweredMs > 0)
            tsWait = std::min(tsWait, Milliseconds(UNANSWERED_STALL_MS - llUnansweredMs + 1));
    }
    if (bStalled)
    {
        if (bAutoReconnect)
        {
            bReconnectNow = true;
        }
        else
        {
            player.Stop();
            if (pCallbacks != nullptr)
                pCallbacks->NotifyConnectionLost();
            bKeepRunning = false;
        }
    }

    if (!bReconnectNow)
    {
        nState = connection.GetState();
        const int nFailure = connection.GetFailureCode();
        const bool bGone = nState == CONNECTION_STATE_BROKEN ||
                           (nState == CONNECTION_STATE_DISCONNECTED &&
                            (nFailure == CONNECTION_FAILURE_UNREACHABLE || nFailure == CONNECTION_FAILURE_UNANSWERED));
        if (bGone)
        {
            if (!bAutoReconnect)
            {
                if (NmDiagnosticLog::IsOn())
                    NmDiagnosticLog::Write("component: connection gone, auto-reconnect is off");
                bKeepRunning = false;
            }
            else
            {
                if (bSeenConnected)
                {
                    if (now > tConnectedSince && now - tConnectedSince >= Milliseconds(MAX_ATTEMPT_SPACING_MS))
                        nAttempts = 0;
                    bSeenConnected = false;
                }
                const CmTimeSpan tsSinceAttempt = now > tLastAttempt ? now - tLastAttempt : CmTimeSpan::ZERO;
                const CmTimeSpan tsSpacing = Milliseconds(nAttempts > 0 ? AttemptSpacingMs(nAttempts) : 0);
                if (tsSinceAttempt >= tsSpacing)
                    bReconnectNow = true;
                else
                    tsWait = tsSpacing - tsSinceAttempt;
            }
        }
    }

    if (bKeepRunning && bReconnectNow)
    {
        player.Stop();
        NoteActivity();
        tLastAttempt = Now();
        ++nAttempts;
        bSeenConnected = false;
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("component: reconnect attempt " + std::to_string(nAttempts) + " of this outage");
        connection.Reconnect();
        tsWait = Milliseconds(ATTEMPT_WAIT_MS);
        bReconnectPending = true;
    }
    // The wake that decides an attempt in time is its answer; the
    // thread looks again when its time is up.
    if (connection.GetState() == CONNECTION_STATE_CONNECTING)
    {
        const CmDateTime after = Now();
        const CmTimeSpan tsSinceAttempt = after > tLastAttempt ? after - tLastAttempt : CmTimeSpan::ZERO;
        const CmTimeSpan tsLeft = Milliseconds(CONNECT_ANSWER_MS + 1) - tsSinceAttempt;
        if (tsLeft < tsWait)
            tsWait = tsLeft > CmTimeSpan::ZERO ? tsLeft : Milliseconds(1);
    }

    if (!bKeepRunning)
    {
        bSupervisionEnded = true;
        EndSupervision();
        return -1;
    }
    return NmSharedWorker::Now() + tsWait.GetTotalMilliseconds();
}

void CmAudioPlayerComponent::EndSupervision()
{
    player.Stop();
    connection.Disconnect();
    NoteActivity();
}

void CmAudioPlayerComponent::SetLiveSilenceLimitForTesting(int64_t llMilliseconds)
{
    g_llLiveSilenceTestLimitMs.store(llMilliseconds > 0 ? llMilliseconds : 0);
}

// ---------------------------------------------------------------------------
// Notifications

void CmAudioPlayerComponent::OnConnected()
{
    {
        // Request ids start again with each connection.
        CmAutoLock state(csState);
        gotoWindow.Reset();
        gotoWindow.SeedRoundTrip(connection.GetConnectRoundTripMs());
    }
    NoteActivity();
    Wake();
    if (pCallbacks != nullptr)
        pCallbacks->NotifyConnectionAttemptCompleted(true);
}

void CmAudioPlayerComponent::OnConnectionFailed()
{
    player.Stop();
    Wake();
    if (pCallbacks != nullptr)
        pCallbacks->NotifyConnectionAttemptCompleted(false);
}

void CmAudioPlayerComponent::OnConnectionLost()
{
    player.Stop();
    Wake();
    if (pCallbacks != nullptr)
        pCallbacks->NotifyConnectionLost();
}

void CmAudioPlayerComponent::OnLiveStatus(CmLiveStatusInfoResponse* pResponse)
{
    if (pResponse == nullptr)
        return;
    NoteActivity();
    delete pResponse;
}

bool CmAudioPlayerComponent::PrefetchMedia(int nStage)
{
    if (nStage == 0)
    {
        NmPrefetch::Line(&llLastActivityMs);
        NmPrefetch::Line(&bPlaybackFrames);
    }
    return player.PrefetchLive(nStage);
}

void CmAudioPlayerComponent::OnMedia(CmMediaResponse* pResponse)
{
    std::unique_ptr<CmMediaResponse> response(pResponse);
    if (!response)
        return;
    // A frame is as much a sign of life of a live stream as a live package:
    // the stream counts as silent from the last of either.
    NoteActivity();

    std::unique_ptr<NmGenericByteData::CmGenericByteData> packet;
    if (response->nContentLength > 0 && response->pData != nullptr &&
        response->nDataSize >= static_cast<size_t>(response->nContentLength))
    {
        const unsigned nSize = static_cast<unsigned>(response->nContentLength);
        // The payload changes owner: from the response to the packet,
        // uncopied. An audio packet is made in its audio form at once, so
        // that the live queue can take it as it is instead of copying it;
        // anything else (a container of packets) goes as plain bytes.
        unsigned char* pData = response->TakeData();
        packet.reset(new (std::nothrow) NmGenericByteData::CmGenericAudioStreamDataPacket(pData, nSize));
        if (packet && packet->GetData() != pData)
            packet.reset(new (std::nothrow) NmGenericByteData::CmGenericByteData(pData, nSize));
        if (!packet || packet->GetData() != pData)
        {
            // Not even a framed block: the packet did not take the bytes.
            packet.reset();
            delete[] pData;
        }
        else
        {
            packet->SetReleaseOnDestroy(true);
            packet->SetDeleteData(true);
        }
    }

    // In playback only answers play. Under the buffer's lock, as a restart
    // of the buffer: a frame that answers a current goto carries the epoch
    // of now, and the buffer drops it should it restart before the frame
    // is in.
    uint32_t nEpoch = 0;
    if (bPlaybackFrames && pPlaybackBuffer != nullptr)
    {
        pPlaybackBuffer->Lock();
        const bool bCurrent = NoteGotoAnswered(*response, packet.get());
        nEpoch = pPlaybackBuffer->GetEpoch();
        pPlaybackBuffer->Unlock();
        if (!bCurrent)
            return;
    }
    if (!packet)
        return;

    try
    {
        CmSharedPtr<NmGenericByteData::CmGenericByteData> holder(packet.release());
        NmGenericAudio::CmAudioFrameDataWrapper frame(holder, CmDateTime(response->nPrevMs),
                                                      CmDateTime(response->nCurrentMs), CmDateTime(response->nNextMs));
        player.PushFrame(frame, nEpoch);
    }
    catch (const std::bad_alloc&)
    {
        // The handle deleted the packet, and with it the bytes.
    }
}

bool CmAudioPlayerComponent::RequestPlaybackData(int64_t llTimeMs, int64_t llClockMs)
{
    if (llClockMs < 0)
        llClockMs = llTimeMs;
    // Bounds the loop should the window misjudge: never more than it holds.
    for (int i = 0; i < CmGotoWindow::MAX_IN_FLIGHT; ++i)
    {
        int64_t llGotoMs = 0;
        bool bPipelined = false;
        {
            CmAutoLock state(csState);
            if (!gotoWindow.NextRequest(llTimeMs, llClockMs, SteadyNowMs(), llGotoMs))
                return true;
            bPipelined = gotoWindow.IsEnabled();
        }
        // The caller holds the buffer's lock, which OnMedia takes before it
        // looks at the ids: the answer cannot be seen before its id is noted.
        int32_t nId = -1;
        if (!connection.Goto(llGotoMs, COMPRESSION_RATE, nId, bPipelined))
            return false;
        CmAutoLock state(csState);
        gotoWindow.OnSent(nId, llGotoMs, SteadyNowMs());
    }
    return true;
}

}  // namespace NmAudioPlayerComponent
