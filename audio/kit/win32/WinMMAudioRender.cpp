/*
 * Plays PCM through waveOut from a ring of prepared headers whose memory the caller fills
 * directly. LockInputBuffer lends the next header's buffer; UnLockInputBuffer queues it, either
 * straight to the device or kept back until UpdateStart finds the start due. There is no thread or
 * lock here: progress is noticed only when the caller makes a call, and the calls must not
 * overlap. Init has to succeed first, and Close takes the headers back from the device before
 * freeing them.
 */
#include "audio/kit/win32/WinMMAudioRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>
#include <cmath>

namespace UMC
{

namespace
{
const size_t HEADER_COUNT = 10;
const unsigned PIECE_MS = 20;
}  // namespace

WinMMAudioRender::WinMMAudioRender()
    : m_hWaveOut(nullptr),
      m_nFrameBytes(0),
      m_nPieceBytes(0),
      m_nKept(0),
      m_nKeptBytes(0),
      m_nNext(0),
      m_nStartBytes(0),
      m_nWrittenBytes(0),
      m_nPositionBase(0),
      m_bPaused(false),
      m_bStarted(false)
{
}

WinMMAudioRender::~WinMMAudioRender()
{
    Close();
}

Status WinMMAudioRender::Init(AudioRenderParams* pParams)
{
    if (pParams == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_hWaveOut != nullptr && IsSameFormat(pParams->info, m_info))
    {
        // Open for this format already: what is queued plays on.
        return Pause(false);
    }
    Close();
    if (!IsPlayableFormat(pParams->info))
        return UMC_ERR_FAILED;
    m_info = pParams->info;
    m_nFrameBytes = GetFrameBytes(m_info);

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(m_info.nChannels);
    format.nSamplesPerSec = static_cast<DWORD>(m_info.nSampleFrequency);
    format.wBitsPerSample = static_cast<WORD>(m_info.nBitPerSample);
    format.nBlockAlign = static_cast<WORD>(m_nFrameBytes);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    if (waveOutOpen(&m_hWaveOut, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR)
    {
        // Every other method takes a null handle to mean closed, so a failed open must leave it
        // null.
        m_hWaveOut = nullptr;
        return UMC_ERR_FAILED;
    }

    m_nPieceBytes = GetFramesFor(m_info, PIECE_MS) * m_nFrameBytes;
    // The device keeps pointers to the headers and their data, so these vectors must not be
    // resized until Close has unprepared every header.
    m_memory.assign(HEADER_COUNT * m_nPieceBytes, 0);
    m_headers.assign(HEADER_COUNT, WAVEHDR());
    m_queued.assign(HEADER_COUNT, false);
    for (size_t i = 0; i < HEADER_COUNT; ++i)
    {
        m_headers[i].lpData = reinterpret_cast<LPSTR>(&m_memory[i * m_nPieceBytes]);
        m_headers[i].dwBufferLength = static_cast<DWORD>(m_nPieceBytes);
        if (waveOutPrepareHeader(m_hWaveOut, &m_headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        {
            // Some headers may be prepared and others not; Close tells them apart by their flags.
            Close();
            return UMC_ERR_FAILED;
        }
    }
    m_nNext = 0;
    m_nStartBytes = GetFramesFor(m_info, RENDER_START_MS) * m_nFrameBytes;
    m_nWrittenBytes = 0;
    // Positions are measured from here, as the device's count need not begin at 0.
    m_nPositionBase = GetPosition();
    m_nKept = 0;
    m_nKeptBytes = 0;
    m_bPaused = false;
    m_bStarted = false;
    return UMC_OK;
}

bool WinMMAudioRender::IsFree(size_t nHeader) const
{
    // The device sets WHDR_DONE from its own thread.
    const volatile DWORD& flags = m_headers[nHeader].dwFlags;
    // A header is free when it was never queued, or when the device has finished with it. One that
    // is kept back has its done flag cleared, so it counts as taken.
    return !m_queued[nHeader] || (flags & WHDR_DONE) != 0;
}

size_t WinMMAudioRender::QueuedBytes() const
{
    size_t nBytes = 0;
    for (size_t i = 0; i < m_headers.size(); ++i)
    {
        if (!IsFree(i))
            nBytes += m_headers[i].dwBufferLength;
    }
    return nBytes;
}

uint32_t WinMMAudioRender::GetPosition() const
{
    MMTIME position = {};
    position.wType = TIME_BYTES;
    // The driver may answer in another unit than the one asked for, so the returned type is
    // checked before the byte count is used.
    if (waveOutGetPosition(m_hWaveOut, &position, sizeof position) != MMSYSERR_NOERROR || position.wType != TIME_BYTES)
        return 0;
    return position.u.cb;
}

bool WinMMAudioRender::HasPlayedOut() const
{
    // 32 bits of bytes, compared modulo the same.
    const uint32_t nPlayed = GetPosition() - m_nPositionBase;
    // The signed difference stays right when the counter wraps, as long as the two counts are less
    // than 2^31 apart. With a base of 4294967000 and a position of 200, 496 bytes have played; of
    // 640 written, 144 remain, so the answer is false.
    return static_cast<int32_t>(m_nWrittenBytes - nPlayed) <= 0;
}

bool WinMMAudioRender::WriteHeader(size_t nHeader)
{
    WAVEHDR& header = m_headers[nHeader];
    // Cleared before the write: a mark left from the last round would make the header look free
    // while the device is using it.
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    if (waveOutWrite(m_hWaveOut, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR)
        return false;
    // Counts only what the device accepted, since HasPlayedOut compares this sum with the
    // position.
    m_nWrittenBytes += static_cast<uint32_t>(header.dwBufferLength);
    return true;
}

bool WinMMAudioRender::UpdateStart()
{
    // Both tests are needed: the headers may all be done while their sound is still playing.
    if (m_bStarted && QueuedBytes() == 0 && HasPlayedOut())
        m_bStarted = false;  // ran dry: the next pieces wait for the start
    if (m_bStarted || m_bPaused || m_nKept == 0)
        return true;
    // Returning true here means that waiting is no failure; a later call looks again.
    if (m_nKeptBytes < m_nStartBytes &&
        std::chrono::steady_clock::now() - m_heldSince < std::chrono::milliseconds(RENDER_START_MS))
        return true;
    m_bStarted = true;
    // The kept pieces are the ones just before m_nNext in the ring. With m_nNext at 2 and four
    // kept, (2 + 10 - 4) % 10 = 8, so headers 8, 9, 0 and 1 go out in the order they were filled.
    const size_t nFirst = (m_nNext + HEADER_COUNT - m_nKept) % HEADER_COUNT;
    const size_t nKept = m_nKept;
    m_nKept = 0;
    m_nKeptBytes = 0;
    for (size_t i = 0; i < nKept; ++i)
    {
        if (!WriteHeader((nFirst + i) % HEADER_COUNT))
            return false;
    }
    return true;
}

Status WinMMAudioRender::Pause(bool bPause)
{
    if (m_hWaveOut == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // No change of state, so the device is left alone and only the start is looked at.
    if (bPause == m_bPaused)
        return UpdateStart() ? UMC_OK : UMC_ERR_FAILED;
    m_bPaused = bPause;
    // Once started, pieces unlocked during a pause still go to the device, which holds them until
    // the restart.
    if (bPause)
        return waveOutPause(m_hWaveOut) == MMSYSERR_NOERROR ? UMC_OK : UMC_ERR_FAILED;
    if (waveOutRestart(m_hWaveOut) != MMSYSERR_NOERROR)
        return UMC_ERR_FAILED;
    // Pieces kept back wait for the start from now on.
    m_heldSince = std::chrono::steady_clock::now();
    return UpdateStart() ? UMC_OK : UMC_ERR_FAILED;
}

Status WinMMAudioRender::SetVolume(float fVolume)
{
    if (m_hWaveOut == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // Clamped to 0..1, then scaled: 0.5 gives 32767.5, rounded to 32768, and MAKELONG puts it in
    // both the low and the high word, one for each channel.
    const DWORD nLevel = static_cast<DWORD>(std::lround(std::max(0.0f, std::min(1.0f, fVolume)) * 65535.0f));
    return waveOutSetVolume(m_hWaveOut, MAKELONG(nLevel, nLevel)) == MMSYSERR_NOERROR ? UMC_OK : UMC_ERR_FAILED;
}

Status WinMMAudioRender::LockInputBuffer(AudioData* pData)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_hWaveOut == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // With no thread to do it, each lock also serves as a look at whether the kept pieces are due.
    if (!UpdateStart())
        return UMC_ERR_FAILED;
    // Headers are used strictly in ring order, so if the next one is busy the caller has to wait,
    // whatever the state of the others.
    if (!IsFree(m_nNext))
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    // The header is seen done and leaves the queue now, so a piece that comes back empty simply
    // leaves it free for the next lock.
    m_queued[m_nNext] = false;
    // Offers the full piece size, not dwBufferLength, which may be shorter from the header's last
    // use.
    pData->SetBufferPointer(reinterpret_cast<uint8_t*>(m_headers[m_nNext].lpData), m_nPieceBytes);
    pData->SetDataSize(0);
    pData->m_info = m_info;
    return UMC_OK;
}

Status WinMMAudioRender::UnLockInputBuffer(AudioData* pData, Status)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    if (m_hWaveOut == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    WAVEHDR& header = m_headers[m_nNext];
    // Accepts only the buffer of the header that is next; a pointer from an earlier round no
    // longer matches once the ring has moved on.
    if (pData->GetBufferPointer() != reinterpret_cast<uint8_t*>(header.lpData) || pData->GetDataSize() > m_nPieceBytes)
        return UMC_ERR_FAILED;
    const size_t nBytes = pData->GetDataSize() / m_nFrameBytes * m_nFrameBytes;
    if (nBytes == 0)
        return UMC_OK;
    // A device that ran dry waits for the start before this piece reaches it.
    if (!UpdateStart())
        return UMC_ERR_FAILED;
    // May be shorter than the length the header was prepared with, but not longer, thanks to the
    // check above.
    header.dwBufferLength = static_cast<DWORD>(nBytes);
    // Needed for a kept piece too: with the old mark still set, IsFree would give its buffer out
    // again before it was played.
    header.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
    m_queued[m_nNext] = true;
    const size_t nHeader = m_nNext;
    m_nNext = (m_nNext + 1) % HEADER_COUNT;
    if (m_bStarted)
        return WriteHeader(nHeader) ? UMC_OK : UMC_ERR_FAILED;
    // The wait runs from the oldest kept piece, so later ones do not prolong it.
    if (m_nKept == 0)
        m_heldSince = std::chrono::steady_clock::now();
    ++m_nKept;
    m_nKeptBytes += nBytes;
    return UpdateStart() ? UMC_OK : UMC_ERR_FAILED;
}

Status WinMMAudioRender::Reset()
{
    if (m_hWaveOut == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // Returns every header written to it marked done; the pieces kept back
    // are dropped too, and the next ones wait for the start.
    if (waveOutReset(m_hWaveOut) != MMSYSERR_NOERROR)
        return UMC_ERR_FAILED;
    std::fill(m_queued.begin(), m_queued.end(), false);
    m_bStarted = true;
    return UMC_OK;
}

Status WinMMAudioRender::Close()
{
    if (m_hWaveOut != nullptr)
    {
        // Comes first because a header still queued on the device cannot be unprepared, and a
        // device with buffers outstanding cannot be closed.
        waveOutReset(m_hWaveOut);
        for (WAVEHDR& header : m_headers)
        {
            // Skips headers that were never prepared, as after an Init that failed partway.
            if (header.dwFlags & WHDR_PREPARED)
                waveOutUnprepareHeader(m_hWaveOut, &header, sizeof(WAVEHDR));
        }
        waveOutClose(m_hWaveOut);
        m_hWaveOut = nullptr;
    }
    // Freed only after the device has let go of them. On a render that is closed already this
    // clears empty vectors, so Close may be called again.
    m_headers.clear();
    m_queued.clear();
    m_memory.clear();
    return UMC_OK;
}

}  // namespace UMC
