#pragma once

// The floor that the live streams of the component are measured against: the
// least a client must do to receive the same streams. One thread and one
// epoll set serve every connection; each connection logs in, asks for live
// audio, cuts what comes back into blocks and expands the G.711 mu-law
// payload of each media frame to 16-bit PCM into one reused buffer. Nothing
// is played. Linux only, like the benchmarks.
//
// It reads in one of two ways: as each packet comes (a wake per packet), or in
// batches a gathering time apart (a wake per batch, whatever the number of
// streams), which is how the project's reactor reads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NmBench
{

// Sleeps until the i-th of n moments spread evenly over nSpreadMs from start:
// how both the epoll reference and the measured players send their live
// requests.
void SleepUntilSpreadSlot(std::chrono::steady_clock::time_point start, int nSpreadMs, size_t i, size_t n);

class CmEpollReferenceClient
{
public:
    CmEpollReferenceClient();
    ~CmEpollReferenceClient();
    CmEpollReferenceClient(const CmEpollReferenceClient&) = delete;
    CmEpollReferenceClient& operator=(const CmEpollReferenceClient&) = delete;

    // Opens one connection per source to 127.0.0.1:nPort and sends each its
    // login. Once every login is answered, Run sends the live requests spread
    // evenly over nSpreadMs, as independent sources start: the server paces
    // each stream from its request, so that fixes where in the packet period
    // each stream's packets fall.
    bool Open(uint16_t nPort, const std::string& sUser, const std::string& sPassword,
              const std::vector<std::string>& sourceGuids, int nSpreadMs, std::string& sError);

    // Serves every connection until nStopFd (a pipe's reading end, also in
    // the epoll set) becomes readable or closes. nReadyFd, when not -1, gets
    // one byte once every stream has delivered a media frame. With nGatherMs
    // above 0, a wait that found sockets ready is followed by a pause until
    // nGatherMs after it, so that the next wait takes what came meanwhile.
    bool Run(int nStopFd, int nReadyFd, int nGatherMs, std::string& sError);

    int64_t GetFramesDecoded() const { return m_llFrames; }
    int64_t GetSamplesDecoded() const { return m_llSamples; }

private:
    struct CmStream;

    bool Receive(CmStream& stream);
    // Takes the complete blocks at the front of the stream's buffer.
    bool TakeBlocks(CmStream& stream);
    void Decode(const unsigned char* pPayload, size_t nSize);
    bool SendLiveRequests();

    int m_nEpoll;
    std::vector<CmStream*> m_streams;
    std::vector<int16_t> m_pcm;  // reused for every frame
    int64_t m_llFrames;
    int64_t m_llSamples;
    size_t m_nStreamsWithAudio;
    size_t m_nLoggedIn;
    bool m_bLiveSent;
    int m_nSpreadMs;
};

}  // namespace NmBench
