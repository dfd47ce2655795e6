/*
 * Gives the component tests a loopback server, waiting helpers and a recorder for the sound handed
 * to the player's render. A test starts the server, connects the component to its port with the
 * shared user and password, and polls until the expected events or samples have come. The recorder
 * wraps a render, notes the format and the samples passing through, and hands the calls on. Its
 * data is guarded by a lock, so it can be read while sound is still arriving.
 */
#include "tests/component/ComponentTestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/ForwardingRender.h"
#include "tools/testserver/Listener.h"

namespace NmComponentTest
{

// The server is configured with this pair and ConnectTo logs in with it, so both sides have to
// keep using these constants.
const char* const USER = "viewer";
const char* const PASSWORD = "loopback-only-7";

// The condition is tested before the clock, so it runs at least once even with a time-out of 0,
// and once more after the last sleep. With 25 ms it is tested at about 0, 10, 20 and 30 ms before
// false is returned.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Milliseconds since the Unix epoch. This clock can be adjusted while running, so it suits points
// in time, while WaitUntil measures with the steady clock.
int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CmLoopbackServer::CmLoopbackServer(const NmTestServer::CmAudioSourceOptions& options,
                                   const NmTestServer::CmFaultInjection& faults,
                                   const NmTestServer::CmLinkShaping& link)
    : m_options(options),
      m_faults(faults),
      m_link(link)
{
}

CmLoopbackServer::~CmLoopbackServer()
{
    if (m_server)
        m_server->Stop();
}

// On failure the reason is left in m_sError, whether the source could not be created or the server
// did not start.
bool CmLoopbackServer::Start()
{
    std::unique_ptr<NmTestServer::CmAudioMediaSource> source =
        NmTestServer::CreateAudioMediaSource(m_options, m_sError);
    if (!source)
        return false;
    m_source = std::move(source);
    NmTestServer::CmTestServerConfig config;
    config.sUser = USER;
    config.sPassword = PASSWORD;
    // The source is shared between this object and the server's configuration, not handed over.
    config.sources.push_back(m_source);
    config.faults = m_faults;
    config.link = m_link;
    m_server.reset(new NmTestServer::CmTestServer(config));
    if (!m_server->Start())
    {
        m_sError = m_server->GetError();
        return false;
    }
    return true;
}

// Gives 0 until Start has created the server.
int CmLoopbackServer::GetPort() const
{
    return m_server ? m_server->GetPort() : 0;
}

// The port is the one the server reports, so Start must have succeeded before a text with a port
// is of use. The guid and display name go in as they are, without escaping, so they must not
// contain markup characters.
std::string CmLoopbackServer::ConfigurationXml(bool bWithPort) const
{
    std::string sXml = "<audiodevice><guid>" + m_options.sGuid + "</guid><hostname>127.0.0.1</hostname>";
    if (bWithPort)
        sXml += "<port>" + std::to_string(GetPort()) + "</port>";
    sXml += "<connectparam></connectparam><displayname>" + m_options.sDisplayName + "</displayname></audiodevice>";
    return sXml;
}

size_t CmLoopbackServer::CountRequests(const std::string& sMethod) const
{
    if (!m_server)
        return 0;
    // Works on a copy of the requests, so ones that arrive later are not counted. The method name
    // has to match exactly, including case.
    const std::vector<NmTestServer::CmRequestRecord> requests = m_server->GetRequests();
    return static_cast<size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const NmTestServer::CmRequestRecord& r) { return r.sMethod == sMethod; }));
}

bool ConnectTo(NmAudioPlayerComponent::CmAudioPlayerComponent& component, const CmLoopbackServer& server)
{
    return component.Connect(USER, PASSWORD, "127.0.0.1", server.GetPort(), server.GetGuid().c_str());
}

::testing::AssertionResult HasExactlyEvents(const NmAudioPlayerComponent::CmRecordingCallbacks& callbacks,
                                            const std::vector<int>& codes)
{
    // Formats the codes for the failure message: 1 and 2 become "[1, 2]", an empty list "[]".
    auto describe = [](const std::vector<int>& v) {
        std::string s;
        for (int n : v)
            s += (s.empty() ? "" : ", ") + std::to_string(n);
        return "[" + s + "]";
    };
    if (!callbacks.WaitForEvents(codes.size(), WAIT_MS))
        return ::testing::AssertionFailure()
               << "events " << describe(callbacks.GetCodes()) << ", expected " << describe(codes);
    // Events are handed over within milliseconds; one that has not come in
    // a second and a half is not coming.
    callbacks.WaitForEvents(codes.size() + 1, 1500);
    if (callbacks.GetCodes() != codes)
        return ::testing::AssertionFailure()
               << "events " << describe(callbacks.GetCodes()) << ", expected " << describe(codes);
    return ::testing::AssertionSuccess();
}

int UnusedPort()
{
    NmTestServer::CmTcpListener listener;
    // Port 0 lets the system pick a free one. After Close nothing listens there, so a connection
    // attempt should be refused, but the port is not reserved either. A result of 0 means that
    // listening failed.
    if (!listener.Listen("127.0.0.1", 0))
        return 0;
    const int nPort = listener.GetPort();
    listener.Close();
    return nPort;
}

// Counts any value other than exact zero as sound: 0, 5, 0, -3 gives 2.
size_t CountSound(const std::vector<int16_t>& samples)
{
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), [](int16_t v) { return v != 0; }));
}

// Each poll reads into the caller's object again, so after a time-out it holds whatever the last
// read left there.
bool WaitForCapturedSound(size_t nSoundSamples, NmTestAudio::CmCapturedAudio& out, int nTimeoutMs)
{
    const NmTestAudio::CmDeviceCapture& capture = NmTestAudio::CmDeviceCapture::Instance();
    return WaitUntil([&]() { return capture.Read(out) && CountSound(out.GetChannel16()) >= nSoundSamples; },
                     nTimeoutMs);
}

bool ReadWavFile(const std::string& sPath, NmTestAudio::CmCapturedAudio& out)
{
    // A readable file of another sample size also gives false, although it has then been loaded
    // into the output.
    return NmTestAudio::ReadWav(sPath, out) && out.nBitsPerSample == 16;
}

namespace
{

// Passes everything on to the render it wraps and shows the recorder the
// format and every piece handed over.
class CmRecordingRender : public NmTestSupport::CmForwardingRender
{
public:
    // Keeps a reference to the recorder, which therefore has to outlive this render.
    CmRecordingRender(UMC::AudioRender* pInner, CmRenderRecorder& recorder)
        : CmForwardingRender(pInner),
          m_recorder(recorder)
    {
    }

    UMC::Status Init(UMC::AudioRenderParams* pParams) override
    {
        const UMC::Status status = CmForwardingRender::Init(pParams);
        // The format is noted after the wrapped render has accepted it, so a failed Init leaves
        // the recorder's rate and channels as they were.
        if (status == UMC::UMC_OK && pParams != nullptr)
            m_recorder.OnFormat(pParams->info);
        return status;
    }
    UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status nStreamStatus) override
    {
        if (pData != nullptr)
            m_recorder.OnPiece(pData->GetDataPointer(), pData->GetDataSize());
        return CmForwardingRender::UnLockInputBuffer(pData, nStreamStatus);
    }

private:
    CmRenderRecorder& m_recorder;
};

}  // namespace

// Until the first packet is decoded the player's render is open for 8000 Hz
// mono.
CmRenderRecorder::CmRenderRecorder()
    : m_nRate(8000),
      m_nChannels(1)
{
}

CmRenderRecorder::~CmRenderRecorder() = default;

// The caller receives an object made with new that points back to this recorder.
UMC::AudioRender* CmRenderRecorder::Decorate(UMC::AudioRender* pRender, int /*nKind*/)
{
    return new CmRecordingRender(pRender, *this);
}

std::vector<int16_t> CmRenderRecorder::GetSamples() const
{
    NmThread::CmAutoLock lock(m_lock);
    return m_samples;
}

// The position counts samples, not bytes. With 5 recorded, 3 gives the last two, and 5 or more
// gives an empty result instead of an invalid range.
std::vector<int16_t> CmRenderRecorder::GetSamplesFrom(size_t nFrom) const
{
    NmThread::CmAutoLock lock(m_lock);
    if (nFrom >= m_samples.size())
        return std::vector<int16_t>();
    return std::vector<int16_t>(m_samples.begin() + static_cast<long>(nFrom), m_samples.end());
}

unsigned CmRenderRecorder::GetRate() const
{
    NmThread::CmAutoLock lock(m_lock);
    return m_nRate;
}

unsigned CmRenderRecorder::GetChannels() const
{
    NmThread::CmAutoLock lock(m_lock);
    return m_nChannels;
}

// Drops the samples but keeps rate and channels. Positions used with GetSamplesFrom start again at
// 0.
void CmRenderRecorder::Clear()
{
    NmThread::CmAutoLock lock(m_lock);
    m_samples.clear();
}

// Samples already recorded stay, so after a change of format the rate and channels describe just
// the newer ones.
void CmRenderRecorder::OnFormat(const UMC::AudioStreamInfo& info)
{
    NmThread::CmAutoLock lock(m_lock);
    m_nRate = static_cast<unsigned>(info.nSampleFrequency);
    m_nChannels = static_cast<unsigned>(info.nChannels);
}

void CmRenderRecorder::OnPiece(const uint8_t* pData, size_t nBytes)
{
    if (pData == nullptr)
        return;
    NmThread::CmAutoLock lock(m_lock);
    // Takes whole 16-bit samples: 5 bytes give two and the odd last byte is dropped, 0 or 1 byte
    // gives none. The lock covers the whole piece, so a reader never sees half of one.
    for (size_t i = 0; i + 1 < nBytes; i += 2)
    {
        int16_t nSample;
        // Copied bytewise because the data pointer need not be aligned for a 16-bit read.
        std::memcpy(&nSample, pData + i, 2);
        m_samples.push_back(nSample);
    }
}

// Counts the sound since the last Clear, not since this call. Clear the recorder first to wait for
// new sound.
bool WaitForRecordedSound(const CmRenderRecorder& recorder, size_t nSoundSamples, int nTimeoutMs)
{
    return WaitUntil([&]() { return CountSound(recorder.GetSamples()) >= nSoundSamples; }, nTimeoutMs);
}

bool IsDeviceCaptureExact()
{
    return true;
}

bool WriteTextFile(const std::string& sPath, const std::string& sText)
{
    // Binary mode keeps line ends as given, and an existing file is replaced. If the file cannot
    // be opened, the stream stays failed and the result is false.
    std::ofstream file(sPath, std::ios::binary | std::ios::trunc);
    file << sText;
    return static_cast<bool>(file);
}

}  // namespace NmComponentTest
