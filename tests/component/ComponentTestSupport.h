// Support for the component tests: the test image server with one audio
// source on 127.0.0.1, waits on conditions, and comparisons of what reached
// the sound device with what the source sent.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRenderFactory.h"
#include "audio/kit/NULLAudioRender.h"
#include "component/AudioPlayerComponent.h"
#include "component/RecordingCallbacks.h"
#include "tests/support/AudioComparison.h"
#include "tests/support/DeviceCapture.h"
#include "tests/support/ForwardingRender.h"
#include "tools/testserver/AudioMediaSource.h"
#include "tools/testserver/TestServer.h"

namespace NmComponentTest
{

// Generous bound for anything a test waits for; reaching it is a failure.
const int WAIT_MS = 30000;

extern const char* const USER;
// A password for the loopback test server only.
extern const char* const PASSWORD;

// Polls the condition until it holds; false when it did not within nTimeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs = WAIT_MS);

int64_t WallClockMs();

// The test image server serving one audio source.
class CmLoopbackServer
{
public:
    explicit CmLoopbackServer(const NmTestServer::CmAudioSourceOptions& options = NmTestServer::CmAudioSourceOptions(),
                              const NmTestServer::CmFaultInjection& faults = NmTestServer::CmFaultInjection(),
                              const NmTestServer::CmLinkShaping& link = NmTestServer::CmLinkShaping());
    ~CmLoopbackServer();

    // False (with the reason in GetError) when the source or the listener
    // cannot be made.
    bool Start();
    const std::string& GetError() const { return m_sError; }

    NmTestServer::CmTestServer& Server() { return *m_server; }
    NmTestServer::CmAudioMediaSource& Source() { return *m_source; }
    int GetPort() const;
    std::string GetGuid() const { return m_options.sGuid; }
    // An audio-device configuration document naming this server's source;
    // without the port element when bWithPort is false.
    std::string ConfigurationXml(bool bWithPort = true) const;

    // The connect and the other requests that arrived, by method.
    size_t CountRequests(const std::string& sMethod) const;

private:
    NmTestServer::CmAudioSourceOptions m_options;
    NmTestServer::CmFaultInjection m_faults;
    NmTestServer::CmLinkShaping m_link;
    std::shared_ptr<NmTestServer::CmAudioMediaSource> m_source;
    std::unique_ptr<NmTestServer::CmTestServer> m_server;
    std::string m_sError;
};

// Starts a connection attempt of the component to the server's source with
// the test user.
bool ConnectTo(NmAudioPlayerComponent::CmAudioPlayerComponent& component, const CmLoopbackServer& server);

// Waits for the events to be exactly these codes, and for nothing more to
// follow within a second and a half.
::testing::AssertionResult HasExactlyEvents(const NmAudioPlayerComponent::CmRecordingCallbacks& callbacks,
                                            const std::vector<int>& codes);

// A TCP port on 127.0.0.1 on which nothing listens (it was free a moment ago).
int UnusedPort();

// Reads the device capture until it holds at least nSoundSamples samples that
// are not zero; false when that did not happen within nTimeoutMs.
bool WaitForCapturedSound(size_t nSoundSamples, NmTestAudio::CmCapturedAudio& out, int nTimeoutMs = WAIT_MS);

size_t CountSound(const std::vector<int16_t>& samples);

// Keeps every sample that the player hands to its render, whichever render
// that is: what reaches the render, exactly. Attach it with the component's
// SetRenderDecorator.
class CmRenderRecorder : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    CmRenderRecorder();
    ~CmRenderRecorder() override;

    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override;

    // The 16-bit samples at GetRate(), channels interleaved (the tests
    // play mono).
    std::vector<int16_t> GetSamples() const;
    // The samples from index nFrom on.
    std::vector<int16_t> GetSamplesFrom(size_t nFrom) const;
    unsigned GetRate() const;
    unsigned GetChannels() const;
    // Forgets the samples so far.
    void Clear();

    // From the recording renders.
    void OnFormat(const UMC::AudioStreamInfo& info);
    void OnPiece(const uint8_t* pData, size_t nBytes);

private:
    mutable NmThread::CmCriticalSection m_lock;
    std::vector<int16_t> m_samples;
    unsigned m_nRate;
    unsigned m_nChannels;
};

// Counts what reaches the NULL render the player opens, and reads its dry
// runs while it lives. Attach it with the component's SetRenderDecorator.
class CmDryRunWatch : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override
    {
        if (nKind != UMC::AUDIO_RENDER_NULL)
            return pRender;
        return new CmWatched(*this, pRender);
    }

    uint64_t GetFramesWritten() const { return m_nFrames.load(); }
    // The open NULL render's dry runs; -1 while none is open.
    int GetDryRuns() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pNull != nullptr ? static_cast<int>(m_pNull->GetDryRuns()) : -1;
    }

private:
    class CmWatched : public NmTestSupport::CmForwardingRender
    {
    public:
        CmWatched(CmDryRunWatch& watch, UMC::AudioRender* pInner)
            : CmForwardingRender(pInner),
              m_watch(watch)
        {
            std::lock_guard<std::mutex> lock(m_watch.m_mutex);
            m_watch.m_pNull = dynamic_cast<UMC::NULLAudioRender*>(pInner);
        }
        // Before the render it wraps goes.
        ~CmWatched() override
        {
            std::lock_guard<std::mutex> lock(m_watch.m_mutex);
            m_watch.m_pNull = nullptr;
        }
        UMC::Status UnLockInputBuffer(UMC::AudioData* p, UMC::Status s) override
        {
            if (p != nullptr && p->m_info.nChannels > 0)
                m_watch.m_nFrames += p->GetDataSize() / 2 / static_cast<unsigned>(p->m_info.nChannels);
            return CmForwardingRender::UnLockInputBuffer(p, s);
        }

    private:
        CmDryRunWatch& m_watch;
    };

    mutable std::mutex m_mutex;
    UMC::NULLAudioRender* m_pNull = nullptr;
    std::atomic<uint64_t> m_nFrames{0};
};

// Waits until the recorder holds at least nSoundSamples samples that are not
// zero.
bool WaitForRecordedSound(const CmRenderRecorder& recorder, size_t nSoundSamples, int nTimeoutMs = WAIT_MS);

// Whether the device capture of this platform holds exactly what the
// waveform render was given, with the device's own timing: natively ALSA's
// file PCM records what is written; under Wine the capture's sound server
// keeps real time, so Wine's driver neither pads nor drops, and its waveform
// output reaches the capture byte for byte.
bool IsDeviceCaptureExact();

// Reads a 16-bit PCM WAV file as written by the kit's recording render.
bool ReadWavFile(const std::string& sPath, NmTestAudio::CmCapturedAudio& out);

// Writes a text file; false when it cannot.
bool WriteTextFile(const std::string& sPath, const std::string& sText);

}  // namespace NmComponentTest
