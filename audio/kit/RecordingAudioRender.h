// Recording what reaches a render: RecordingAudioRender wraps any render and
// also writes every piece handed to it (as written, before any volume) into a
// WavRecording.
//
// A WavRecording outlives the renders that write to it, so that a player that
// opens a new render at every start, stop and format change still records one
// session: the file continues while the format stays, and a change of format
// finishes the file and starts the next one, named like the first with "-2",
// "-3", ... before the extension.
#pragma once

#include "audio/kit/AudioRender.h"
#include "foundation/ThreadMutex.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace UMC
{

// The canonical 44-byte header of a PCM WAV file.
const size_t WAV_HEADER_BYTES = 44;
// The data size must fit the header's 32-bit chunk sizes.
const uint32_t MAX_WAV_DATA_BYTES = 0xFFFFFFFFu - WAV_HEADER_BYTES;
// The sizes of a stream whose length is not known yet.
const uint32_t WAV_UNKNOWN_SIZE = 0xFFFFFFFFu;
// Fills aHeader for integer PCM of this format and data size (or
// WAV_UNKNOWN_SIZE).
void MakeWavHeader(const AudioStreamInfo& info, uint32_t nDataBytes, unsigned char (&aHeader)[WAV_HEADER_BYTES]);

class WavRecording
{
public:
    explicit WavRecording(const std::string& sPath);
    // Finishes the current file.
    ~WavRecording();

    WavRecording(const WavRecording&) = delete;
    WavRecording& operator=(const WavRecording&) = delete;

    // Continues the current file when it has this format, else finishes it
    // and starts the next one. False when the file cannot be written.
    bool SetFormat(const AudioStreamInfo& info);
    // Appends PCM of the current format; false without a file or when
    // writing fails.
    bool Write(const void* pData, size_t nBytes);
    // Completes the file's header and closes it; the next SetFormat starts a
    // new file.
    void Finish();

    // The files started so far, and whether any write failed.
    std::vector<std::string> GetFiles() const;
    bool HasFailed() const;

private:
    std::string NextFileName() const;
    void WriteHeader();
    void FinishLocked();

    mutable NmThread::CmCriticalSection m_lock;
    const std::string m_sPath;
    std::vector<std::string> m_files;
    std::FILE* m_pFile;
    AudioStreamInfo m_info;
    uint32_t m_nDataBytes;
    bool m_bFailed;
};

class RecordingAudioRender : public AudioRender
{
public:
    // Takes ownership of pInner; pRecording is not owned and must outlive
    // this render.
    RecordingAudioRender(AudioRender* pInner, WavRecording* pRecording);
    ~RecordingAudioRender() override;

    RecordingAudioRender(const RecordingAudioRender&) = delete;
    RecordingAudioRender& operator=(const RecordingAudioRender&) = delete;

    // A recording that cannot be written never fails the render: playing
    // goes on, and the recording reports HasFailed.
    Status Init(AudioRenderParams* pParams) override;
    Status Pause(bool bPause) override;
    Status SetVolume(float fVolume) override;
    Status LockInputBuffer(AudioData* pData) override;
    Status UnLockInputBuffer(AudioData* pData, Status nStreamStatus = UMC_OK) override;
    Status Reset() override;
    Status Close() override;

    AudioRender* GetInner() const { return m_pInner; }

private:
    AudioRender* m_pInner;
    WavRecording* m_pRecording;
    bool m_bOpen;
};

}  // namespace UMC
