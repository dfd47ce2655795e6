// Records every call that reaches a player's render, with its time, for tests
// of what the player writes and when.
//
// The probe wraps each render the player creates. It hands out one piece as
// large as two seconds of audio, so that every write of the player (up to two
// seconds) arrives as exactly one recorded write, and then passes the piece on
// to the real render in that render's own pieces, waiting while it is full:
// the player is paced by the real render as before.
//
// Header-only, like tests/support/DeviceCapture.h, so that test folders of every layer can
// use it.
#pragma once

#include "audio/PlayerRenderDecorator.h"
#include "audio/kit/AudioRender.h"
#include "tests/support/ForwardingRender.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace NmTestAudio
{

typedef std::chrono::steady_clock CmProbeClock;

struct CmRenderCall
{
    enum Type
    {
        INIT,
        PAUSE,
        VOLUME,
        WRITE,
        RESET,
        CLOSE
    };

    Type eType = INIT;
    CmProbeClock::time_point time;
    int nRender = 0;  // the render's number, in the order they were created
    int nKind = 0;    // the render's kind
    UMC::Status status = UMC::UMC_OK;
    UMC::AudioStreamInfo info;     // INIT: the format; WRITE: the render's format
    bool bPause = false;           // PAUSE
    float fVolume = 0.0f;          // VOLUME
    std::vector<int16_t> samples;  // WRITE: what was written, interleaved

    // WRITE: its length in milliseconds, and whether it is all silence.
    double GetMilliseconds() const
    {
        return info.nChannels > 0 && info.nSampleFrequency > 0
                   ? 1000.0 * samples.size() / info.nChannels / info.nSampleFrequency
                   : 0.0;
    }
    bool IsSilent() const
    {
        return std::all_of(samples.begin(), samples.end(), [](int16_t v) { return v == 0; });
    }
};

class CmRenderProbe : public NmGenericAudio::ImAudioRenderDecorator
{
public:
    UMC::AudioRender* Decorate(UMC::AudioRender* pRender, int nKind) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return new CmProbeRender(*this, pRender, nKind, m_nRenders++);
    }

    // From now on renders of these kinds fail to open, as a device that is
    // missing would.
    void FailToOpen(std::vector<int> kinds)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failingKinds = kinds;
    }

    // The next nCount requests for a piece are refused as by a full render.
    void RefusePieces(int nCount)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nRefusals = nCount;
    }
    int GetRefusalsLeft() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nRefusals;
    }

    std::vector<CmRenderCall> GetCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    // Waits until bCondition(calls) holds, at most nTimeoutMs; true when it
    // did.
    template <class Condition> bool WaitUntil(Condition bCondition, int nTimeoutMs = 10000) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(nTimeoutMs), [&] { return bCondition(m_calls); });
    }

    // The kind of the last render that opened (0 when none did).
    int GetOpenKind() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it)
        {
            if (it->eType == CmRenderCall::INIT && it->status == UMC::UMC_OK)
                return it->nKind;
        }
        return 0;
    }

    // The samples of the writes in order, silent writes included or not.
    static std::vector<int16_t> JoinWrites(const std::vector<CmRenderCall>& calls, bool bWithSilence)
    {
        std::vector<int16_t> out;
        for (const CmRenderCall& call : calls)
        {
            if (call.eType == CmRenderCall::WRITE && (bWithSilence || !call.IsSilent()))
                out.insert(out.end(), call.samples.begin(), call.samples.end());
        }
        return out;
    }

    static std::vector<CmRenderCall> Only(const std::vector<CmRenderCall>& calls, CmRenderCall::Type eType)
    {
        std::vector<CmRenderCall> out;
        std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                     [eType](const CmRenderCall& call) { return call.eType == eType; });
        return out;
    }

private:
    class CmProbeRender : public NmTestSupport::CmForwardingRender
    {
    public:
        CmProbeRender(CmRenderProbe& probe, UMC::AudioRender* pInner, int nKind, int nRender)
            : CmForwardingRender(pInner),
              m_probe(probe),
              m_nKind(nKind),
              m_nRender(nRender)
        {
        }

        UMC::Status Init(UMC::AudioRenderParams* pParams) override
        {
            CmRenderCall call = MakeCall(CmRenderCall::INIT);
            call.status = m_probe.IsFailing(m_nKind) ? UMC::UMC_ERR_FAILED : CmForwardingRender::Init(pParams);
            if (pParams != nullptr)
            {
                m_info = pParams->info;
                call.info = m_info;
                const size_t nFrameBytes = static_cast<size_t>(m_info.nChannels) * (m_info.nBitPerSample / 8);
                m_piece.assign(static_cast<size_t>(m_info.nSampleFrequency) * 2 * nFrameBytes, 0);
            }
            m_probe.Record(call);
            return call.status;
        }
        UMC::Status Pause(bool bPause) override
        {
            CmRenderCall call = MakeCall(CmRenderCall::PAUSE);
            call.bPause = bPause;
            call.status = CmForwardingRender::Pause(bPause);
            m_probe.Record(call);
            return call.status;
        }
        UMC::Status SetVolume(float fVolume) override
        {
            CmRenderCall call = MakeCall(CmRenderCall::VOLUME);
            call.fVolume = fVolume;
            call.status = CmForwardingRender::SetVolume(fVolume);
            m_probe.Record(call);
            return call.status;
        }
        UMC::Status LockInputBuffer(UMC::AudioData* pData) override
        {
            if (pData == nullptr || m_piece.empty())
                return UMC::UMC_ERR_NOT_INITIALIZED;
            if (m_probe.TakeRefusal())
                return UMC::UMC_ERR_NOT_ENOUGH_BUFFER;
            pData->SetBufferPointer(m_piece.data(), m_piece.size());
            pData->SetDataSize(0);
            pData->m_info = m_info;
            return UMC::UMC_OK;
        }
        UMC::Status UnLockInputBuffer(UMC::AudioData* pData, UMC::Status) override
        {
            if (pData == nullptr || pData->GetBufferPointer() != m_piece.data())
                return UMC::UMC_ERR_FAILED;
            CmRenderCall call = MakeCall(CmRenderCall::WRITE);
            call.info = m_info;
            call.samples.resize(pData->GetDataSize() / 2);
            std::memcpy(call.samples.data(), m_piece.data(), call.samples.size() * 2);
            call.status = PassOn(m_piece.data(), pData->GetDataSize());
            m_probe.Record(call);
            return call.status;
        }
        UMC::Status Reset() override
        {
            CmRenderCall call = MakeCall(CmRenderCall::RESET);
            call.status = CmForwardingRender::Reset();
            m_probe.Record(call);
            return call.status;
        }
        UMC::Status Close() override
        {
            CmRenderCall call = MakeCall(CmRenderCall::CLOSE);
            call.status = CmForwardingRender::Close();
            m_probe.Record(call);
            return call.status;
        }

    private:
        CmRenderCall MakeCall(CmRenderCall::Type eType) const
        {
            CmRenderCall call;
            call.eType = eType;
            call.time = CmProbeClock::now();
            call.nRender = m_nRender;
            call.nKind = m_nKind;
            return call;
        }

        // Writes the bytes through the real render's pieces, waiting while it
        // is full (at most ten seconds).
        UMC::Status PassOn(const uint8_t* pBytes, size_t nBytes)
        {
            const CmProbeClock::time_point deadline = CmProbeClock::now() + std::chrono::seconds(10);
            UMC::AudioData piece;
            while (nBytes > 0)
            {
                const UMC::Status status = GetInner()->LockInputBuffer(&piece);
                if (status == UMC::UMC_ERR_NOT_ENOUGH_BUFFER && CmProbeClock::now() < deadline)
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (status != UMC::UMC_OK)
                    return status;
                const size_t n = std::min(nBytes, piece.GetBufferSize());
                std::memcpy(piece.GetBufferPointer(), pBytes, n);
                piece.SetDataSize(n);
                const UMC::Status unlocked = GetInner()->UnLockInputBuffer(&piece, UMC::UMC_OK);
                if (unlocked != UMC::UMC_OK)
                    return unlocked;
                pBytes += n;
                nBytes -= n;
            }
            return UMC::UMC_OK;
        }

        CmRenderProbe& m_probe;
        const int m_nKind;
        const int m_nRender;
        UMC::AudioStreamInfo m_info;
        std::vector<uint8_t> m_piece;
    };

    bool TakeRefusal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_nRefusals <= 0)
            return false;
        --m_nRefusals;
        return true;
    }

    bool IsFailing(int nKind) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_failingKinds.begin(), m_failingKinds.end(), nKind) != m_failingKinds.end();
    }

    void Record(const CmRenderCall& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<CmRenderCall> m_calls;
    std::vector<int> m_failingKinds;
    int m_nRefusals = 0;
    int m_nRenders = 0;
};

}  // namespace NmTestAudio
