// Turns audio stream packets into 16-bit linear PCM for the render.
//
// For every packet the decoder chooses (and on a change of codec id, subtype,
// channels, rate or bits re-creates) the codec object, joins packets that are
// too short for one decoding step, decodes into an output buffer that only
// grows, and restarts the codec's stream state where the packet sequence
// breaks. In live mode the network thread queues packets here and the player
// thread waits on the queue's manual-reset data event, which is set while
// packets are queued.
//
// Lock order: the decoder's lock, then the live queue's lock. The queue has a
// lock of its own so that its event can be waited on without the decoder's.
//
// A packet's header fields are read once, as it comes (SmAudioHeader), and go
// with it through the queue, instead of through the packet's own readers at
// every step.
#pragma once

#include "audio/ByteData.h"
#include "audio/kit/AudioCodec.h"
#include "audio/kit/MediaData.h"
#include "foundation/Event.h"
#include "foundation/SharedPtr.h"
#include "foundation/ThreadMutex.h"

#include <atomic>
#include <cstdint>
#include <deque>

namespace NmGenericByteData
{
class CmGenericAudioStreamDataPacket;
}

namespace NmGenericAudio
{

class CmGenericAudioDecoder
{
public:
    CmGenericAudioDecoder();
    virtual ~CmGenericAudioDecoder();

    CmGenericAudioDecoder(const CmGenericAudioDecoder&) = delete;
    CmGenericAudioDecoder& operator=(const CmGenericAudioDecoder&) = delete;

    // False for 0; otherwise drops the oldest queued packets beyond n.
    bool SetQueueCapacity(unsigned nCapacity);
    // Queues an owned copy of the audio packet in the bytes; false when they
    // hold none. A full queue refuses the packet (still true): the next
    // packet decoded restarts the codec's state, and the packet queued next
    // carries the count of those refused before it (TakeRefusedBeforeNext).
    // The arrival signal is raised unless bWake is false (a consumer that
    // decodes the packet right after pushing it needs no wake).
    bool PushLive(const NmGenericByteData::CmGenericByteData* pBytes, bool bWake = true);
    // The same for a packet handed over whole: one that is already a
    // decodable audio packet is queued as it is, uncopied (its bytes must not
    // change afterwards); anything else is copied as above.
    bool PushLive(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, bool bWake = true);
    // Live mode: how many packets the full queue refused just before the
    // next queued one, once (0 when none were, or nothing is queued), so that
    // the consumer can put silence in their place.
    unsigned TakeRefusedBeforeNext();
    // Live mode: pops the next queued packet and decodes it. True with
    // bProduced false when the queue is empty or the packet only added to
    // the input kept for the next one.
    bool DecodeNext(bool& bProduced);
    // Playback mode: decodes one packet, restarting the codec's state when
    // bCheckContinuity is set and the packet does not follow the last one.
    bool DecodePacket(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, bool bCheckContinuity,
                      bool& bProduced);

    // True before anything is decoded; afterwards true once after each
    // change of the output format.
    bool TakeFormatChanged();
    bool GetStreamInfo(UMC::AudioStreamInfo& info, bool bInput);
    // The size of the PCM of the last decoding step, in bytes and in samples
    // (per channel).
    bool ReadDecoded(unsigned& nBytes, unsigned& nSamples);
    // Copies up to min(nCount, nCapacity) bytes of that PCM from byte nOffset on.
    bool ReadDecodedPart(unsigned char* pDestination, unsigned nCapacity, unsigned nCount, unsigned nOffset,
                         unsigned& nBytes, unsigned& nSamples);
    // That PCM itself, for the thread that decodes: it stays as it is until
    // that thread decodes again or resets the decoder. False when there is
    // none.
    bool ViewDecoded(const unsigned char*& pPcm, unsigned& nBytes);

    // Live mode: drops the queued packets that are behind: all of them when
    // a packet was refused since the last pop (the queue then holds the
    // oldest ones), else all but the newest nKeep. The next packet decoded
    // restarts the codec's state, as after any dropped packet.
    void DropStaleQueued(unsigned nKeep);
    // Closes the codec, empties the live queue and starts over.
    void Reset();
    void ClearQueue();
    // Set (manual reset) while the live queue holds packets.
    NmThread::CmEvent& GetDataEvent();
    // Whether the live queue holds packets.
    bool HasLivePackets();
    // Live, for the thread that drives the player's loop as the packet comes:
    // decodes the packet at once when nothing waits before it in the live
    // queue (no packet, no refusal), as if it had been queued and taken next
    // (bDecoded true; the result is DecodeNext's); else leaves it alone
    // (bDecoded false) for PushLive. Saves the queue's round trip and its
    // event with every packet.
    bool DecodeLiveNow(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, bool& bDecoded,
                       bool& bProduced);
    // DecodeLiveNow when bDecodeNow, and, when the packet is not decoded,
    // PushLive(packet, false) (its result then), reading the packet once;
    // nTotalSize is its GetTotalSize, which the caller has read already.
    bool DecodeLiveNowOrPush(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, unsigned nTotalSize,
                             bool bDecodeNow, bool& bDecoded, bool& bProduced);
    // An event of the consumer's that is set as well whenever a packet
    // arrives in the empty live queue, so that it can sleep on its own event
    // alone; null for none. It is never reset here.
    void SetArrivalSignal(NmThread::CmEvent* pSignal);

    // For the reactor's prefetch of a live packet's way: the codec, its
    // parameters and the output as the last packet decoded at once left them
    // (addresses published under the lock, read with no lock; a stale one
    // costs a useless fetch).
    void PrefetchDecode() const;

    // The fields of a framed audio packet that decoding needs, read from its
    // bytes at once (bAudio false for anything else).
    struct SmAudioHeader
    {
        bool bAudio = false;
        unsigned nCodecId = 0;  // as the packet's GetCodecId reads it
        uint16_t nSubtype = 0;
        uint16_t nSequence = 0;
        unsigned nChannels = 0;
        unsigned nBits = 0;
        unsigned nRate = 0;
        const unsigned char* pPayload = nullptr;
        size_t nPayload = 0;
    };

private:
    // The packets queued in live mode; its lock is taken after the decoder's.
    struct CmLiveQueue
    {
        struct SmQueued
        {
            CmSharedPtr<NmGenericByteData::CmGenericByteData> packet;
            SmAudioHeader header;
            unsigned nRefusedBefore;  // refused between the packet before it and this one
        };
        std::deque<SmQueued> packets;
        unsigned nCapacity = 20;
        bool bOverflow = false;  // a packet was refused or dropped since the last pop
        unsigned nRefused = 0;   // refused since the last packet queued
        // Written under the lock after each change, read without it: whether
        // packets are queued, and whether anything waits before the next
        // packet (packets, or a refusal or drop not yet taken). A reader
        // races with a push from another thread as it did with the lock.
        std::atomic<bool> bHasPackets{false};
        std::atomic<bool> bWaiting{false};
        NmThread::CmCriticalSection lock;
        NmThread::CmEvent dataEvent{true, false};
        NmThread::CmEvent* pArrivalSignal = nullptr;
    };

    bool Prepare(const SmAudioHeader& header);
    void CloseCodec();
    void ResetStream();
    // A live packet that nothing waits before, decoded as DecodeNext would
    // decode it once taken.
    bool DecodeAtOnce(const SmAudioHeader& header, bool& bDecoded, bool& bProduced);
    void CheckContinuity(const SmAudioHeader& header, bool bSkipCompare);
    bool Decode(const SmAudioHeader& header, bool& bProduced);
    bool DecodeStep(const SmAudioHeader& header, bool& bProduced);
    // An output buffer of at least nSize bytes whose first nKeep bytes are kept.
    bool EnsureOutput(size_t nSize, size_t nKeep);
    bool Pop(CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, SmAudioHeader& header, bool& bOverflow);
    // Appends to the live queue, or notes the overflow when it is full.
    void Enqueue(const CmSharedPtr<NmGenericByteData::CmGenericByteData>& packet, const SmAudioHeader& header,
                 bool bWake);
    // Under the queue's lock, after a change: what is read without it.
    void PublishQueueState();
    void EmptyQueue();
    unsigned BytesPerOutputSample() const;

    int m_nCodecId;
    uint16_t m_nCodecSubtype;
    UMC::AudioCodec* m_pCodec;
    UMC::AudioCodecParams* m_pStreamInfo;
    UMC::MediaData* m_pPendingInput;
    UMC::MediaData* m_pOutput;
    bool m_bDecodedAvailable;
    bool m_bDiscontinuity;
    bool m_bFormatChanged;
    uint16_t m_nLastSequenceNumber;
    NmThread::CmCriticalSection m_lock;
    CmLiveQueue m_liveQueue;
    // Published by DecodeAtOnce for PrefetchDecode.
    struct SmPublished
    {
        std::atomic<const void*> pCodec{nullptr};
        std::atomic<const void*> pStreamInfo{nullptr};
        std::atomic<const void*> pOutput{nullptr};
        std::atomic<const void*> pOutputData{nullptr};
        std::atomic<size_t> nOutputBytes{0};
    };
    SmPublished m_published;
};

}  // namespace NmGenericAudio
