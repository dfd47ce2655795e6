// Who drives the live loop: the player thread, or, while the stream flows,
// the process's reactor, on which the thread that pushes a packet decodes
// and writes it and the loop's deadline writes the silence of a stall. The
// driver owns the hand-over: its lock, the registration with the reactor and
// which of the two drives now.
//
// Lock: m_lock is taken alone (a live push, the player thread handing the
// loop over or taking it back, the reactor's deadline); while it is held the
// loop's turn takes the player's small locks, the decoder's and the render.
// The player thread holds none of them while it removes the registration.
#pragma once

#include "audio/ByteData.h"
#include "foundation/Reactor.h"
#include "foundation/SharedPtr.h"
#include "foundation/ThreadMutex.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace NmGenericAudio
{

class CmGenericAudioPlayer;
class CmLiveLoop;

// What drives the live loop inline: the process's reactor, or, in a test, a
// stand-in for it that keeps its deadlines on the test's clock.
class ImLiveReactor
{
public:
    class ImRegistration
    {
    public:
        virtual ~ImRegistration() {}
        // llAtMs on the player's clock; -1 clears it. A deadline that has
        // passed comes at once. Any thread.
        virtual void SetDeadline(int64_t llAtMs) = 0;
    };

    virtual ~ImLiveReactor() {}
    // A registration for pClient's deadlines; no callback for it runs once
    // the registration is deleted. Raises NmError::CmError when it cannot.
    virtual ImRegistration* Register(NmReactor::ImReactorClient* pClient) = 0;
};

class CmLiveLoopDriver : public NmReactor::ImReactorClient
{
public:
    explicit CmLiveLoopDriver(CmGenericAudioPlayer& player);
    CmLiveLoopDriver(const CmLiveLoopDriver&) = delete;
    CmLiveLoopDriver& operator=(const CmLiveLoopDriver&) = delete;

    // Player thread, as the loop starts: registers with the player's live
    // reactor, or else, on the system clock, with the process's reactor,
    // which keeps its deadlines on that clock; on another clock without a
    // live reactor, or when the reactor cannot take it, the player thread
    // drives alone (false).
    bool Register();
    // Player thread, as the loop ends: no callback of the reactor's for the
    // loop runs after this.
    void Unregister();
    bool IsRegistered() const { return m_registration != nullptr; }
    // Player thread: the reactor drives the loop until TakeBack.
    void HandOver(CmLiveLoop& loop);
    void TakeBack();

    // A live push of a packet of nTotalSize bytes: plays it on the calling
    // thread when the reactor drives the loop (true; bPushed is the push's
    // result), else false.
    bool PushInline(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, unsigned nTotalSize,
                    bool& bPushed);
    void OnDeadline() override;
    // For the reactor's prefetch of a live packet's way: the loop the reactor
    // drives, if any (an address published where it changes, read with no
    // lock; a stale one costs a useless fetch).
    void PrefetchLoop() const;

private:
    // Under m_lock, with the reactor driving the loop: a turn (nWoken as for
    // CmLiveLoop::Step; or bDecoded, a packet decoded as it came, with
    // bDecodedOk and bProduced), then the queued packets, then the deadline
    // or the hand-back.
    void RunInline(int nWoken, bool bDecoded = false, bool bDecodedOk = false, bool bProduced = false);

    CmGenericAudioPlayer& m_player;
    NmThread::CmCriticalSection m_lock;
    bool m_bInline = false;
    CmLiveLoop* m_pLoop = nullptr;
    std::atomic<const CmLiveLoop*> m_pLoopPublished{nullptr};  // m_pLoop, for PrefetchLoop
    std::unique_ptr<ImLiveReactor::ImRegistration> m_registration;
};

}  // namespace NmGenericAudio
