#include "audio/LiveLoopDriver.h"

#include "audio/GenericAudioPlayer.h"
#include "audio/LiveLoop.h"
#include "foundation/Clock.h"
#include "foundation/DiagnosticLog.h"
#include "foundation/Prefetch.h"

#include <new>

namespace NmGenericAudio
{

namespace
{

// A live packet longer than this is decoded on the player's thread, not on
// the reactor's, which reads every connection of the process: 64 KiB are
// seconds of audio in any codec, and a fraction of a millisecond's work.
const unsigned LIVE_INLINE_PACKET_BYTES = 64u << 10;

// The process's reactor, whose deadlines are on the system clock.
class CmProcessReactorRegistration : public ImLiveReactor::ImRegistration
{
public:
    explicit CmProcessReactorRegistration(NmReactor::ImReactorClient* pClient)
        : m_registration(NmSocket::INVALID_SOCKET_DESCRIPTOR, pClient)
    {
    }
    void SetDeadline(int64_t llAtMs) override { m_registration.SetDeadline(llAtMs); }

private:
    NmReactor::CmReactorRegistration m_registration;
};

}  // namespace

CmLiveLoopDriver::CmLiveLoopDriver(CmGenericAudioPlayer& player)
    : m_player(player)
{
}

bool CmLiveLoopDriver::Register()
{
    ImLiveReactor* pReactor = m_player.m_pLiveReactor;
    if (pReactor == nullptr && m_player.m_pClock != &NmClock::SystemClock())
        return false;
    try
    {
        if (pReactor != nullptr)
            m_registration.reset(pReactor->Register(this));
        else
            m_registration.reset(new CmProcessReactorRegistration(this));
    }
    catch (const NmError::CmError& error)
    {
        m_player.AddError(error.GetDescription());
    }
    catch (const std::bad_alloc&)
    {
    }
    return IsRegistered();
}

void CmLiveLoopDriver::Unregister()
{
    m_registration.reset();
}

void CmLiveLoopDriver::HandOver(CmLiveLoop& loop)
{
    NmThread::CmAutoLock lock(m_lock);
    m_pLoop = &loop;
    m_pLoopPublished.store(m_pLoop, std::memory_order_relaxed);
    m_bInline = true;
    m_registration->SetDeadline(loop.Deadline());
}

void CmLiveLoopDriver::TakeBack()
{
    {
        NmThread::CmAutoLock lock(m_lock);
        m_bInline = false;
        m_pLoop = nullptr;
        m_pLoopPublished.store(nullptr, std::memory_order_relaxed);
    }
    m_registration->SetDeadline(-1);
}

void CmLiveLoopDriver::RunInline(int nWoken, bool bDecoded, bool bDecodedOk, bool bProduced)
{
    SmLiveState& state = m_pLoop->State();
    // One read of the clock for the turn, however many packets it plays.
    struct SmTurn
    {
        CmLiveLoop& loop;
        ~SmTurn() { loop.EndTurn(); }
    } turn{*m_pLoop};
    m_pLoop->BeginTurn(m_player.Now());
    int nStep = CmLiveLoop::LIVE_STEP_END;
    try
    {
        // A write to a full render comes first; while it stays pending, the
        // packets wait in the queue for the next look.
        if (bDecoded)
        {
            nStep = m_pLoop->StepDecoded(bDecodedOk, bProduced);
        }
        else if (state.nPending == CmLiveLoop::LIVE_PENDING_WRITE)
        {
            nStep = m_pLoop->FinishPending(true);
        }
        else
        {
            nStep = m_pLoop->Step(nWoken, true);
        }
        // Queued packets (one that came while one was decoded, or those that
        // waited for the render) are played as the player thread would: at
        // once.
        while (nStep == CmLiveLoop::LIVE_STEP_CONTINUE && state.nPending == CmLiveLoop::LIVE_PENDING_NONE &&
               m_player.m_decoder.HasLivePackets())
            nStep = m_pLoop->Step(1, true);
    }
    catch (const NmError::CmError& error)
    {
        // As on the player thread: the loop ends as failed.
        m_player.AddError(error.GetDescription());
        state.bResult = false;
        nStep = CmLiveLoop::LIVE_STEP_END;
    }
    if (nStep == CmLiveLoop::LIVE_STEP_CONTINUE)
    {
        m_registration->SetDeadline(m_pLoop->Deadline());
        return;
    }
    // The player thread takes the loop back: to wait, or to end it.
    state.bEnded = nStep == CmLiveLoop::LIVE_STEP_END;
    m_bInline = false;
    m_registration->SetDeadline(-1);
    m_player.RaiseSignal();
}

bool CmLiveLoopDriver::PushInline(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, unsigned nTotalSize,
                                  bool& bPushed)
{
    NmThread::CmAutoLock lock(m_lock);
    if (!m_bInline)
        return false;
    const bool bHuge = nTotalSize > LIVE_INLINE_PACKET_BYTES;
    // Decoded right here: the player thread sleeps on. Behind a write that
    // waits for the render, or behind packets that do, it waits its turn in
    // the queue.
    const bool bDecodeNow = !bHuge && m_pLoop->State().nPending == CmLiveLoop::LIVE_PENDING_NONE;
    bool bDecoded = false;
    bool bProduced = false;
    const bool bOk = m_player.m_decoder.DecodeLiveNowOrPush(packet, nTotalSize, bDecodeNow, bDecoded, bProduced);
    if (bDecoded)
    {
        bPushed = true;
        RunInline(1, true, bOk, bProduced);
        return true;
    }
    bPushed = bOk;
    if (bHuge)
    {
        // Too long for the reactor: the player thread takes the loop back
        // and decodes it, while the reactor goes on reading.
        if (NmDiagnosticLog::IsOn())
            NmDiagnosticLog::Write("player: live packet of " + std::to_string(nTotalSize) +
                                   " bytes handed to the player's thread");
        m_bInline = false;
        m_registration->SetDeadline(-1);
        m_player.RaiseSignal();
        return true;
    }
    if (m_player.m_decoder.HasLivePackets())
        RunInline(1);
    return true;
}

void CmLiveLoopDriver::PrefetchLoop() const
{
    NmPrefetch::Object(m_pLoopPublished.load(std::memory_order_relaxed));
}

void CmLiveLoopDriver::OnDeadline()
{
    NmThread::CmAutoLock lock(m_lock);
    if (m_bInline)
        RunInline(-1);
}

}  // namespace NmGenericAudio
