#include "audio/Codecs.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include "audio/kit/Processor.h"
#include "audio/kit/Status.h"

namespace NmGenericAudio
{

namespace
{

const unsigned CODEC_ID_PCM = 1;
const unsigned CODEC_ID_G711 = 2;
const unsigned CODEC_ID_G711_MONO_8K = 3;
const unsigned CODEC_ID_G721 = 4;
const unsigned CODEC_ID_G723 = 7;
const unsigned CODEC_ID_G726 = 9;

const unsigned G711_RATE_MONO_8K = 8000;
// The audio packet header carries channels and bits in one byte each.
const unsigned MAX_CHANNELS = 255;
const unsigned MAX_BITS = 255;
const unsigned ADPCM_SAMPLE_RATE = 8000;
const unsigned DECODED_BITS = 16;

uint32_t BitRate(uint64_t nRate, uint64_t nBits)
{
    // Multiplied in 64 bits and capped at the 32-bit maximum, so an extreme sample rate gives a
    // large value instead of a wrapped small one.
    const uint64_t nBitRate = nRate * nBits;
    return nBitRate > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                           : static_cast<uint32_t>(nBitRate);
}

void Fill(UMC::AudioStreamInfo& info, unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nRate,
          unsigned nBitsPerSample, uint32_t nBitRate)
{
    // Starts from a fresh description so that no field of an earlier use remains.
    info = UMC::AudioStreamInfo();
    info.nChannels = static_cast<int32_t>(nChannels);
    info.nSampleFrequency = static_cast<int32_t>(nRate);
    info.nBitRate = nBitRate;
    info.nBitPerSample = static_cast<int32_t>(nBitsPerSample);
    // The tag is OR-ed into type and subtype here and masked off again in Init; both places have
    // to use the same tag.
    info.nStreamType = static_cast<int32_t>(nCodecId) | CODEC_STREAM_TAG;
    info.nStreamSubtype = static_cast<int32_t>(nSubtype) | CODEC_STREAM_TAG;
}

// No samples at all, or more channels or bits than a packet can describe.
bool IsUnusableFormat(unsigned nChannels, unsigned nSampleRate, unsigned nBits)
{
    return nChannels == 0 || nSampleRate == 0 || nBits == 0 || nChannels > MAX_CHANNELS || nBits > MAX_BITS;
}

// The code-word size selected by an ADPCM subtype, 0 for none.
unsigned CodeBitsOf(unsigned nCodecId, unsigned nSubtype)
{
    const unsigned nSelector = nSubtype & ~ADPCM_SUBTYPE_MSB_FIRST;
    switch (nCodecId)
    {
        case CODEC_ID_G721:
            return (nSelector == 1 || nSubtype == 0) ? 4 : 0;
        case CODEC_ID_G723:
            return nSelector == 1 ? 3 : (nSelector == 2 ? 5 : 0);
        case CODEC_ID_G726:
            return (nSelector >= 1 && nSelector <= 4) ? nSelector + 1 : 0;
        default:
            return 0;
    }
}

}  // namespace

bool MakePCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                       UMC::AudioStreamInfo& info)
{
    (void)nSubtype;
    if (nCodecId != CODEC_ID_PCM || IsUnusableFormat(nChannels, nSampleRate, nBits) || (nBits + 4) / 8 == 0)
        return false;
    Fill(info, nCodecId, 0, nChannels, nSampleRate, nBits, BitRate(nSampleRate, nBits));
    return true;
}

bool MakeG711StreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                        UMC::AudioStreamInfo& info)
{
    if (nCodecId != CODEC_ID_G711 && nCodecId != CODEC_ID_G711_MONO_8K)
        return false;
    if (IsUnusableFormat(nChannels, nSampleRate, nBits) || nBits != DECODED_BITS)
        return false;
    if (nSubtype != G711_SUBTYPE_MULAW && nSubtype != G711_SUBTYPE_ALAW)
        return false;
    if (nCodecId == CODEC_ID_G711_MONO_8K && (nChannels != 1 || nSampleRate != G711_RATE_MONO_8K))
        return false;
    Fill(info, nCodecId, nSubtype, nChannels, nSampleRate, 8, BitRate(nSampleRate, 8));
    return true;
}

bool MakeADPCMStreamInfo(unsigned nCodecId, unsigned nSubtype, unsigned nChannels, unsigned nSampleRate, unsigned nBits,
                         UMC::AudioStreamInfo& info, unsigned* pnCodeBits)
{
    if (IsUnusableFormat(nChannels, nSampleRate, nBits))
        return false;
    if (nChannels != 1 || nSampleRate != ADPCM_SAMPLE_RATE || nBits != DECODED_BITS)
        return false;
    const unsigned nCodeBits = CodeBitsOf(nCodecId, nSubtype);
    if (nCodeBits == 0)
        return false;
    Fill(info, nCodecId, nSubtype, nChannels, ADPCM_SAMPLE_RATE, nCodeBits, BitRate(ADPCM_SAMPLE_RATE, nCodeBits));
    if (pnCodeBits != nullptr)
        *pnCodeBits = nCodeBits;
    return true;
}

// Eight code words of n bits fill exactly n bytes, so each group starts on a byte boundary. The
// caller provides nGroups * nCodeBits packed bytes and room for nGroups * 8 codes.
void UnpackCodeWords(const uint8_t* pPacked, size_t nGroups, unsigned nCodeBits, bool bMsbFirst, uint8_t* pCodes)
{
    const uint64_t nMask = (1u << nCodeBits) - 1;
    for (size_t g = 0; g < nGroups; ++g, pPacked += nCodeBits, pCodes += 8)
    {
        uint64_t nGroup = 0;
        for (unsigned i = 0; i < nCodeBits; ++i)
        {
            // The bytes are joined in the same order as the bits. With 4-bit words a first byte of
            // 0x21 yields 2 then 1 when the most significant bits come first, and 1 then 2
            // otherwise.
            const unsigned nShift = bMsbFirst ? 8 * (nCodeBits - 1 - i) : 8 * i;
            nGroup |= static_cast<uint64_t>(pPacked[i]) << nShift;
        }
        for (unsigned k = 0; k < 8; ++k)
        {
            const unsigned nShift = bMsbFirst ? (7 - k) * nCodeBits : k * nCodeBits;
            pCodes[k] = static_cast<uint8_t>((nGroup >> nShift) & nMask);
        }
    }
}

// Exact inverse of UnpackCodeWords for the same width and bit order, so a change to the shifts in
// one has to be made in the other.
void PackCodeWords(const uint8_t* pCodes, size_t nGroups, unsigned nCodeBits, bool bMsbFirst, uint8_t* pPacked)
{
    const uint64_t nMask = (1u << nCodeBits) - 1;
    for (size_t g = 0; g < nGroups; ++g, pPacked += nCodeBits, pCodes += 8)
    {
        uint64_t nGroup = 0;
        for (unsigned k = 0; k < 8; ++k)
        {
            const unsigned nShift = bMsbFirst ? (7 - k) * nCodeBits : k * nCodeBits;
            // The mask drops bits above the code width, which would otherwise spill into a
            // neighbouring code word.
            nGroup |= (pCodes[k] & nMask) << nShift;
        }
        for (unsigned i = 0; i < nCodeBits; ++i)
        {
            const unsigned nShift = bMsbFirst ? 8 * (nCodeBits - 1 - i) : 8 * i;
            pPacked[i] = static_cast<uint8_t>(nGroup >> nShift);
        }
    }
}

// Maps the processor identity to a code path level; 0 means no match. Gaps in the model lists
// count as no match too, for example family 6 with model 5 or 9.
int SelectProcessorLevel(const std::string& sVendor, int nFamily, int nModel)
{
    if (sVendor != "AuthenticAMD")
        return 0;
    if (nFamily == 6)
    {
        if (nModel >= 1 && nModel <= 4)
            return 4;
        if (nModel == 6 || nModel == 7 || nModel == 8 || nModel == 10)
            return 5;
    }
    if (nFamily == 15 && (nModel == 4 || nModel == 5))
        return 6;
    return 0;
}

// ---------------------------------------------------------------------------
// CmAutoInitializeIPP

namespace
{

// Atomic because GetInstanceCount reads it without taking a lock.
std::atomic<int> g_nGuardInstances(0);
std::atomic<bool> g_bProcessInitialized(false);
CmAutoInitializeIPP* g_pGuard = nullptr;  // under GlobalLock()

// Made on first use, so that it outlives the exit handler registered after it.
NmThread::CmCriticalSection& GlobalLock()
{
    static NmThread::CmCriticalSection s_lock;
    return s_lock;
}

void DestroyGuardAtExit()
{
    NmThread::CmAutoLock lock(GlobalLock());
    delete g_pGuard;
    g_pGuard = nullptr;
    // Cleared together with the guard, so that the flag does not claim an initialization whose
    // guard is gone.
    g_bProcessInitialized = false;
}

}  // namespace

CmAutoInitializeIPP::CmAutoInitializeIPP()
    : m_bInitialized(false),
      m_nUsers(0)
{
    m_mutex.Lock();
    ++g_nGuardInstances;
    m_mutex.Unlock();
}

CmAutoInitializeIPP::~CmAutoInitializeIPP()
{
    try
    {
        m_mutex.Lock();
        --g_nGuardInstances;
        m_mutex.Unlock();
    }
    catch (const NmError::CmError&)
    {
        --g_nGuardInstances;
    }
}

bool CmAutoInitializeIPP::Initialize()
{
    m_mutex.Lock();
    bool bResult = true;
    if (!m_bInitialized)
    {
        int nLevel = UMC::GetProcessorType();
        // The identity table is consulted only when the library reports level 0.
        if (nLevel == 0)
        {
            std::string sVendor;
            int nFamily = 0;
            int nModel = 0;
            if (UMC::GetProcessorIdentity(sVendor, nFamily, nModel))
                nLevel = SelectProcessorLevel(sVendor, nFamily, nModel);
        }
        // With no match in the table the library's own answer is used, even if it is still 0, and
        // SelectCodePath decides whether that is acceptable.
        if (nLevel < 1)
            nLevel = UMC::GetProcessorType();
        // A failure leaves the flag false, so a later call tries again; after a success the
        // selection is not repeated.
        m_bInitialized = UMC::SelectCodePath(nLevel) == UMC::UMC_OK;
        bResult = m_bInitialized;
    }
    // Counts every successful call, including those that found the work already done.
    if (bResult)
        ++m_nUsers;
    m_mutex.Unlock();
    return bResult;
}

int CmAutoInitializeIPP::GetUserCount()
{
    m_mutex.Lock();
    const int nUsers = m_nUsers;
    m_mutex.Unlock();
    return nUsers;
}

int CmAutoInitializeIPP::GetInstanceCount()
{
    return g_nGuardInstances.load();
}

void EnsureIPPInitialized()
{
    // Fast path without the lock once the process is set up. The second test, under the lock,
    // catches a thread that waited while another one finished the work.
    if (g_bProcessInitialized)
        return;
    NmThread::CmAutoLock lock(GlobalLock());
    if (g_bProcessInitialized)
        return;
    try
    {
        if (g_pGuard == nullptr)
        {
            g_pGuard = new CmAutoInitializeIPP();
            // The static flag survives a failed attempt that deletes the guard, so a retry does
            // not register the handler twice.
            static bool s_bExitHandlerRegistered = false;
            if (!s_bExitHandlerRegistered)
                s_bExitHandlerRegistered = std::atexit(DestroyGuardAtExit) == 0;
        }
        if (g_pGuard->Initialize())
        {
            // Set only after Initialize has succeeded, because other threads skip the lock as soon
            // as they see it.
            g_bProcessInitialized = true;
            return;
        }
    }
    catch (const NmError::CmError&)
    {
        // The guard's mutex failed; fall through and try again next time.
    }
    catch (const std::bad_alloc&)
    {
    }
    // Reached only after a failure. The guard is discarded so that the next decoder starts afresh;
    // if its allocation failed the pointer is null and the delete does nothing.
    delete g_pGuard;
    g_pGuard = nullptr;
}

// ---------------------------------------------------------------------------
// CmUMCWrappedAudioDecoder

CmUMCWrappedAudioDecoder::CmUMCWrappedAudioDecoder()
    : m_bOpen(false),
      m_nFrames(0),
      m_dStart(0.0),
      m_dEnd(0.0)
{
    EnsureIPPInitialized();
}

UMC::Status CmUMCWrappedAudioDecoder::Init(UMC::BaseCodecParams* pParams)
{
    // Closing first means that any failure below leaves the decoder closed rather than running
    // with its former format.
    Close();
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    const UMC::AudioStreamInfo& in = pAudio->infoIn;
    CmCodedFormat format;
    format.nCodecId = static_cast<unsigned>(in.nStreamType & ~CODEC_STREAM_TAG);
    format.nSubtype = static_cast<unsigned>(in.nStreamSubtype & ~CODEC_STREAM_TAG);
    format.nChannels = static_cast<unsigned>(in.nChannels);
    format.nSampleRate = static_cast<unsigned>(in.nSampleFrequency);
    // Fill stores the coded width in this field, for example 8 for G.711, not the width of the
    // decoded samples.
    format.nBits = static_cast<unsigned>(in.nBitPerSample);
    // Open works on a local value, and m_decoding changes only when it has succeeded.
    CmDecoding decoding;
    if (!Open(format, decoding))
        return UMC::UMC_ERR_INVALID_STREAM;
    m_decoding = decoding;
    m_bOpen = true;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedAudioDecoder::GetFrame(UMC::MediaData* pIn, UMC::MediaData* pOut)
{
    if (pIn == nullptr || pOut == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (!m_bOpen)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    const size_t nUnitIn = m_decoding.nUnitInputBytes;
    const size_t nUnitOut = m_decoding.nUnitOutputBytes;
    // At least one whole unit must be available on both sides. This comes before the output is
    // reset, so a shortage leaves both buffers as they were.
    if (pIn->GetDataSize() < nUnitIn || pOut->GetBufferSize() < nUnitOut)
        return UMC::UMC_ERR_NOT_ENOUGH_DATA;
    pOut->Reset();

    // The scarcer side sets the number of units. With units of 3 bytes in and 16 out, 100 input
    // bytes allow 33 and a 400-byte buffer allows 25, so 75 bytes are consumed and 25 remain for
    // the next call.
    const size_t nUnits = std::min(pIn->GetDataSize() / nUnitIn, pOut->GetBufferSize() / nUnitOut);
    if (!Decode(pIn->GetDataPointer(), nUnits, nUnits * nUnitIn, pOut->GetBufferPointer()))
        return UMC::UMC_ERR_FAILED;
    pOut->SetDataSize(nUnits * nUnitOut);
    // The input advances only after a successful Decode, so a failed call does not consume it.
    pIn->MoveDataPointer(nUnits * nUnitIn);

    const unsigned nRate = static_cast<unsigned>(m_decoding.coded.nSampleFrequency);
    // Each output starts where the last one ended, whatever times the input carries. 160 frames at
    // 8000 Hz add 0.02 seconds.
    m_dStart = m_dEnd;
    m_dEnd = m_dStart + static_cast<double>(nUnits * m_decoding.nUnitFrames) / nRate;
    pOut->SetTime(m_dStart, m_dEnd);
    ++m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedAudioDecoder::GetInfo(UMC::BaseCodecParams* pParams)
{
    if (pParams == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    if (!m_bOpen)
        return UMC::UMC_ERR_NOT_INITIALIZED;
    UMC::AudioCodecParams* pAudio = UMC::DynamicCast<UMC::AudioCodecParams>(pParams);
    if (pAudio == nullptr)
        return UMC::UMC_ERR_FAILED;
    const UMC::AudioStreamInfo& coded = m_decoding.coded;
    pAudio->infoIn = coded;
    UMC::AudioStreamInfo& out = pAudio->infoOut;
    out = UMC::AudioStreamInfo();
    out.nChannels = coded.nChannels;
    out.nSampleFrequency = coded.nSampleFrequency;
    out.nBitPerSample = static_cast<int32_t>(m_decoding.nBits);
    // Widened before multiplying and capped below. Two channels of 16 bits at 8000 Hz give 256000.
    const uint64_t nBitRate = uint64_t(static_cast<unsigned>(coded.nSampleFrequency)) *
                              static_cast<unsigned>(coded.nChannels) * m_decoding.nBits;
    out.nBitRate = static_cast<uint32_t>(std::min<uint64_t>(nBitRate, std::numeric_limits<uint32_t>::max()));
    out.nStreamType = UMC::AUDIO_STREAM_TYPE_PCM;
    // One unit is also the smallest input that GetFrame accepts.
    pAudio->nSuggestedInputSize = m_decoding.nUnitInputBytes;
    pAudio->nFrameCount = m_nFrames;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedAudioDecoder::Close()
{
    // Clears the counters first, then the format; Init relies on this working for a decoder that
    // was never opened.
    Reset();
    m_bOpen = false;
    m_decoding = CmDecoding();
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedAudioDecoder::Reset()
{
    // The format and the open state stay, so decoding can go on at once with the clock back at
    // zero.
    m_nFrames = 0;
    m_dStart = 0.0;
    m_dEnd = 0.0;
    return UMC::UMC_OK;
}

UMC::Status CmUMCWrappedAudioDecoder::GetDuration(float* pfSeconds)
{
    if (pfSeconds == nullptr)
        return UMC::UMC_ERR_NULL_PTR;
    // A closed decoder reports -1 along with the error. An open one reports the seconds decoded
    // since Init or the last Reset, not the length of the whole stream.
    if (!m_bOpen)
    {
        *pfSeconds = -1.0f;
        return UMC::UMC_ERR_NOT_INITIALIZED;
    }
    *pfSeconds = static_cast<float>(m_dEnd);
    return UMC::UMC_OK;
}

}  // namespace NmGenericAudio
