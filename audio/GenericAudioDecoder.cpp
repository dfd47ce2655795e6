#include "audio/GenericAudioDecoder.h"

#include "audio/ByteDataAudio.h"
#include "audio/Codecs.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "audio/UMCWrappedG72xDecoder.h"
#include "audio/UMCWrappedPCMAudioDecoder.h"
#include "foundation/Prefetch.h"

#include <algorithm>
#include <cstring>
#include <new>

using NmGenericByteData::CmGenericAudioStreamDataPacket;
using NmGenericByteData::CmGenericByteData;
using NmThread::CmAutoLock;

namespace NmGenericAudio
{

namespace
{

// The output buffer never grows beyond this; a codec that still asks for
// more is treated as failing.
const size_t MAX_OUTPUT_SIZE = 16u << 20;
// What a step of a codec touches of the codec object, whichever it is.
const size_t PREFETCH_CODEC_BYTES = 128;

// What the packet's own readers give for a framed audio packet, read once as
// the packet comes and kept with it through the queue: an audio packet is
// framed only with its whole header and at least one byte of payload, and
// its bytes do not change once it is framed. nTotal is the packet's total
// size when the caller knows it, else 0.
bool ReadAudioHeader(const CmGenericByteData* pPacket, CmGenericAudioDecoder::SmAudioHeader& header,
                     unsigned nTotal = 0)
{
    using namespace NmGenericByteData;
    header = CmGenericAudioDecoder::SmAudioHeader();
    const auto* pAudio = dynamic_cast<const CmGenericAudioStreamDataPacket*>(pPacket);
    if (pAudio == nullptr)
        return false;
    if (nTotal == 0)
        nTotal = pAudio->GetTotalSize();
    if (pAudio->IsEmpty() || nTotal <= AUDIO_STREAM_HEADER_SIZE || !pAudio->IsAudioStream())
        return false;
    header.nCodecId = pAudio->GetCodecId();
    header.nSequence = pAudio->GetSequenceNumber();
    header.nChannels = pAudio->GetChannels();
    header.nBits = pAudio->GetBitsPerSample();
    header.nRate = pAudio->GetSampleRate();
    header.nSubtype = pAudio->GetCodecSubtype();
    header.pPayload = pAudio->GetPayload();
    header.nPayload = pAudio->GetPayloadSize();
    header.bAudio = true;
    return true;
}

// A decodable audio packet, which is queued (or decoded) as it is.
bool IsDecodable(const CmGenericAudioDecoder::SmAudioHeader& header)
{
    return header.bAudio && NmGenericByteData::IsDecodableAudioCodec(header.nCodecId);
}

enum CmCodecFamily
{
    FAMILY_NONE,
    FAMILY_PCM,
    FAMILY_G711,
    FAMILY_ADPCM,
};

CmCodecFamily FamilyOf(int nCodecId)
{
    switch (nCodecId)
    {
        case NmGenericByteData::AUDIO_CODEC_PCM:
            return FAMILY_PCM;
        case NmGenericByteData::AUDIO_CODEC_G711:
        case NmGenericByteData::AUDIO_CODEC_G711_MONO_8K:
            return FAMILY_G711;
        case NmGenericByteData::AUDIO_CODEC_G721:
        case NmGenericByteData::AUDIO_CODEC_G723:
        case NmGenericByteData::AUDIO_CODEC_G726:
            return FAMILY_ADPCM;
        default:
            return FAMILY_NONE;
    }
}

// A kit buffer holding a copy of nSize bytes; null when it cannot be made.
UMC::MediaData* MakeBuffer(const unsigned char* pFirst, size_t nFirst, const unsigned char* pSecond = nullptr,
                           size_t nSecond = 0)
{
    UMC::MediaData* pBuffer = new (std::nothrow) UMC::MediaData();
    if (pBuffer == nullptr)
        return nullptr;
    if (pBuffer->Alloc(nFirst + nSecond) != UMC::UMC_OK)
    {
        delete pBuffer;
        return nullptr;
    }
    unsigned char* pData = static_cast<unsigned char*>(pBuffer->GetDataPointer());
    // An empty part is not copied, because memcpy must not be given a null pointer even for zero
    // bytes.
    if (nFirst != 0)
        std::memcpy(pData, pFirst, nFirst);
    if (nSecond != 0)
        std::memcpy(pData + nFirst, pSecond, nSecond);
    pBuffer->SetDataSize(nFirst + nSecond);
    return pBuffer;
}

}  // namespace

CmGenericAudioDecoder::CmGenericAudioDecoder()
    : m_nCodecId(0),
      m_nCodecSubtype(0),
      m_pCodec(nullptr),
      m_pStreamInfo(nullptr),
      m_pPendingInput(nullptr),
      m_pOutput(nullptr),
      m_bDecodedAvailable(false),
      m_bDiscontinuity(true),
      m_bFormatChanged(true),
      m_nLastSequenceNumber(0)
{
    EnsureIPPInitialized();
}

CmGenericAudioDecoder::~CmGenericAudioDecoder()
{
    CmAutoLock guard(m_lock);
    CloseCodec();
    EmptyQueue();
}

bool CmGenericAudioDecoder::SetQueueCapacity(unsigned nCapacity)
{
    if (nCapacity == 0)
        return false;
    CmAutoLock guard(m_lock);
    CmAutoLock queueGuard(m_liveQueue.lock);
    while (m_liveQueue.packets.size() > nCapacity)
    {
        m_liveQueue.packets.pop_front();
        m_liveQueue.bOverflow = true;
    }
    m_liveQueue.nCapacity = nCapacity;
    PublishQueueState();
    return true;
}

void CmGenericAudioDecoder::DropStaleQueued(unsigned nKeep)
{
    CmAutoLock queueGuard(m_liveQueue.lock);
    if (m_liveQueue.bOverflow)
        nKeep = 0;
    while (m_liveQueue.packets.size() > nKeep)
    {
        m_liveQueue.packets.pop_front();
        m_liveQueue.bOverflow = true;
    }
    // Dropped as behind before anything is heard: nothing is owed for them.
    m_liveQueue.nRefused = 0;
    for (CmLiveQueue::SmQueued& queued : m_liveQueue.packets)
        queued.nRefusedBefore = 0;
    if (m_liveQueue.packets.empty())
        m_liveQueue.dataEvent.Reset();
    PublishQueueState();
}

void CmGenericAudioDecoder::PublishQueueState()
{
    const bool bHasPackets = !m_liveQueue.packets.empty();
    m_liveQueue.bHasPackets.store(bHasPackets, std::memory_order_release);
    m_liveQueue.bWaiting.store(bHasPackets || m_liveQueue.bOverflow || m_liveQueue.nRefused > 0,
                               std::memory_order_release);
}

unsigned CmGenericAudioDecoder::TakeRefusedBeforeNext()
{
    CmAutoLock queueGuard(m_liveQueue.lock);
    if (m_liveQueue.packets.empty())
        return 0;
    const unsigned nRefused = m_liveQueue.packets.front().nRefusedBefore;
    m_liveQueue.packets.front().nRefusedBefore = 0;
    return nRefused;
}

// Only the queue's own lock when a packet is pushed: the decoder's lock is held
// by the player thread while it decodes, and the reading thread must not queue
// up behind it.
bool CmGenericAudioDecoder::PushLive(const CmGenericByteData* pBytes, bool bWake)
{
    CmSharedPtr<CmGenericByteData> packet;
    SmAudioHeader header;
    if (!NmGenericByteData::MakeAudioPacket(pBytes, true, packet) || !ReadAudioHeader(packet.Get(), header))
        return false;
    Enqueue(packet, header, bWake);
    return true;
}

bool CmGenericAudioDecoder::PushLive(const CmSharedPtr<CmGenericByteData>& packet, bool bWake)
{
    SmAudioHeader header;
    if (!ReadAudioHeader(packet.Get(), header) || !IsDecodable(header))
        return PushLive(packet.Get(), bWake);
    Enqueue(packet, header, bWake);
    return true;
}

void CmGenericAudioDecoder::Enqueue(const CmSharedPtr<CmGenericByteData>& packet, const SmAudioHeader& header,
                                    bool bWake)
{
    NmThread::CmEvent* pArrivalSignal = nullptr;
    {
        CmAutoLock queueGuard(m_liveQueue.lock);
        if (m_liveQueue.packets.size() >= m_liveQueue.nCapacity)
        {
            m_liveQueue.bOverflow = true;
            ++m_liveQueue.nRefused;
            PublishQueueState();
            return;
        }
        m_liveQueue.packets.push_back(CmLiveQueue::SmQueued{packet, header, m_liveQueue.nRefused});
        m_liveQueue.nRefused = 0;
        PublishQueueState();
        // Only the first packet of an empty queue has a waiter to wake: the
        // event stays set until the queue is empty again.
        if (m_liveQueue.packets.size() == 1)
        {
            m_liveQueue.dataEvent.Set();
            pArrivalSignal = bWake ? m_liveQueue.pArrivalSignal : nullptr;
        }
    }
    // Outside the queue's lock, which the woken consumer takes at once. At
    // worst the packet has been taken by then, and the consumer wakes to an
    // empty queue.
    if (pArrivalSignal != nullptr)
        pArrivalSignal->Set();
}

bool CmGenericAudioDecoder::HasLivePackets()
{
    return m_liveQueue.bHasPackets.load(std::memory_order_acquire);
}

void CmGenericAudioDecoder::SetArrivalSignal(NmThread::CmEvent* pSignal)
{
    // Null turns the extra signal off; Enqueue then sets the data event alone.
    CmAutoLock queueGuard(m_liveQueue.lock);
    m_liveQueue.pArrivalSignal = pSignal;
}

bool CmGenericAudioDecoder::Pop(CmSharedPtr<CmGenericByteData>& packet, SmAudioHeader& header, bool& bOverflow)
{
    CmAutoLock queueGuard(m_liveQueue.lock);
    bOverflow = m_liveQueue.bOverflow;
    m_liveQueue.bOverflow = false;
    if (m_liveQueue.packets.empty())
    {
        m_liveQueue.dataEvent.Reset();
        PublishQueueState();
        return false;
    }
    packet = m_liveQueue.packets.front().packet;
    header = m_liveQueue.packets.front().header;
    m_liveQueue.packets.pop_front();
    if (m_liveQueue.packets.empty())
        m_liveQueue.dataEvent.Reset();
    PublishQueueState();
    return true;
}

bool CmGenericAudioDecoder::DecodeNext(bool& bProduced)
{
    CmAutoLock guard(m_lock);
    bProduced = false;
    CmSharedPtr<CmGenericByteData> packet;
    SmAudioHeader header;
    bool bOverflow = false;
    for (;;)
    {
        if (!Pop(packet, header, bOverflow))
            return true;
        // After a refused or dropped packet the state always restarts;
        // otherwise whenever the packet does not follow the last one.
        m_bDiscontinuity = true;
        if (header.bAudio)
            break;
    }
    CheckContinuity(header, bOverflow);
    return Decode(header, bProduced);
}

bool CmGenericAudioDecoder::DecodeLiveNow(const CmSharedPtr<CmGenericByteData>& packet, bool& bDecoded, bool& bProduced)
{
    bDecoded = false;
    bProduced = false;
    SmAudioHeader header;
    // Others are copied as they are queued.
    if (!ReadAudioHeader(packet.Get(), header) || !IsDecodable(header))
        return true;
    // Nothing waits before it: read without the queue's lock. Only the thread
    // that drives the loop takes packets from the queue, and this is that
    // thread; a packet pushed by another thread meanwhile came after this one.
    if (m_liveQueue.bWaiting.load(std::memory_order_acquire))
        return true;
    return DecodeAtOnce(header, bDecoded, bProduced);
}

bool CmGenericAudioDecoder::DecodeAtOnce(const SmAudioHeader& header, bool& bDecoded, bool& bProduced)
{
    CmAutoLock guard(m_lock);
    bDecoded = true;
    // As DecodeNext does with a packet it takes.
    m_bDiscontinuity = true;
    CheckContinuity(header, false);
    const bool bOk = Decode(header, bProduced);
    m_published.pCodec.store(m_pCodec, std::memory_order_relaxed);
    m_published.pStreamInfo.store(m_pStreamInfo, std::memory_order_relaxed);
    m_published.pOutput.store(m_pOutput, std::memory_order_relaxed);
    m_published.pOutputData.store(m_pOutput != nullptr ? m_pOutput->GetBufferPointer() : nullptr,
                                  std::memory_order_relaxed);
    m_published.nOutputBytes.store(m_pOutput != nullptr ? m_pOutput->GetDataSize() : 0, std::memory_order_relaxed);
    return bOk;
}

void CmGenericAudioDecoder::PrefetchDecode() const
{
    NmPrefetch::Range(m_published.pCodec.load(std::memory_order_relaxed), PREFETCH_CODEC_BYTES);
    NmPrefetch::Range(m_published.pStreamInfo.load(std::memory_order_relaxed), sizeof(UMC::AudioCodecParams));
    NmPrefetch::Range(m_published.pOutput.load(std::memory_order_relaxed), sizeof(UMC::MediaData));
    NmPrefetch::Range(m_published.pOutputData.load(std::memory_order_relaxed),
                      m_published.nOutputBytes.load(std::memory_order_relaxed));
}

bool CmGenericAudioDecoder::DecodeLiveNowOrPush(const CmSharedPtr<CmGenericByteData>& packet, unsigned nTotalSize,
                                                bool bDecodeNow, bool& bDecoded, bool& bProduced)
{
    bDecoded = false;
    bProduced = false;
    SmAudioHeader header;
    if (!ReadAudioHeader(packet.Get(), header, nTotalSize) || !IsDecodable(header))
        return PushLive(packet.Get(), false);
    if (bDecodeNow && !m_liveQueue.bWaiting.load(std::memory_order_acquire))
        return DecodeAtOnce(header, bDecoded, bProduced);
    Enqueue(packet, header, false);
    return true;
}

bool CmGenericAudioDecoder::DecodePacket(const CmSharedPtr<CmGenericByteData>& packet, bool bCheckContinuity,
                                         bool& bProduced)
{
    CmAutoLock guard(m_lock);
    bProduced = false;
    CmSharedPtr<CmGenericByteData> view;
    SmAudioHeader header;
    if (!NmGenericByteData::MakeAudioPacket(packet.Get(), false, view) || !ReadAudioHeader(view.Get(), header))
        return false;
    if (bCheckContinuity)
    {
        // A packet that does not follow the last one decoded restarts the
        // codec's state here too, as frames skipped in playback break the
        // stream just as lost live packets do.
        m_bDiscontinuity = true;
        CheckContinuity(header, false);
    }
    return Decode(header, bProduced);
}

bool CmGenericAudioDecoder::TakeFormatChanged()
{
    CmAutoLock guard(m_lock);
    // Until something has been decoded the answer is true and the flag is left set, so the change
    // is still reported once output exists.
    if (!m_bDecodedAvailable)
        return true;
    const bool bChanged = m_bFormatChanged;
    m_bFormatChanged = false;
    return bChanged;
}

bool CmGenericAudioDecoder::GetStreamInfo(UMC::AudioStreamInfo& info, bool bInput)
{
    CmAutoLock guard(m_lock);
    if (!m_bDecodedAvailable || m_pStreamInfo == nullptr)
        return false;
    info = bInput ? m_pStreamInfo->infoIn : m_pStreamInfo->infoOut;
    return true;
}

// Size of one sample frame over all channels: 16 bits and 2 channels give 4 bytes. It takes no
// lock itself; ReadDecoded and ReadDecodedPart call it with the decoder's lock held.
unsigned CmGenericAudioDecoder::BytesPerOutputSample() const
{
    if (m_pStreamInfo == nullptr)
        return 0;
    const UMC::AudioStreamInfo& out = m_pStreamInfo->infoOut;
    if (out.nBitPerSample <= 0 || out.nChannels <= 0)
        return 0;
    return static_cast<unsigned>(out.nBitPerSample / 8 * out.nChannels);
}

bool CmGenericAudioDecoder::ReadDecoded(unsigned& nBytes, unsigned& nSamples)
{
    CmAutoLock guard(m_lock);
    if (!m_bDecodedAvailable || m_pCodec == nullptr || m_pOutput == nullptr)
        return false;
    nBytes = static_cast<unsigned>(m_pOutput->GetDataSize());
    const unsigned nPerSample = BytesPerOutputSample();
    nSamples = nPerSample == 0 ? 0 : nBytes / nPerSample;
    return true;
}

bool CmGenericAudioDecoder::ViewDecoded(const unsigned char*& pPcm, unsigned& nBytes)
{
    CmAutoLock guard(m_lock);
    if (!m_bDecodedAvailable || m_pCodec == nullptr || m_pOutput == nullptr)
        return false;
    pPcm = static_cast<const unsigned char*>(m_pOutput->GetDataPointer());
    nBytes = static_cast<unsigned>(m_pOutput->GetDataSize());
    return true;
}

bool CmGenericAudioDecoder::ReadDecodedPart(unsigned char* pDestination, unsigned nCapacity, unsigned nCount,
                                            unsigned nOffset, unsigned& nBytes, unsigned& nSamples)
{
    CmAutoLock guard(m_lock);
    if (!m_bDecodedAvailable || m_pOutput == nullptr || pDestination == nullptr || nCapacity == 0)
        return false;
    const size_t nSize = m_pOutput->GetDataSize();
    // The copy is cut to what lies behind the offset, then to nCount and to nCapacity: of 1000
    // bytes, offset 800, count 400 and capacity 300 give 200. An offset at or past the end
    // succeeds with 0 bytes. Nothing is consumed, so the caller moves the offset on.
    size_t nCopy = nOffset >= nSize ? 0 : nSize - nOffset;
    if (nCopy > nCount)
        nCopy = nCount;
    if (nCopy > nCapacity)
        nCopy = nCapacity;
    if (nCopy != 0)
        std::memcpy(pDestination, static_cast<const unsigned char*>(m_pOutput->GetDataPointer()) + nOffset, nCopy);
    nBytes = static_cast<unsigned>(nCopy);
    const unsigned nPerSample = BytesPerOutputSample();
    nSamples = nPerSample == 0 ? 0 : nBytes / nPerSample;
    return true;
}

// Back to the state after construction, except that the queue keeps its capacity, arrival signal
// and overflow flag.
void CmGenericAudioDecoder::Reset()
{
    CmAutoLock guard(m_lock);
    CloseCodec();
    EmptyQueue();
    m_bDecodedAvailable = false;
    m_nLastSequenceNumber = 0;
    m_bDiscontinuity = true;
    m_bFormatChanged = true;
}

void CmGenericAudioDecoder::ClearQueue()
{
    // The codec and the last sequence number stay, so the next packet is still checked against the
    // last one that passed the continuity check.
    CmAutoLock guard(m_lock);
    EmptyQueue();
}

void CmGenericAudioDecoder::EmptyQueue()
{
    CmAutoLock queueGuard(m_liveQueue.lock);
    m_liveQueue.packets.clear();
    m_liveQueue.nRefused = 0;
    m_liveQueue.dataEvent.Reset();
    PublishQueueState();
}

NmThread::CmEvent& CmGenericAudioDecoder::GetDataEvent()
{
    // The event is set when a packet enters an empty queue and reset when the queue runs empty,
    // both under the queue's lock. The reference is valid only as long as the decoder.
    return m_liveQueue.dataEvent;
}

void CmGenericAudioDecoder::CloseCodec()
{
    if (m_pCodec != nullptr)
    {
        m_pCodec->Close();
        delete m_pCodec;
        m_pCodec = nullptr;
    }
    delete m_pStreamInfo;
    m_pStreamInfo = nullptr;
    // Kept input belongs to the old format and must not be joined to a payload of the next one.
    delete m_pPendingInput;
    m_pPendingInput = nullptr;
    delete m_pOutput;
    m_pOutput = nullptr;
    // With id and subtype cleared, the next packet with a codec of its own counts as a change in
    // Prepare and opens a codec afresh.
    m_nCodecId = 0;
    m_nCodecSubtype = 0;
    m_bDecodedAvailable = false;
    m_bFormatChanged = true;
}

// Restarts the stream but keeps the codec open, so a gap in the same format costs no new codec.
// Kept input and decoded output are dropped, and nothing can be read until the next packet
// produces output.
void CmGenericAudioDecoder::ResetStream()
{
    if (m_pCodec != nullptr)
    {
        m_pCodec->Reset();
        if (m_pStreamInfo != nullptr)
            m_pCodec->GetInfo(m_pStreamInfo);
    }
    delete m_pPendingInput;
    m_pPendingInput = nullptr;
    delete m_pOutput;
    m_pOutput = nullptr;
    m_bDecodedAvailable = false;
}

void CmGenericAudioDecoder::CheckContinuity(const SmAudioHeader& header, bool bSkipCompare)
{
    const uint16_t nPrevious = static_cast<uint16_t>((header.nSequence + 0xFFFFu) & 0xFFFFu);
    if (!bSkipCompare && nPrevious == m_nLastSequenceNumber)
        m_bDiscontinuity = false;
    if (m_bDiscontinuity)
        ResetStream();
    m_nLastSequenceNumber = header.nSequence;
}

bool CmGenericAudioDecoder::Prepare(const SmAudioHeader& header)
{
    const int nCodecId = static_cast<int>(header.nCodecId);
    const uint16_t nSubtype = header.nSubtype;
    bool bChanged = nCodecId != m_nCodecId || nSubtype != m_nCodecSubtype;
    if (bChanged)
        CloseCodec();

    const unsigned nChannels = header.nChannels;
    const unsigned nRate = header.nRate;
    const unsigned nBits = header.nBits;
    if (!bChanged && m_pStreamInfo != nullptr)
    {
        const UMC::AudioStreamInfo& out = m_pStreamInfo->infoOut;
        if (unsigned(out.nChannels) != nChannels || unsigned(out.nSampleFrequency) != nRate ||
            unsigned(out.nBitPerSample) != nBits)
        {
            CloseCodec();
            bChanged = true;
        }
    }
    m_nCodecId = nCodecId;
    m_nCodecSubtype = nSubtype;
    if (!bChanged)
        return true;

    m_bFormatChanged = true;
    const CmCodecFamily family = FamilyOf(nCodecId);
    UMC::AudioCodecParams params;
    bool bAccepted = nChannels != 0 && nRate != 0 && nBits != 0;
    if (bAccepted && m_pCodec == nullptr)
    {
        switch (family)
        {
            case FAMILY_PCM:
                m_pCodec = new (std::nothrow) CmUMCWrappedPCMAudioDecoder();
                break;
            case FAMILY_G711:
                m_pCodec = new (std::nothrow) CmUMCWrappedG711Decoder();
                break;
            case FAMILY_ADPCM:
                m_pCodec = new (std::nothrow) CmUMCWrappedG72xDecoder();
                break;
            default:
                break;
        }
    }
    if (bAccepted)
    {
        switch (family)
        {
            case FAMILY_PCM:
                bAccepted = MakePCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
                break;
            case FAMILY_G711:
                bAccepted = MakeG711StreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
                break;
            case FAMILY_ADPCM:
                bAccepted = MakeADPCMStreamInfo(nCodecId, nSubtype, nChannels, nRate, nBits, params.infoIn);
                break;
            default:
                bAccepted = false;
                break;
        }
    }
    if (!bAccepted || m_pCodec == nullptr || m_pCodec->Init(&params) != UMC::UMC_OK)
    {
        CloseCodec();
        return false;
    }
    if (m_pStreamInfo == nullptr)
        m_pStreamInfo = new (std::nothrow) UMC::AudioCodecParams();
    if (m_pStreamInfo == nullptr || m_pCodec->GetInfo(m_pStreamInfo) != UMC::UMC_OK)
    {
        CloseCodec();
        return false;
    }
    return true;
}

bool CmGenericAudioDecoder::Decode(const SmAudioHeader& header, bool& bProduced)
{
    bProduced = false;
    if (header.bAudio && DecodeStep(header, bProduced))
    {
        if (bProduced)
            m_bDecodedAvailable = true;
        return true;
    }
    bProduced = false;
    ResetStream();
    return false;
}

// Makes the output buffer at least nSize bytes, carrying over the first nKeep bytes. The larger
// buffer is filled before the old one is deleted, so on failure the old output is still in place.
bool CmGenericAudioDecoder::EnsureOutput(size_t nSize, size_t nKeep)
{
    if (m_pOutput != nullptr && m_pOutput->GetBufferSize() >= nSize)
        return true;
    UMC::MediaData* pLarger = new (std::nothrow) UMC::MediaData();
    if (pLarger == nullptr || pLarger->Alloc(nSize) != UMC::UMC_OK)
    {
        delete pLarger;
        return false;
    }
    if (m_pOutput != nullptr && nKeep != 0)
        std::memcpy(pLarger->GetBufferPointer(), m_pOutput->GetBufferPointer(), nKeep);
    delete m_pOutput;
    m_pOutput = pLarger;
    return true;
}

bool CmGenericAudioDecoder::DecodeStep(const SmAudioHeader& header, bool& bProduced)
{
    if (!Prepare(header) || m_pCodec == nullptr || m_pStreamInfo == nullptr)
        return false;

    const unsigned char* pPayload = header.pPayload;
    const size_t nPayload = header.nPayload;

    // The input: the bytes kept from earlier packets followed by this
    // payload (copied together, as the codec needs them contiguous), or the
    // payload itself.
    UMC::MediaData payloadView;
    UMC::MediaData* pInput = &payloadView;
    if (m_pPendingInput != nullptr && m_pPendingInput->GetDataSize() > 0)
    {
        UMC::MediaData* pJoined = MakeBuffer(static_cast<const unsigned char*>(m_pPendingInput->GetDataPointer()),
                                             m_pPendingInput->GetDataSize(), pPayload, nPayload);
        if (pJoined == nullptr)
            return false;
        delete m_pPendingInput;
        m_pPendingInput = pJoined;
        pInput = m_pPendingInput;
    }
    else
    {
        delete m_pPendingInput;
        m_pPendingInput = nullptr;
        payloadView.SetBufferPointer(const_cast<uint8_t*>(pPayload), nPayload);
    }

    const size_t nSuggested = m_pStreamInfo->nSuggestedInputSize > 0 ? size_t(m_pStreamInfo->nSuggestedInputSize) : 1;
    if (pInput->GetDataSize() < nSuggested)
    {
        // Too short for one step: kept for the next packet.
        if (pInput == &payloadView)
        {
            m_pPendingInput = MakeBuffer(pPayload, nPayload);
            if (m_pPendingInput == nullptr)
                return false;
        }
        return true;
    }

    // Half a second of output PCM to start with; the buffer doubles when a
    // step does not fit (growing by a fixed amount would copy what is
    // decoded again at every step, quadratic in a long packet). It also
    // grows while complete steps of input are left over, so that input never
    // piles up behind packets longer than the buffer.
    const UMC::AudioStreamInfo& out = m_pStreamInfo->infoOut;
    uint64_t llHalfSecond = 0;
    if (out.nSampleFrequency > 0 && out.nBitPerSample > 0 && out.nChannels > 0)
        llHalfSecond = uint64_t(out.nSampleFrequency / 2) * uint64_t(out.nBitPerSample / 8) * uint64_t(out.nChannels);
    if (llHalfSecond > MAX_OUTPUT_SIZE)
        return false;
    const size_t nHalfSecond = static_cast<size_t>(llHalfSecond);
    size_t nSize = m_pOutput != nullptr && m_pOutput->GetBufferSize() != 0 ? m_pOutput->GetBufferSize() : nHalfSecond;
    // Where the coded samples are of a fixed size (G.711, ADPCM), the output
    // is sized once from the input, and a packet whose PCM would exceed the
    // limit is refused before anything is decoded.
    const UMC::AudioStreamInfo& in = m_pStreamInfo->infoIn;
    if (FamilyOf(m_nCodecId) != FAMILY_PCM && in.nBitPerSample > 0 && out.nBitPerSample > 0)
    {
        const uint64_t llExpected =
            (uint64_t(pInput->GetDataSize()) * uint64_t(out.nBitPerSample) + uint64_t(in.nBitPerSample) - 1) /
            uint64_t(in.nBitPerSample);
        if (llExpected > MAX_OUTPUT_SIZE)
            return false;
        nSize = std::max(nSize, static_cast<size_t>(llExpected));
    }
    size_t nDecoded = 0;
    for (;;)
    {
        if (nSize == 0 || nSize > MAX_OUTPUT_SIZE || !EnsureOutput(nSize, nDecoded))
            return false;
        // The codec writes behind what earlier steps of this packet produced.
        UMC::MediaData tail;
        tail.SetBufferPointer(m_pOutput->GetBufferPointer() + nDecoded, m_pOutput->GetBufferSize() - nDecoded);
        tail.SetDataSize(0);
        const size_t nBefore = pInput->GetDataSize();
        const UMC::Status status = m_pCodec->GetFrame(pInput, &tail);
        if (status == UMC::UMC_OK)
        {
            nDecoded += tail.GetDataSize();
            const bool bProgress = pInput->GetDataSize() < nBefore;
            if (!bProgress || pInput->GetDataSize() < nSuggested)
                break;
        }
        else if (status != UMC::UMC_ERR_NOT_ENOUGH_DATA)
        {
            return false;
        }
        if (nHalfSecond < 2 || nSize >= MAX_OUTPUT_SIZE)
            return false;
        nSize = std::min(std::max(nSize * 2, nSize + nHalfSecond / 2), MAX_OUTPUT_SIZE);
    }
    m_pOutput->SetDataSize(nDecoded);
    bProduced = true;

    // What the codec left over goes in front of the next packet.
    const size_t nLeft = pInput->GetDataSize();
    UMC::MediaData* pRest = nullptr;
    if (nLeft > 0)
    {
        pRest = MakeBuffer(static_cast<const unsigned char*>(pInput->GetDataPointer()), nLeft);
        if (pRest == nullptr)
            return false;
    }
    delete m_pPendingInput;
    m_pPendingInput = pRest;
    return true;
}

}  // namespace NmGenericAudio
