/*
 * Converts between whole files in memory and 16-bit samples, with a small RIFF WAVE reader and
 * writer on top. ParseWav walks the chunks of a byte vector and fills a CmPcmAudio, while MakeWav
 * builds a complete file image from one. Both go through the same little-endian helpers, which
 * work byte by byte and so don't depend on the byte order or alignment of the machine. File access
 * is kept apart from parsing, and failures are reported through a bool and a message.
 */
#include "tools/codec/Wav.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

namespace NmCodecTool
{

namespace
{

const uint16_t WAVE_FORMAT_PCM = 1;
const size_t RIFF_HEADER_SIZE = 12;
const size_t CHUNK_HEADER_SIZE = 8;
const size_t FMT_PCM_SIZE = 16;

// The caller must have checked that four bytes are there. The bytes 40 1F 00 00 give 0x1F40, which
// is 8000. The casts come before the shifts because a top byte of 0x80 or more would overflow a
// signed int.
uint32_t Read32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t Read16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void Append16(std::vector<uint8_t>& out, uint16_t n)
{
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
}

// Compares exactly four bytes, so the tag's final null is left out and the space in "fmt " counts.
bool HasTag(const uint8_t* p, const char* pszTag)
{
    return std::equal(p, p + 4, reinterpret_cast<const uint8_t*>(pszTag));
}

}  // namespace

bool ReadFileBytes(const std::string& sPath, std::vector<uint8_t>& bytes, std::string& sError)
{
    std::ifstream file(sPath, std::ios::binary);
    if (!file)
    {
        sError = "cannot open " + sPath;
        return false;
    }
    // Stream buffer iterators take the bytes unformatted, so none is skipped as white space. An
    // empty file gives an empty vector and success.
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad())
    {
        sError = "cannot read " + sPath;
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string& sPath, const std::vector<uint8_t>& bytes, std::string& sError)
{
    std::ofstream file(sPath, std::ios::binary | std::ios::trunc);
    if (file)
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
    {
        sError = "cannot write " + sPath;
        return false;
    }
    return true;
}

// Needs the format chunk before the data chunk, skips other chunks and stops at the first data
// chunk. On failure, audio may already hold the channels and rate of the file.
bool ParseWav(const std::vector<uint8_t>& bytes, CmPcmAudio& audio, std::string& sError)
{
    if (bytes.size() < RIFF_HEADER_SIZE || !HasTag(bytes.data(), "RIFF") || !HasTag(bytes.data() + 8, "WAVE"))
    {
        sError = "not a RIFF WAVE file";
        return false;
    }
    bool bFormatSeen = false;
    for (size_t nPos = RIFF_HEADER_SIZE; bytes.size() - nPos >= CHUNK_HEADER_SIZE;)
    {
        const uint8_t* pChunk = bytes.data() + nPos;
        const size_t nSize = Read32(pChunk + 4);
        const size_t nAvailable = bytes.size() - nPos - CHUNK_HEADER_SIZE;
        if (HasTag(pChunk, "fmt "))
        {
            // A format chunk longer than 16 bytes is accepted and its extra fields are ignored.
            if (nSize < FMT_PCM_SIZE || nSize > nAvailable)
            {
                sError = "damaged format chunk";
                return false;
            }
            const uint8_t* pFormat = pChunk + CHUNK_HEADER_SIZE;
            // Offsets within the chunk: format tag at 0, channels at 2, sample rate at 4, bits per
            // sample at 14. The extensible format tag is refused too, even when its samples are
            // 16-bit PCM.
            if (Read16(pFormat) != WAVE_FORMAT_PCM || Read16(pFormat + 14) != 16 || Read16(pFormat + 2) == 0)
            {
                sError = "only 16-bit linear PCM WAVE files are read";
                return false;
            }
            audio.nChannels = Read16(pFormat + 2);
            audio.nSampleRate = Read32(pFormat + 4);
            bFormatSeen = true;
        }
        else if (HasTag(pChunk, "data"))
        {
            if (!bFormatSeen)
            {
                sError = "the data chunk comes before the format chunk";
                return false;
            }
            // A data size beyond the file (as streaming writers leave it) means "up to the end".
            const size_t nData = nSize > nAvailable ? nAvailable : nSize;
            const uint8_t* pData = pChunk + CHUNK_HEADER_SIZE;
            audio.samples = BytesToSamples(std::vector<uint8_t>(pData, pData + nData));
            return true;
        }
        // A chunk other than data that claims more than the file holds leaves no next chunk to
        // find.
        if (nSize > nAvailable)
            break;
        nPos += CHUNK_HEADER_SIZE + nSize + (nSize & 1);
    }
    sError = "no data chunk";
    return false;
}

std::vector<uint8_t> MakeWav(const CmPcmAudio& audio)
{
    const uint32_t nDataSize = static_cast<uint32_t>(audio.samples.size() * 2);
    std::vector<uint8_t> out;
    // 44 is the full header: 12 bytes RIFF header, 8 + 16 format chunk, 8 data chunk header.
    out.reserve(44 + nDataSize);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own tag and size field, hence 44 - 8 = 36. For 8000 mono
    // samples the data takes 16000 bytes, this field holds 16036 and the file has 16044 bytes.
    Append32(out, 36 + nDataSize);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Append32(out, FMT_PCM_SIZE);
    Append16(out, WAVE_FORMAT_PCM);
    Append16(out, static_cast<uint16_t>(audio.nChannels));
    Append32(out, audio.nSampleRate);
    Append32(out, audio.nSampleRate * audio.nChannels * 2);     // bytes per second
    Append16(out, static_cast<uint16_t>(audio.nChannels * 2));  // bytes per sample frame
    Append16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Append32(out, nDataSize);
    const std::vector<uint8_t> data = SamplesToBytes(audio.samples);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<int16_t> BytesToSamples(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    // The cast restores the sign: FF FF is read as 65535 and becomes -1.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(Read16(bytes.data() + 2 * i));
    return samples;
}

std::vector<uint8_t> SamplesToBytes(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (int16_t nSample : samples)
        Append16(bytes, static_cast<uint16_t>(nSample));
    return bytes;
}

bool IsWavPath(const std::string& sPath)
{
    // Without this test, size() - 4 would wrap for a shorter path and substr would throw.
    if (sPath.size() < 4)
        return false;
    std::string sExtension = sPath.substr(sPath.size() - 4);
    for (char& c : sExtension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sExtension == ".wav";
}

}  // namespace NmCodecTool
