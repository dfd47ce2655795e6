/*
 * Turns 16-bit samples into coded bytes appended to the caller's vector, leaving what is already
 * there. Linear PCM and G.711 map each sample by itself, so they hold nothing between calls and
 * their Flush and Reset do nothing. G.726 codes groups of eight with a running coder state, so a
 * stream's samples must come in order and end with Flush, or up to seven stay uncoded. The factory
 * picks the encoder by trying the format rules the decoding side uses.
 */
#include "audio/Encoders.h"

#include "audio/Codecs.h"
#include "audio/kit/G711.h"

namespace NmGenericAudio
{

namespace
{

// Eight code words of n bits fill exactly n bytes, so each group ends on a byte boundary. The
// pending array in the class has this same length.
const size_t SAMPLES_PER_GROUP = 8;

}  // namespace

// ---------------------------------------------------------------------------
// CmPCMEncoder

void CmPCMEncoder::Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + 2 * nSamples);
    for (size_t i = 0; i < nSamples; ++i)
    {
        // Unsigned, so that the shift brings in no sign bits: -2 becomes 0xFFFE and is written as
        // FE FF.
        const uint16_t nSample = static_cast<uint16_t>(pSamples[i]);
        out.push_back(static_cast<uint8_t>(nSample & 0xFF));
        out.push_back(static_cast<uint8_t>(nSample >> 8));
    }
}

void CmPCMEncoder::Flush(std::vector<uint8_t>&) {}

void CmPCMEncoder::Reset() {}

// ---------------------------------------------------------------------------
// CmG711Encoder

CmG711Encoder::CmG711Encoder(bool bALaw)
    : m_bALaw(bALaw)
{
}

void CmG711Encoder::Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out)
{
    const size_t nStart = out.size();
    out.resize(nStart + nSamples);
    if (m_bALaw)
        UMC::G711CompressALaw(pSamples, out.data() + nStart, nSamples);
    else
        UMC::G711CompressMuLaw(pSamples, out.data() + nStart, nSamples);
}

void CmG711Encoder::Flush(std::vector<uint8_t>&) {}

void CmG711Encoder::Reset() {}

// ---------------------------------------------------------------------------
// CmG726Encoder

CmG726Encoder::CmG726Encoder(unsigned nCodeBits, bool bMsbFirst)
    : m_nCodeBits(nCodeBits),
      m_bMsbFirst(bMsbFirst),
      m_state(),
      m_anPending(),
      m_nPending(0)
{
    Reset();
}

void CmG726Encoder::EncodeGroups(const int16_t* pSamples, size_t nGroups, std::vector<uint8_t>& out)
{
    uint8_t aCodes[SAMPLES_PER_GROUP];
    for (size_t g = 0; g < nGroups; ++g)
    {
        // The state carries over from group to group, so groups must be coded in stream order.
        UMC::G726Encode(&m_state, pSamples + g * SAMPLES_PER_GROUP, aCodes, SAMPLES_PER_GROUP);
        const size_t nStart = out.size();
        out.resize(nStart + m_nCodeBits);
        PackCodeWords(aCodes, 1, m_nCodeBits, m_bMsbFirst, out.data() + nStart);
    }
}

void CmG726Encoder::Encode(const int16_t* pSamples, size_t nSamples, std::vector<uint8_t>& out)
{
    // Complete a kept group first.
    while (m_nPending > 0 && m_nPending < SAMPLES_PER_GROUP && nSamples > 0)
    {
        m_anPending[m_nPending++] = *pSamples++;
        --nSamples;
    }
    // With 5 kept and 10 new samples, 3 complete this group and the other 7 are kept below. If the
    // group is still short, the input is used up and nothing more happens.
    if (m_nPending == SAMPLES_PER_GROUP)
    {
        EncodeGroups(m_anPending, 1, out);
        m_nPending = 0;
    }
    const size_t nGroups = nSamples / SAMPLES_PER_GROUP;
    EncodeGroups(pSamples, nGroups, out);
    for (size_t i = nGroups * SAMPLES_PER_GROUP; i < nSamples; ++i)
        m_anPending[m_nPending++] = pSamples[i];
}

void CmG726Encoder::Flush(std::vector<uint8_t>& out)
{
    // Without this, a flush with nothing kept would append a whole group of silence.
    if (m_nPending == 0)
        return;
    while (m_nPending < SAMPLES_PER_GROUP)
        m_anPending[m_nPending++] = 0;
    EncodeGroups(m_anPending, 1, out);
    m_nPending = 0;
}

void CmG726Encoder::Reset()
{
    // Bits per second at 8000 samples a second: 4-bit code words give 32000.
    UMC::G726Init(&m_state, static_cast<int>(m_nCodeBits * 8000));
    m_nPending = 0;
}

// ---------------------------------------------------------------------------

std::unique_ptr<ImAudioEncoder> CreateAudioEncoder(unsigned nCodecId, unsigned nSubtype, unsigned nChannels,
                                                   unsigned nSampleRate, std::string& sError)
{
    UMC::AudioStreamInfo info;
    unsigned nCodeBits = 0;
    // The bit depth is fixed at 16 because the encoders take int16_t samples; the filled info is
    // not used further.
    if (MakePCMStreamInfo(nCodecId, nSubtype, nChannels, nSampleRate, 16, info))
        return std::unique_ptr<ImAudioEncoder>(new CmPCMEncoder());
    if (MakeG711StreamInfo(nCodecId, nSubtype, nChannels, nSampleRate, 16, info))
        return std::unique_ptr<ImAudioEncoder>(new CmG711Encoder(nSubtype == G711_SUBTYPE_ALAW));
    if (MakeADPCMStreamInfo(nCodecId, nSubtype, nChannels, nSampleRate, 16, info, &nCodeBits))
        return std::unique_ptr<ImAudioEncoder>(new CmG726Encoder(nCodeBits, (nSubtype & ADPCM_SUBTYPE_MSB_FIRST) != 0));
    sError = "codec " + std::to_string(nCodecId) + " subtype " + std::to_string(nSubtype) + " with " +
             std::to_string(nChannels) + " channel(s) at " + std::to_string(nSampleRate) +
             " Hz is not a format this system decodes";
    return nullptr;
}

}  // namespace NmGenericAudio
