// quorvel-play's WAV output: a file, opened before anything is played so that
// an unwritable path is refused at once, or a stream (standard output).
//
// A file holds one format: a change of format after audio was written
// finishes it and starts the next, named like the first with "-2", "-3", ...
// before the extension. A stream cannot start another file, so a change of
// format after audio was written ends the stream's recording as a failure.
// Nothing is claimed as written that was not: GetWrittenFiles names only the
// files completed without an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "audio/kit/StreamInfo.h"

namespace NmPlay
{

class CmWavOutput
{
public:
    // Creates (and empties) the file; null, with the reason, when it cannot.
    static std::unique_ptr<CmWavOutput> OpenFile(const std::string& sPath, std::string& sError);
    // Writes to the stream, which must outlive this object. The sizes in the
    // header are completed at the end when the stream can seek; otherwise
    // they stay at their largest value, as streamed WAV is usually written.
    explicit CmWavOutput(std::ostream& stream);
    ~CmWavOutput();

    CmWavOutput(const CmWavOutput&) = delete;
    CmWavOutput& operator=(const CmWavOutput&) = delete;

    // The format of the pieces that follow (a render opened with it).
    void SetFormat(const UMC::AudioStreamInfo& info);
    // Appends PCM of the current format; nothing once a write has failed.
    void Write(const void* pData, size_t nBytes);
    // Completes the header and closes; nothing is written afterwards.
    void Finish();

    bool HasFailed() const { return !m_sError.empty(); }
    // What failed, for the user ("cannot write x.wav: No space left on device").
    const std::string& GetError() const { return m_sError; }
    // The files completed without an error; "-" for the stream.
    const std::vector<std::string>& GetWrittenFiles() const { return m_written; }

private:
    CmWavOutput(const std::string& sPath, std::FILE* pFile);

    std::string NextFileName() const;
    bool WriteBytes(const void* pData, size_t nBytes);
    bool WriteHeader(uint32_t nDataBytes);
    // Puts the real sizes into the header where the output can seek back.
    void CompleteHeader();
    void CloseCurrent();
    void Fail(const std::string& sError);

    const std::string m_sPath;  // "-" for the stream
    std::FILE* m_pFile;         // null for the stream, and once closed
    std::ostream* m_pStream;
    int64_t m_llStreamStart;  // where the header begins; -1 when the stream cannot seek
    std::string m_sCurrentName;
    size_t m_nFilesStarted;
    UMC::AudioStreamInfo m_format;
    bool m_bHeaderWritten;
    uint32_t m_nDataBytes;
    bool m_bFinished;
    std::string m_sError;
    std::vector<std::string> m_written;
};

}  // namespace NmPlay
