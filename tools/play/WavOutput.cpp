/*
 * Turns PCM pieces into WAV output on a file or a stream. SetFormat and Write feed it, and Finish
 * or the destructor ends it; the header goes out with a provisional size before the first audio
 * and gets the real one in CloseCurrent, where the output can seek. A failure is kept as text in
 * m_sError, and once it is set, SetFormat and Write do nothing. There is no locking here:
 * CmRenderTap makes its calls under its own lock.
 */
#include "tools/play/WavOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "audio/kit/AudioRenderFormat.h"
#include "audio/kit/RecordingAudioRender.h"

namespace NmPlay
{

namespace
{

std::string FormatName(const UMC::AudioStreamInfo& info)
{
    return std::to_string(info.nSampleFrequency) + " Hz, " + std::to_string(info.nChannels) + " channel(s), " +
           std::to_string(info.nBitPerSample) + " bit";
}

}  // namespace

std::unique_ptr<CmWavOutput> CmWavOutput::OpenFile(const std::string& sPath, std::string& sError)
{
    std::FILE* pFile = std::fopen(sPath.c_str(), "wb");
    if (pFile == nullptr)
    {
        sError = "cannot write the WAV file " + sPath + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<CmWavOutput>(new CmWavOutput(sPath, pFile));
}

// Starts m_nFilesStarted at 1 because the first file counts, so the first follow-up file gets
// "-2".
CmWavOutput::CmWavOutput(const std::string& sPath, std::FILE* pFile)
    : m_sPath(sPath),
      m_pFile(pFile),
      m_pStream(nullptr),
      m_llStreamStart(-1),
      m_sCurrentName(sPath),
      m_nFilesStarted(1),
      m_bHeaderWritten(false),
      m_nDataBytes(0),
      m_bFinished(false)
{
    // Until a render opens, the player's first format.
    m_format.nChannels = 1;
    m_format.nSampleFrequency = 8000;
    m_format.nBitPerSample = 16;
}

CmWavOutput::CmWavOutput(std::ostream& stream)
    : CmWavOutput("-", nullptr)
{
    m_pStream = &stream;
    m_sCurrentName = "-";
    // The header may begin past zero: with 100 bytes already in the stream, CompleteHeader has to
    // seek back to 100. Without a position, m_llStreamStart stays -1 and Write announces an
    // unknown size.
    const std::streampos start = stream.tellp();
    if (start == std::streampos(-1))
        stream.clear();
    else
        m_llStreamStart = static_cast<int64_t>(start);
}

CmWavOutput::~CmWavOutput()
{
    Finish();
}

void CmWavOutput::SetFormat(const UMC::AudioStreamInfo& info)
{
    // A render reopened with the same format carries on in the same file.
    if (m_bFinished || HasFailed() || UMC::IsSameFormat(info, m_format))
        return;
    if (!UMC::IsPlayableFormat(info))
    {
        Fail("the audio format " + FormatName(info) + " cannot be written as WAV");
        return;
    }
    if (m_nDataBytes == 0)
    {
        // Nothing of the old format is in the output yet: it takes the new one.
        m_format = info;
        if (m_bHeaderWritten && m_pFile != nullptr && !WriteHeader(0))
            Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
        return;
    }
    if (m_pStream != nullptr)
    {
        Fail("the audio format changed from " + FormatName(m_format) + " to " + FormatName(info) +
             "; a WAV stream holds one format");
        return;
    }
    // Must run before the name, format and byte count change, since it completes the old file's
    // header from them.
    CloseCurrent();
    if (HasFailed())
        return;
    ++m_nFilesStarted;
    m_sCurrentName = NextFileName();
    m_pFile = std::fopen(m_sCurrentName.c_str(), "wb");
    if (m_pFile == nullptr)
    {
        Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
        return;
    }
    m_format = info;
    m_bHeaderWritten = false;
    m_nDataBytes = 0;
}

void CmWavOutput::Write(const void* pData, size_t nBytes)
{
    if (m_bFinished || HasFailed() || nBytes == 0)
        return;
    if (!m_bHeaderWritten)
    {
        // An unknown size is only for a stream that cannot seek, as nobody can correct its header
        // later; elsewhere 0 holds the place until CompleteHeader.
        if (!WriteHeader(m_pStream != nullptr && m_llStreamStart < 0 ? UMC::WAV_UNKNOWN_SIZE : 0))
            return;
        m_bHeaderWritten = true;
    }
    // Compared by subtraction so that the sum cannot overflow; m_nDataBytes never passes the
    // limit. A piece that does not fit is refused whole.
    if (nBytes > UMC::MAX_WAV_DATA_BYTES - m_nDataBytes)
    {
        Fail("the WAV file " + m_sCurrentName + " has reached its largest size (4 GiB)");
        return;
    }
    if (!WriteBytes(pData, nBytes))
        return;
    m_nDataBytes += static_cast<uint32_t>(nBytes);
}

void CmWavOutput::Finish()
{
    if (m_bFinished)
        return;
    CloseCurrent();
    m_bFinished = true;
}

// Builds on the first path, not the current name, so suffixes do not pile up: "out.wav" gives
// "out-2.wav", then "out-3.wav". A dot before the last slash belongs to a directory: "a.b/rec"
// gives "a.b/rec-2".
std::string CmWavOutput::NextFileName() const
{
    const std::string::size_type nDot = m_sPath.rfind('.');
    const std::string::size_type nSlash = m_sPath.find_last_of("/\\");
    const bool bHasExtension = nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash);
    const std::string sStem = bHasExtension ? m_sPath.substr(0, nDot) : m_sPath;
    const std::string sExtension = bHasExtension ? m_sPath.substr(nDot) : std::string();
    return sStem + "-" + std::to_string(m_nFilesStarted) + sExtension;
}

bool CmWavOutput::WriteBytes(const void* pData, size_t nBytes)
{
    if (m_pFile != nullptr)
    {
        if (std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
        {
            Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
            return false;
        }
        return true;
    }
    m_pStream->write(static_cast<const char*>(pData), static_cast<std::streamsize>(nBytes));
    if (!*m_pStream)
    {
        Fail("cannot write the WAV stream to standard output");
        return false;
    }
    return true;
}

// In a file, writes at the start and returns to the end, so it serves both the first header and
// its completion. In a stream it writes at the current position, which the caller must have set.
bool CmWavOutput::WriteHeader(uint32_t nDataBytes)
{
    unsigned char aHeader[UMC::WAV_HEADER_BYTES];
    UMC::MakeWavHeader(m_format, nDataBytes, aHeader);
    if (m_pFile != nullptr && std::fseek(m_pFile, 0, SEEK_SET) != 0)
    {
        Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
        return false;
    }
    if (!WriteBytes(aHeader, sizeof aHeader))
        return false;
    if (m_pFile != nullptr && std::fseek(m_pFile, 0, SEEK_END) != 0)
    {
        Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

void CmWavOutput::CompleteHeader()
{
    if (m_pFile != nullptr)
    {
        WriteHeader(m_nDataBytes);
        return;
    }
    if (m_llStreamStart < 0)
        return;
    const std::streampos end = m_pStream->tellp();
    m_pStream->seekp(static_cast<std::streamoff>(m_llStreamStart));
    if (!*m_pStream)
    {
        // Not seekable after all: the sizes stay unknown.
        m_pStream->clear();
        return;
    }
    WriteHeader(m_nDataBytes);
    // Back behind the audio, so that later output to the stream does not overwrite it.
    m_pStream->seekp(end);
}

void CmWavOutput::CloseCurrent()
{
    // Nothing is open after an earlier close or when the next file could not be opened.
    if (m_pFile == nullptr && m_pStream == nullptr)
        return;
    if (!HasFailed())
    {
        // Even an output that received no audio is a valid, empty WAV file.
        if (!m_bHeaderWritten && WriteHeader(0))
            m_bHeaderWritten = true;
        if (!HasFailed())
            CompleteHeader();
    }
    if (m_pFile != nullptr)
    {
        // Buffered bytes may reach the disk only here, so the file is listed as written only after
        // the close has succeeded.
        if (std::fclose(m_pFile) != 0 && !HasFailed())
            Fail("cannot write the WAV file " + m_sCurrentName + ": " + std::strerror(errno));
        m_pFile = nullptr;
    }
    else
    {
        m_pStream->flush();
        if (!*m_pStream && !HasFailed())
            Fail("cannot write the WAV stream to standard output");
        m_pStream = nullptr;
    }
    if (!HasFailed())
        m_written.push_back(m_sCurrentName);
}

void CmWavOutput::Fail(const std::string& sError)
{
    // The first failure is kept, as later ones may only follow from it.
    if (m_sError.empty())
        m_sError = sError;
}

}  // namespace NmPlay
