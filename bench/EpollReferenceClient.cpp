/*
 * Opens one loopback TCP connection per source, logs each in, asks for live audio and decodes what
 * comes back, counting frames and samples. Open has to succeed before Run, because it fills
 * m_streams and registers every stream in the epoll set that Run waits on. Run passes each ready
 * stream to Receive, which fills its buffer and lets TakeBlocks cut it, and complete media
 * payloads go on to Decode. TakeBlocks raises m_nLoggedIn and m_nStreamsWithAudio, from which Run
 * decides when to send the live requests and when to report readiness. No lock guards this state.
 */
#include "bench/EpollReferenceClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace NmBench
{

namespace
{

const char TERMINATOR[] = "\r\n\r\n";
const size_t TERMINATOR_LENGTH = 4;
const char MEDIA_MARKER[] = "ImageResponse";
const char LENGTH_FIELD[] = "Content-length:";
// The audio packet's own header in front of the samples.
const size_t AUDIO_HEADER_SIZE = 42;
// Serves as both the least free space Receive offers to recv and the mark below which a read
// counts as having drained the socket; the two uses must stay equal.
const size_t READ_CHUNK = 16384;

// ITU-T G.711 mu-law expansion: sign, three exponent and four mantissa bits,
// complemented on the wire, with the bias of 0x84 (132).
int16_t ExpandMuLaw(unsigned char nCode)
{
    // Worked values: 0xFF becomes 0x00, magnitude 132, result 0. 0x00 becomes 0xFF, magnitude (120
    // + 132) << 7 = 32256, result 132 - 32256 = -32124, so the extremes fit in 16 bits.
    nCode = static_cast<unsigned char>(~nCode);
    const int nMagnitude = (((nCode & 0x0F) << 3) + 0x84) << ((nCode >> 4) & 0x07);
    return static_cast<int16_t>((nCode & 0x80) ? 0x84 - nMagnitude : nMagnitude - 0x84);
}

struct CmMuLawTable
{
    int16_t values[256];
    CmMuLawTable()
    {
        for (int i = 0; i < 256; ++i)
            values[i] = ExpandMuLaw(static_cast<unsigned char>(i));
    }
};

const CmMuLawTable& MuLaw()
{
    // Built on the first call and constant afterwards, so the reference stays valid for later
    // frames.
    static const CmMuLawTable table;
    return table;
}

std::string MethodCall(const std::string& sMethod, int nRequestId, const std::string& sParameters)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><methodcall><requestid>" + std::to_string(nRequestId) +
           "</requestid><methodname>" + sMethod + "</methodname>" + sParameters + "</methodcall>" + TERMINATOR;
}

bool SendAll(int nFd, const std::string& sText)
{
    size_t nSent = 0;
    while (nSent < sText.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t n = send(nFd, sText.data() + nSent, sText.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // a login or live request never fills a socket's buffer
        nSent += static_cast<size_t>(n);
    }
    return true;
}

// Returns the first match in [pBegin, pEnd), or null. It works on counted ranges because the
// receive buffer has no closing zero and payloads may contain zero bytes.
const char* Find(const char* pBegin, const char* pEnd, const char* pText, size_t nLength)
{
    if (static_cast<size_t>(pEnd - pBegin) < nLength)
        return nullptr;
    const char* pLast = pEnd - nLength;
    for (const char* p = pBegin; p <= pLast; ++p)
    {
        // The count covers only starting points where the whole text still fits, so the memcmp
        // below never reads past pEnd.
        p = static_cast<const char*>(std::memchr(p, pText[0], static_cast<size_t>(pLast - p + 1)));
        if (p == nullptr)
            return nullptr;
        if (std::memcmp(p, pText, nLength) == 0)
            return p;
    }
    return nullptr;
}

}  // namespace

void SleepUntilSpreadSlot(std::chrono::steady_clock::time_point start, int nSpreadMs, size_t i, size_t n)
{
    // Multiplying before dividing keeps the fractions: 20 ms over 4 slots gives 0, 5000, 10000 and
    // 15000 microseconds. n must not be zero. Because each slot is measured from start, a late
    // wake does not delay the later ones.
    const long long llSlotUs = 1000LL * nSpreadMs * static_cast<long long>(i) / static_cast<long long>(n);
    std::this_thread::sleep_until(start + std::chrono::microseconds(llSlotUs));
}

struct CmEpollReferenceClient::CmStream
{
    int nFd = -1;
    bool bLoggedIn = false;  // the login is answered
    bool bHasAudio = false;  // a media frame has arrived
    // Not cleared when made or grown: a client that only receives touches no
    // more of it than what arrives, as its memory figure should show.
    std::unique_ptr<char[]> buffer;
    // The first nFill of nSize bytes are received but not yet consumed, and they begin at a block
    // boundary whenever TakeBlocks has succeeded.
    size_t nSize = 0;
    size_t nFill = 0;
};

CmEpollReferenceClient::CmEpollReferenceClient()
    : m_nEpoll(epoll_create1(EPOLL_CLOEXEC)),
      m_llFrames(0),
      m_llSamples(0),
      m_nStreamsWithAudio(0),
      m_nLoggedIn(0),
      m_bLiveSent(false),
      m_nSpreadMs(0)
{
}

CmEpollReferenceClient::~CmEpollReferenceClient()
{
    for (CmStream* pStream : m_streams)
    {
        if (pStream->nFd >= 0)
            close(pStream->nFd);
        delete pStream;
    }
    if (m_nEpoll >= 0)
        close(m_nEpoll);
}

bool CmEpollReferenceClient::Open(uint16_t nPort, const std::string& sUser, const std::string& sPassword,
                                  const std::vector<std::string>& sourceGuids, int nSpreadMs, std::string& sError)
{
    m_nSpreadMs = nSpreadMs;
    if (m_nEpoll < 0)
    {
        sError = "no epoll set";
        return false;
    }
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof(peer));
    peer.sin_family = AF_INET;
    peer.sin_port = htons(nPort);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const std::string& sGuid : sourceGuids)
    {
        CmStream* pStream = new CmStream;
        // Stored before anything can fail, so the destructor closes and frees a half-opened stream
        // too.
        m_streams.push_back(pStream);
        pStream->nSize = 1 << 16;
        pStream->buffer.reset(new char[pStream->nSize]);
        pStream->nFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (pStream->nFd < 0 || connect(pStream->nFd, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0)
        {
            sError = "connect failed";
            return false;
        }
        const std::string sLogin =
            MethodCall("connect", 0,
                       "<username>" + sUser + "</username><password>" + sPassword + "</password><cameraid>" + sGuid +
                           "</cameraid><alwaysstdjpeg>no</alwaysstdjpeg><connectparam/>");
        if (!SendAll(pStream->nFd, sLogin))
        {
            sError = "login not sent";
            return false;
        }
        // Switched only now, so that connect and the login send can block until done. Receive
        // needs the non-blocking mode, as it reads until EAGAIN.
        fcntl(pStream->nFd, F_SETFL, fcntl(pStream->nFd, F_GETFL, 0) | O_NONBLOCK);
        epoll_event event;
        event.events = EPOLLIN;
        // The stream is allocated on its own, so this pointer stays good while m_streams grows.
        event.data.ptr = pStream;
        if (epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, pStream->nFd, &event) != 0)
        {
            sError = "epoll_ctl failed";
            return false;
        }
    }
    return true;
}

bool CmEpollReferenceClient::Run(int nStopFd, int nReadyFd, int nGatherMs, std::string& sError)
{
    epoll_event stopEvent;
    stopEvent.events = EPOLLIN;
    // A null pointer marks the stop descriptor, since every stream registers a non-null one.
    stopEvent.data.ptr = nullptr;
    if (epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, nStopFd, &stopEvent) != 0)
    {
        sError = "epoll_ctl failed";
        return false;
    }
    // As many events as there are streams (and the stop): one wait takes
    // every socket that is ready.
    std::vector<epoll_event> events(m_streams.size() + 1);
    for (;;)
    {
        const int nReady = epoll_wait(m_nEpoll, events.data(), static_cast<int>(events.size()), -1);
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady < 0)
        {
            sError = "epoll_wait failed";
            return false;
        }
        const std::chrono::steady_clock::time_point woken = std::chrono::steady_clock::now();
        for (int i = 0; i < nReady; ++i)
        {
            if (events[i].data.ptr == nullptr)
                return true;
            if (!Receive(*static_cast<CmStream*>(events[i].data.ptr)))
            {
                sError = "a stream ended";
                return false;
            }
        }
        // Checked after the whole batch, and only until the requests have gone out once. Sending
        // sleeps through the spread on this thread, so audio from the first streams waits in their
        // sockets meanwhile.
        if (!m_bLiveSent && m_nLoggedIn == m_streams.size() && !SendLiveRequests())
        {
            sError = "a live request was not sent";
            return false;
        }
        if (nReadyFd >= 0 && m_nStreamsWithAudio == m_streams.size())
        {
            const char c = 1;
            if (write(nReadyFd, &c, 1) != 1)
                return false;
            // Prevents a second byte on later rounds.
            nReadyFd = -1;
        }
        // Counted from the wake, not from the end of the work: with 20 ms and 3 ms of decoding the
        // pause is 17 ms. A stop is noticed only after the pause.
        if (nGatherMs > 0)
            std::this_thread::sleep_until(woken + std::chrono::milliseconds(nGatherMs));
    }
}

bool CmEpollReferenceClient::Receive(CmStream& stream)
{
    for (;;)
    {
        // Example: with 65536 bytes and 49153 filled, 16383 are free, so the buffer doubles to
        // 131072. Only the filled part is copied.
        if (stream.nSize - stream.nFill < READ_CHUNK)
        {
            std::unique_ptr<char[]> grown(new char[2 * stream.nSize]);
            std::memcpy(grown.get(), stream.buffer.get(), stream.nFill);
            stream.buffer = std::move(grown);
            stream.nSize *= 2;
        }
        const ssize_t n = recv(stream.nFd, stream.buffer.get() + stream.nFill, stream.nSize - stream.nFill, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0)
            return false;
        stream.nFill += static_cast<size_t>(n);
        if (!TakeBlocks(stream))
            return false;
        // recv was offered at least READ_CHUNK bytes, so a shorter read emptied the socket and
        // saves a further call just to see EAGAIN. The epoll registration is level-triggered, so
        // bytes arriving in between are still reported.
        if (static_cast<size_t>(n) < READ_CHUNK)
            return true;  // drained: the next byte wakes epoll again
    }
}

// Returns false for a media header without a length or with one out of range, which ends Run. An
// incomplete block is no error and stays buffered.
bool CmEpollReferenceClient::TakeBlocks(CmStream& stream)
{
    const char* pBegin = stream.buffer.get();
    const char* p = pBegin;
    const char* pEnd = pBegin + stream.nFill;
    for (;;)
    {
        const char* pTerminator = Find(p, pEnd, TERMINATOR, TERMINATOR_LENGTH);
        if (pTerminator == nullptr)
            break;
        const char* pAfterHeader = pTerminator + TERMINATOR_LENGTH;
        // The search stops at the header's end, so payload bytes cannot pass for the marker.
        const char* pMarker = Find(p, pTerminator, MEDIA_MARKER, sizeof(MEDIA_MARKER) - 1);
        if (pMarker == nullptr)
        {
            // A method response (the login's answer) or a live package.
            if (!stream.bLoggedIn)
            {
                // Only the first non-media block counts, so m_nLoggedIn rises once per stream and
                // can be compared with the stream count.
                stream.bLoggedIn = true;
                ++m_nLoggedIn;
            }
            p = pAfterHeader;
            continue;
        }
        const char* pLength = Find(pMarker, pTerminator, LENGTH_FIELD, sizeof(LENGTH_FIELD) - 1);
        if (pLength == nullptr)
            return false;
        const long nLength = std::strtol(pLength + sizeof(LENGTH_FIELD) - 1, nullptr, 10);
        if (nLength < 0 || nLength > (1 << 24))
            return false;
        // A terminator follows the payload as well: a length of 362 needs 366 bytes after the
        // header. On a shortfall p stays at the header, which is parsed again after the next read.
        if (pEnd - pAfterHeader < nLength + static_cast<long>(TERMINATOR_LENGTH))
            break;  // the payload is not all here yet
        Decode(reinterpret_cast<const unsigned char*>(pAfterHeader), static_cast<size_t>(nLength));
        if (!stream.bHasAudio)
        {
            stream.bHasAudio = true;
            ++m_nStreamsWithAudio;
        }
        p = pAfterHeader + nLength + TERMINATOR_LENGTH;
    }
    const size_t nLeft = static_cast<size_t>(pEnd - p);
    // Moves the unfinished block to the front, where the next read appends to it; the ranges can
    // overlap, hence memmove.
    if (p != pBegin && nLeft > 0)
        std::memmove(stream.buffer.get(), p, nLeft);
    stream.nFill = nLeft;
    return true;
}

bool CmEpollReferenceClient::SendLiveRequests()
{
    m_bLiveSent = true;
    const std::string sLive = MethodCall("live", 1, "<compressionrate>100</compressionrate>");
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < m_streams.size(); ++i)
    {
        SleepUntilSpreadSlot(start, m_nSpreadMs, i, m_streams.size());
        if (!SendAll(m_streams[i]->nFd, sLive))
            return false;
    }
    return true;
}

void CmEpollReferenceClient::Decode(const unsigned char* pPayload, size_t nSize)
{
    if (nSize <= AUDIO_HEADER_SIZE)
        return;
    // One code byte gives one sample: a payload of 362 bytes holds 362 - 42 = 320.
    const size_t nSamples = nSize - AUDIO_HEADER_SIZE;
    // Grows only, so allocation stops once the largest frame has been seen; entries past nSamples
    // are left from earlier frames.
    if (m_pcm.size() < nSamples)
        m_pcm.resize(nSamples);
    const int16_t* pTable = MuLaw().values;
    const unsigned char* pCodes = pPayload + AUDIO_HEADER_SIZE;
    for (size_t i = 0; i < nSamples; ++i)
        m_pcm[i] = pTable[pCodes[i]];
    ++m_llFrames;
    m_llSamples += static_cast<int64_t>(nSamples);
}

}  // namespace NmBench
