/*
 * Streams PCM through one looping DirectSound buffer used as a ring. A caller fills the staging
 * piece it gets from LockInputBuffer, and UnLockInputBuffer copies it in at the write offset and
 * starts playback when due. TrackCursor moves the bookkeeping on from the play cursor, both on the
 * caller's calls and on the cursor thread, so both sides work under m_lock. Init must succeed
 * before audio can be passed, and Close joins the thread before it releases the device.
 */
#include "audio/kit/win32/DSoundAudioRender.h"

#include "audio/kit/AudioRenderFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace UMC
{

namespace
{
const unsigned BUFFER_MS = 200;
// With less room than this, LockInputBuffer refuses rather than hand out a tiny piece.
const unsigned MIN_PIECE_MS = 5;
const unsigned MAX_PIECE_MS = 20;
// Must stay well below BUFFER_MS: TrackCursor sees movement only modulo the buffer, so a whole lap
// between two looks would go unnoticed.
const uint32_t CURSOR_PERIOD_MS = 10;
}  // namespace

void DSoundAudioRender::CmCursorThread::Stop()
{
    m_stop.Set();
    try
    {
        Join();
    }
    catch (const NmError::CmError&)
    {
        // Nothing more can be done here; the thread object's own destructor
        // tries once more.
    }
}

bool DSoundAudioRender::CmCursorThread::ThreadFunction(void*)
{
    // The wait is both the period and the way out: a timeout runs one round, and setting m_stop
    // ends the loop without sitting out the period.
    while (!m_stop.Wait(CURSOR_PERIOD_MS))
    {
        NmThread::CmAutoLock lock(m_owner.m_lock);
        m_owner.TrackCursor();
        // A short stretch that never reached the start plays once it has
        // waited long enough.
        m_owner.StartIfDue();
    }
    return true;
}

DSoundAudioRender::DSoundAudioRender()
    : m_pDevice(nullptr),
      m_pBuffer(nullptr),
      m_hWnd(nullptr),
      m_nBufferBytes(0),
      m_nFrameBytes(0),
      m_nMinPieceBytes(0),
      m_nMaxPieceBytes(0),
      m_nStartBytes(0),
      m_nWrite(0),
      m_nQueued(0),
      m_nLastPlay(0),
      m_bPlaying(false),
      m_bPaused(false),
      m_nVolume(DSBVOLUME_MAX),
      m_pThread(nullptr)
{
}

DSoundAudioRender::~DSoundAudioRender()
{
    Close();
}

Status DSoundAudioRender::Init(AudioRenderParams* pParams)
{
    if (pParams == nullptr)
        return UMC_ERR_NULL_PTR;
    // The cast gives null for a missing context as well as for one of another type, and the window
    // is then null too.
    const HWNDModuleContext* pContext = dynamic_cast<const HWNDModuleContext*>(pParams->pModuleContext);
    const HWND hWnd = pContext != nullptr ? static_cast<HWND>(pContext->m_hWnd) : nullptr;
    {
        // Open for this format on this window already: start afresh
        // without opening the device again.
        NmThread::CmAutoLock lock(m_lock);
        if (m_pBuffer != nullptr && hWnd == m_hWnd && IsSameFormat(pParams->info, m_info))
        {
            m_bPaused = false;
            return StartIfDue() ? UMC_OK : UMC_ERR_FAILED;
        }
    }
    // Called without m_lock, which the block above has let go: Close joins the cursor thread, and
    // that thread may be waiting for the same lock.
    Close();
    if (!IsPlayableFormat(pParams->info))
        return UMC_ERR_FAILED;

    NmThread::CmAutoLock lock(m_lock);
    m_info = pParams->info;
    m_hWnd = hWnd;
    m_nFrameBytes = GetFrameBytes(m_info);
    // All sizes are whole frames, so offsets that advance by whole frames stay on frame boundaries
    // when they wrap.
    m_nBufferBytes = static_cast<DWORD>(GetFramesFor(m_info, BUFFER_MS) * m_nFrameBytes);
    m_nMinPieceBytes = GetFramesFor(m_info, MIN_PIECE_MS) * m_nFrameBytes;
    m_nMaxPieceBytes = GetFramesFor(m_info, MAX_PIECE_MS) * m_nFrameBytes;
    m_nStartBytes = GetFramesFor(m_info, RENDER_START_MS) * m_nFrameBytes;

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(m_info.nChannels);
    format.nSamplesPerSec = static_cast<DWORD>(m_info.nSampleFrequency);
    format.wBitsPerSample = static_cast<WORD>(m_info.nBitPerSample);
    format.nBlockAlign = static_cast<WORD>(m_nFrameBytes);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    DSBUFFERDESC description = {};
    description.dwSize = sizeof description;
    // Global focus: the control is invisible, its host's window need not
    // have the focus for it to be heard.
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = m_nBufferBytes;
    description.lpwfxFormat = &format;

    // The steps run in order and stop at the first failure; Release copes with whatever was
    // created by then. The new buffer is filled with silence, which is 0x80 for unsigned 8-bit
    // samples and 0 for signed wider ones, and takes the volume remembered from SetVolume.
    if (FAILED(DirectSoundCreate8(nullptr, &m_pDevice, nullptr)) ||
        FAILED(m_pDevice->SetCooperativeLevel(hWnd, DSSCL_PRIORITY)) ||
        FAILED(m_pDevice->CreateSoundBuffer(&description, &m_pBuffer, nullptr)) ||
        !Fill(0, m_nBufferBytes, m_info.nBitPerSample == 8 ? 0x80 : 0) || FAILED(m_pBuffer->SetCurrentPosition(0)) ||
        FAILED(m_pBuffer->SetVolume(m_nVolume)))
    {
        Release();
        return UMC_ERR_FAILED;
    }
    // Sized once per opening, so the pointer that LockInputBuffer hands out holds until Release
    // clears the vector.
    m_piece.assign(m_nMaxPieceBytes, 0);
    m_nWrite = 0;
    m_nQueued = 0;
    m_nLastPlay = 0;
    m_bPlaying = false;
    m_bPaused = false;

    // Started last, when the buffer and the bookkeeping are complete. The thread's first round
    // still has to wait for m_lock, held here until Init returns.
    m_pThread = new (std::nothrow) CmCursorThread(*this);
    try
    {
        if (m_pThread != nullptr)
            m_pThread->Run(nullptr);
    }
    catch (const NmError::CmError&)
    {
        delete m_pThread;
        m_pThread = nullptr;
    }
    // Covers a failed allocation and a failed Run alike. Without the thread, nothing would start a
    // short stretch that no further call follows, so opening fails as a whole.
    if (m_pThread == nullptr)
    {
        Release();
        return UMC_ERR_FAILED;
    }
    return UMC_OK;
}

bool DSoundAudioRender::Fill(DWORD nOffset, DWORD nBytes, uint8_t nValue)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    // TrackCursor asks for an empty range whenever the cursor has not moved; that counts as done
    // and does not reach Lock.
    if (nBytes == 0)
        return true;
    HRESULT hr = m_pBuffer->Lock(nOffset, nBytes, &p1, &n1, &p2, &n2, 0);
    // A lost buffer has to be restored before it can be locked again. This is tried once; a second
    // failure goes to the caller.
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(m_pBuffer->Restore()))
        hr = m_pBuffer->Lock(nOffset, nBytes, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr))
        return false;
    std::memset(p1, nValue, n1);
    if (p2 != nullptr)
        std::memset(p2, nValue, n2);
    return SUCCEEDED(m_pBuffer->Unlock(p1, n1, p2, n2));
}

// The caller keeps nBytes above zero and within the free space. Lock returns two regions when the
// range crosses the end: in a buffer of 3200 bytes, 400 bytes at offset 3000 become 200 at the end
// and 200 at the beginning.
bool DSoundAudioRender::CopyIn(DWORD nOffset, const uint8_t* pBytes, DWORD nBytes)
{
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0;
    DWORD n2 = 0;
    HRESULT hr = m_pBuffer->Lock(nOffset, nBytes, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(m_pBuffer->Restore()))
        hr = m_pBuffer->Lock(nOffset, nBytes, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr))
        return false;
    std::memcpy(p1, pBytes, n1);
    if (p2 != nullptr)
        std::memcpy(p2, pBytes + n1, n2);
    return SUCCEEDED(m_pBuffer->Unlock(p1, n1, p2, n2));
}

void DSoundAudioRender::TrackCursor()
{
    if (m_pBuffer == nullptr || !m_bPlaying)
        return;
    DWORD nPlay = 0;
    DWORD nWriteCursor = 0;
    if (FAILED(m_pBuffer->GetCurrentPosition(&nPlay, &nWriteCursor)))
        return;
    // Distance travelled round the ring. With a buffer of 3200 bytes, a last position of 3000 and
    // a cursor now at 200, it is (200 + 3200 - 3000) % 3200 = 400.
    const DWORD nPlayed = (nPlay + m_nBufferBytes - m_nLastPlay) % m_nBufferBytes;
    const uint8_t nSilence = m_info.nBitPerSample == 8 ? 0x80 : 0;
    Fill(m_nLastPlay, nPlayed, nSilence);
    m_nLastPlay = nPlay;
    // Strictly less: when exactly the queued bytes have played, the buffer counts as dry.
    if (nPlayed < m_nQueued)
    {
        m_nQueued -= nPlayed;
        return;
    }
    // Ran dry: all that was written has played. Stop, so that the next piece
    // plays from its start rather than wherever the mixing has got to in the
    // silence behind it. A stopped buffer resumes at its write cursor.
    m_pBuffer->Stop();
    m_bPlaying = false;
    m_nQueued = 0;
    m_nWrite = nPlay;
    // The cursor may have moved on between the first reading and the stop, so it is read again and
    // that last stretch is silenced too.
    if (SUCCEEDED(m_pBuffer->GetCurrentPosition(&nPlay, &nWriteCursor)))
    {
        Fill(m_nLastPlay, (nPlay + m_nBufferBytes - m_nLastPlay) % m_nBufferBytes, nSilence);
        m_nLastPlay = nPlay;
        m_nWrite = nWriteCursor;
        m_nQueued = (nWriteCursor + m_nBufferBytes - nPlay) % m_nBufferBytes;
    }
}

bool DSoundAudioRender::StartIfDue()
{
    if (m_bPlaying || m_bPaused || m_pBuffer == nullptr)
        return true;
    const bool bWaited = std::chrono::steady_clock::now() - m_heldSince >= std::chrono::milliseconds(RENDER_START_MS);
    // Once the wait is over, a single queued byte is enough to start; before that, the full start
    // amount is needed. StartPlaying treats an empty queue as nothing to do, not as a failure.
    return StartPlaying(bWaited ? 1 : m_nStartBytes);
}

bool DSoundAudioRender::StartPlaying(size_t nAtLeast)
{
    if (m_bPlaying || m_bPaused || m_nQueued == 0 || m_nQueued < nAtLeast)
        return true;
    DWORD nPlay = 0;
    DWORD nWriteCursor = 0;
    // Read before Play, so that the next TrackCursor counts from where playback set off.
    if (FAILED(m_pBuffer->GetCurrentPosition(&nPlay, &nWriteCursor)))
        return false;
    // Looping makes the buffer a ring: it goes round until Stop is called, whatever has been
    // written.
    HRESULT hr = m_pBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(m_pBuffer->Restore()))
        hr = m_pBuffer->Play(0, 0, DSBPLAY_LOOPING);
    if (FAILED(hr))
        return false;
    m_nLastPlay = nPlay;
    m_bPlaying = true;
    return true;
}

Status DSoundAudioRender::Pause(bool bPause)
{
    NmThread::CmAutoLock lock(m_lock);
    if (m_pBuffer == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    const bool bWasPaused = m_bPaused;
    m_bPaused = bPause;
    if (bPause && m_bPlaying)
    {
        // Accounts for what has played up to now while m_bPlaying is still true; TrackCursor does
        // nothing once it is false.
        TrackCursor();
        m_bPlaying = false;
        return SUCCEEDED(m_pBuffer->Stop()) ? UMC_OK : UMC_ERR_FAILED;
    }
    // Only the end of a real pause renews the wait. A repeated Pause(false) leaves the time alone,
    // so it cannot keep putting off the start.
    if (!bPause && bWasPaused && !m_bPlaying)
        m_heldSince = std::chrono::steady_clock::now();
    return StartIfDue() ? UMC_OK : UMC_ERR_FAILED;
}

Status DSoundAudioRender::SetVolume(float fVolume)
{
    NmThread::CmAutoLock lock(m_lock);
    const float fLevel = std::max(0.0f, std::min(1.0f, fVolume));
    // DSBVOLUME_MIN is -10000, so a level of 0.5 gives -5000, or -50 dB, and 1 gives 0. The value
    // is stored even when no buffer is open, and Init applies it.
    m_nVolume = static_cast<LONG>(std::lround((1.0f - fLevel) * DSBVOLUME_MIN));
    if (m_pBuffer == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    return SUCCEEDED(m_pBuffer->SetVolume(m_nVolume)) ? UMC_OK : UMC_ERR_FAILED;
}

// Hands out the staging piece rather than device memory, so neither m_lock nor the DirectSound
// buffer stays locked while the caller fills it.
Status DSoundAudioRender::LockInputBuffer(AudioData* pData)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    NmThread::CmAutoLock lock(m_lock);
    if (m_pBuffer == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    TrackCursor();
    // Rounded down to whole frames: with frames of 4 bytes, 1003 free bytes count as 1000.
    const size_t nFree = (m_nBufferBytes - m_nQueued) / m_nFrameBytes * m_nFrameBytes;
    if (nFree < m_nMinPieceBytes)
        return UMC_ERR_NOT_ENOUGH_BUFFER;
    pData->SetBufferPointer(m_piece.data(), std::min(nFree, m_nMaxPieceBytes));
    pData->SetDataSize(0);
    pData->m_info = m_info;
    return UMC_OK;
}

Status DSoundAudioRender::UnLockInputBuffer(AudioData* pData, Status)
{
    if (pData == nullptr)
        return UMC_ERR_NULL_PTR;
    NmThread::CmAutoLock lock(m_lock);
    if (m_pBuffer == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    // Accepts only the piece that LockInputBuffer gave out, with no more data than it was offered.
    if (pData->GetBufferPointer() != m_piece.data() || pData->GetDataSize() > pData->GetBufferSize())
        return UMC_ERR_FAILED;
    TrackCursor();
    // Capped by the room there is now, and cut to whole frames; a partial frame at the end is
    // dropped.
    const DWORD nBytes = static_cast<DWORD>(std::min<size_t>(pData->GetDataSize(), m_nBufferBytes - m_nQueued) /
                                            m_nFrameBytes * m_nFrameBytes);
    if (nBytes == 0)
        return UMC_OK;
    // The write offset and the queue move only after the copy has succeeded, so a failed copy
    // leaves them as they were.
    if (!CopyIn(m_nWrite, m_piece.data(), nBytes))
        return UMC_ERR_FAILED;
    if (!m_bPlaying && m_nQueued == 0)
        m_heldSince = std::chrono::steady_clock::now();
    m_nWrite = (m_nWrite + nBytes) % m_nBufferBytes;
    m_nQueued += nBytes;
    return StartIfDue() ? UMC_OK : UMC_ERR_FAILED;
}

// Puts the write offset and both views of the play cursor back to 0 over a silent buffer, keeping
// the device and the thread. A pause stays in force, as m_bPaused is not touched.
Status DSoundAudioRender::Reset()
{
    NmThread::CmAutoLock lock(m_lock);
    if (m_pBuffer == nullptr)
        return UMC_ERR_NOT_INITIALIZED;
    m_pBuffer->Stop();
    m_bPlaying = false;
    m_nWrite = 0;
    m_nQueued = 0;
    m_nLastPlay = 0;
    const bool bOk =
        Fill(0, m_nBufferBytes, m_info.nBitPerSample == 8 ? 0x80 : 0) && SUCCEEDED(m_pBuffer->SetCurrentPosition(0));
    return bOk ? UMC_OK : UMC_ERR_FAILED;
}

// Call with m_lock held. Works on a partly opened device and may be repeated, since each pointer
// is cleared once released; the buffer goes before the device that made it. The thread is left to
// the caller.
void DSoundAudioRender::Release()
{
    if (m_pBuffer != nullptr)
    {
        m_pBuffer->Stop();
        m_pBuffer->Release();
        m_pBuffer = nullptr;
    }
    if (m_pDevice != nullptr)
    {
        m_pDevice->Release();
        m_pDevice = nullptr;
    }
    m_bPlaying = false;
    m_piece.clear();
}

Status DSoundAudioRender::Close()
{
    // The thread takes m_lock, so it is stopped before the lock is.
    if (m_pThread != nullptr)
    {
        m_pThread->Stop();
        delete m_pThread;
        m_pThread = nullptr;
    }
    NmThread::CmAutoLock lock(m_lock);
    Release();
    return UMC_OK;
}

}  // namespace UMC
