/*
 * Writes PCM into WAV files beside normal playback. RecordingAudioRender forwards its calls to the
 * inner render, and on the way Init passes the format and UnLockInputBuffer the bytes to the
 * WavRecording, whose results it ignores. WavRecording writes a header with data size 0 when a
 * file starts and overwrites it with the real size when the file is finished, so an unfinished
 * file still says 0. Its public methods take m_lock; the private helpers expect it to be held
 * already.
 */
#include "audio/kit/RecordingAudioRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>

namespace UMC
{

namespace
{

void PutLe16(unsigned char* p, uint32_t n)
{
    p[0] = static_cast<unsigned char>(n);
    p[1] = static_cast<unsigned char>(n >> 8);
}

// Low byte first whatever the host's byte order: 44100 is 0xAC44 and becomes 44 AC 00 00.
void PutLe32(unsigned char* p, uint32_t n)
{
    PutLe16(p, n & 0xFFFF);
    PutLe16(p + 2, n >> 16);
}

}  // namespace

WavRecording::WavRecording(const std::string& sPath)
    : m_sPath(sPath),
      m_pFile(nullptr),
      m_nDataBytes(0),
      m_bFailed(false)
{
}

WavRecording::~WavRecording()
{
    Finish();
}

std::string WavRecording::NextFileName() const
{
    if (m_files.empty())
        return m_sPath;
    const std::string::size_type nDot = m_sPath.rfind('.');
    const std::string::size_type nSlash = m_sPath.find_last_of("/\\");
    // A dot before the last slash belongs to a directory: a.b/take has no extension and gives
    // a.b/take-2, while out/take.wav gives out/take-2.wav.
    const bool bHasExtension = nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash);
    const std::string sStem = bHasExtension ? m_sPath.substr(0, nDot) : m_sPath;
    const std::string sExtension = bHasExtension ? m_sPath.substr(nDot) : std::string();
    return sStem + "-" + std::to_string(m_files.size() + 1) + sExtension;
}

void MakeWavHeader(const AudioStreamInfo& info, uint32_t nDataBytes, unsigned char (&aHeader)[WAV_HEADER_BYTES])
{
    const uint32_t nChannels = static_cast<uint32_t>(info.nChannels);
    const uint32_t nRate = static_cast<uint32_t>(info.nSampleFrequency);
    const uint32_t nBits = static_cast<uint32_t>(info.nBitPerSample);
    const uint32_t nBlockAlign = nChannels * nBits / 8;
    std::copy_n("RIFF", 4, aHeader);
    // The RIFF size leaves out its own first 8 bytes: 1000 data bytes give 1036. The unknown size
    // is passed through, since adding 36 would wrap it to 35.
    PutLe32(aHeader + 4, nDataBytes == WAV_UNKNOWN_SIZE ? WAV_UNKNOWN_SIZE
                                                        : static_cast<uint32_t>(WAV_HEADER_BYTES - 8 + nDataBytes));
    std::copy_n("WAVEfmt ", 8, aHeader + 8);
    PutLe32(aHeader + 16, 16);
    PutLe16(aHeader + 20, 1);  // integer PCM
    PutLe16(aHeader + 22, nChannels);
    PutLe32(aHeader + 24, nRate);
    PutLe32(aHeader + 28, nRate * nBlockAlign);
    PutLe16(aHeader + 32, nBlockAlign);
    PutLe16(aHeader + 34, nBits);
    std::copy_n("data", 4, aHeader + 36);
    PutLe32(aHeader + 40, nDataBytes);
}

void WavRecording::WriteHeader()
{
    unsigned char aHeader[WAV_HEADER_BYTES];
    MakeWavHeader(m_info, m_nDataBytes, aHeader);
    // The seek to the end puts later writes after the data again instead of over it.
    if (std::fseek(m_pFile, 0, SEEK_SET) != 0 || std::fwrite(aHeader, 1, sizeof aHeader, m_pFile) != sizeof aHeader ||
        std::fseek(m_pFile, 0, SEEK_END) != 0)
        m_bFailed = true;
}

bool WavRecording::SetFormat(const AudioStreamInfo& info)
{
    NmThread::CmAutoLock lock(m_lock);
    if (m_pFile != nullptr && IsSameFormat(info, m_info))
        return true;
    // The old file's header is completed from m_info and m_nDataBytes, so this runs before either
    // is replaced.
    FinishLocked();
    if (!IsPlayableFormat(info))
    {
        m_bFailed = true;
        return false;
    }
    const std::string sName = NextFileName();
    m_files.push_back(sName);
    m_pFile = std::fopen(sName.c_str(), "wb");
    if (m_pFile == nullptr)
    {
        m_bFailed = true;
        return false;
    }
    m_info = info;
    m_nDataBytes = 0;
    WriteHeader();
    return !m_bFailed;
}

bool WavRecording::Write(const void* pData, size_t nBytes)
{
    NmThread::CmAutoLock lock(m_lock);
    if (m_pFile == nullptr)
        return false;
    // Subtracting from the limit cannot overflow, as m_nDataBytes never exceeds it; a piece that
    // does not fit is refused whole.
    if (nBytes > MAX_WAV_DATA_BYTES - m_nDataBytes || std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
    {
        m_bFailed = true;
        return false;
    }
    m_nDataBytes += static_cast<uint32_t>(nBytes);
    return true;
}

void WavRecording::Finish()
{
    NmThread::CmAutoLock lock(m_lock);
    FinishLocked();
}

void WavRecording::FinishLocked()
{
    if (m_pFile == nullptr)
        return;
    WriteHeader();
    // Buffered bytes may reach the disk only here, so a full disk can first show as a failing
    // fclose.
    if (std::fclose(m_pFile) != 0)
        m_bFailed = true;
    m_pFile = nullptr;
}

std::vector<std::string> WavRecording::GetFiles() const
{
    NmThread::CmAutoLock lock(m_lock);
    return m_files;
}

// The flag is never cleared: a failure in the first file still shows after later files went well.
bool WavRecording::HasFailed() const
{
    NmThread::CmAutoLock lock(m_lock);
    return m_bFailed;
}

RecordingAudioRender::RecordingAudioRender(AudioRender* pInner, WavRecording* pRecording)
    : m_pInner(pInner),
      m_pRecording(pRecording),
      m_bOpen(false)
{
}

RecordingAudioRender::~RecordingAudioRender()
{
    delete m_pInner;
}

Status RecordingAudioRender::Init(AudioRenderParams* pParams)
{
    if (m_pInner == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    const Status status = m_pInner->Init(pParams);
    m_bOpen = status == UMC_OK;
    if (m_bOpen && m_pRecording != nullptr)
        m_pRecording->SetFormat(pParams->info);
    return status;
}

Status RecordingAudioRender::Pause(bool bPause)
{
    return m_pInner != nullptr ? m_pInner->Pause(bPause) : UMC_ERR_NOT_INITIALIZED;
}

Status RecordingAudioRender::SetVolume(float fVolume)
{
    return m_pInner != nullptr ? m_pInner->SetVolume(fVolume) : UMC_ERR_NOT_INITIALIZED;
}

Status RecordingAudioRender::LockInputBuffer(AudioData* pData)
{
    return m_pInner != nullptr ? m_pInner->LockInputBuffer(pData) : UMC_ERR_NOT_INITIALIZED;
}

Status RecordingAudioRender::UnLockInputBuffer(AudioData* pData, Status nStreamStatus)
{
    if (m_pInner == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // Recorded before the inner render may change the piece (its volume).
    if (m_bOpen && m_pRecording != nullptr && pData != nullptr && pData->GetDataSize() > 0)
        m_pRecording->Write(pData->GetDataPointer(), pData->GetDataSize());
    return m_pInner->UnLockInputBuffer(pData, nStreamStatus);
}

// Audio the inner render drops here is already in the recording and stays there.
Status RecordingAudioRender::Reset()
{
    return m_pInner != nullptr ? m_pInner->Reset() : UMC_ERR_NOT_INITIALIZED;
}

Status RecordingAudioRender::Close()
{
    // The recording keeps its file open, so a later Init for the same format appends to it.
    m_bOpen = false;
    return m_pInner != nullptr ? m_pInner->Close() : UMC_ERR_NOT_INITIALIZED;
}

}  // namespace UMC
