// The read thread's framing of the byte stream from the server. The same
// stream goes to a read thread twice over a loopback connection: once handed
// over whole, so that each read takes what the buffer has room for, and once
// in small pieces, each piece read before the next is sent. The two must give
// the same records, in the same order, as a model of the framing over the
// whole stream, and every record must be made of the stream's own bytes.
//
// Input: one byte choosing the piece sizes, then the stream.
//
// The seam is the read thread's public surface: it reads from the product's
// socket connection and reports to its owner; only the peer is ours.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "foundation/Socket.h"
#include "imageserver/CameraReadThread.h"
#include "imageserver/CameraThreadOwner.h"
#include "imageserver/CommandResponseParser.h"
#include "imageserver/Responses.h"

namespace
{

const char TERMINATOR[] = "\r\n\r\n";

// One report of the read thread, with what identifies it.
struct CmRecord
{
    int nKind;  // the record's type code, or 0 for the broken connection
    int32_t nRequestId;
    int64_t llCurrentMs;
    std::string sBytes;  // live package text, or a frame's payload and trailer

    bool operator==(const CmRecord& other) const
    {
        return nKind == other.nKind && nRequestId == other.nRequestId && llCurrentMs == other.llCurrentMs &&
               sBytes == other.sBytes;
    }
};

// Only the read thread calls it while it runs; the records are read after
// it has been joined.
class CmRecordingOwner : public ImCameraThreadOwner
{
public:
    void OnConnectThreadFinished() override {}
    void OnResponse(CmResponseBase* pResponse) override
    {
        records.push_back({pResponse->nType, pResponse->nRequestId, 0, std::string()});
        delete pResponse;
    }
    void OnLiveStatus(CmLiveStatusInfoResponse* pResponse) override
    {
        records.push_back({pResponse->nType, pResponse->nRequestId, 0, pResponse->sText});
        delete pResponse;
    }
    void OnMedia(CmMediaResponse* pResponse) override
    {
        CmRecord record{pResponse->nType, pResponse->nRequestId, pResponse->nCurrentMs, std::string()};
        if (pResponse->pData != nullptr)
            record.sBytes.assign(reinterpret_cast<const char*>(pResponse->pData), pResponse->nDataSize);
        records.push_back(record);
        delete pResponse;
    }
    void OnConnectionBroken() override { records.push_back({0, 0, 0, std::string()}); }

    std::vector<CmRecord> records;
};

// A listening socket on 127.0.0.1, made once for the whole run.
class CmPeerListener
{
public:
    CmPeerListener()
    {
        nSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nAddressSize = sizeof(address);
        FUZZ_CHECK(nSocket >= 0);
        FUZZ_CHECK(bind(nSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
        FUZZ_CHECK(listen(nSocket, 4) == 0);
        FUZZ_CHECK(getsockname(nSocket, reinterpret_cast<sockaddr*>(&address), &nAddressSize) == 0);
        nPort = ntohs(address.sin_port);
    }
    ~CmPeerListener() { close(nSocket); }

    int Accept()
    {
        const int nPeer = accept4(nSocket, nullptr, nullptr, SOCK_CLOEXEC);
        FUZZ_CHECK(nPeer >= 0);
        const int nOn = 1;
        setsockopt(nPeer, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        return nPeer;
    }

    uint16_t nPort;

private:
    int nSocket;
};

void SendAll(int nPeer, const char* pData, size_t nSize)
{
    while (nSize > 0)
    {
        const ssize_t nSent = send(nPeer, pData, nSize, MSG_NOSIGNAL);
        FUZZ_CHECK(nSent > 0);
        pData += nSent;
        nSize -= static_cast<size_t>(nSent);
    }
}

// Waits until the client has read everything sent so far.
void WaitUntilRead(NmSocket::SocketDescriptor nClient)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        int nQueued = 0;
        FUZZ_CHECK(ioctl(static_cast<int>(nClient), FIONREAD, &nQueued) == 0);
        if (nQueued == 0)
            return;
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        std::this_thread::yield();
    }
}

// Waits until the client has nSize bytes waiting to be read.
void WaitUntilQueued(NmSocket::SocketDescriptor nClient, size_t nSize)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;)
    {
        int nQueued = 0;
        FUZZ_CHECK(ioctl(static_cast<int>(nClient), FIONREAD, &nQueued) == 0);
        if (static_cast<size_t>(nQueued) >= nSize)
            return;
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        std::this_thread::yield();
    }
}

// Runs one read thread over the stream, sent in pieces of the given sizes
// (none: all at once), and returns what it reported.
std::vector<CmRecord> Frame(const std::string& sStream, const std::vector<size_t>& pieces)
{
    static CmPeerListener listener;
    NmSocket::CmStreamSocketClient client;
    client.Open();
    NmSocket::CmStreamSocketConnection* pConnection = client.Connect(listener.nPort, "127.0.0.1");
    const int nPeer = listener.Accept();

    CmRecordingOwner owner;
    {
        CmCameraReadThread thread(pConnection, &owner);
        if (pieces.empty())
        {
            // Everything is queued before the thread reads at all.
            SendAll(nPeer, sStream.data(), sStream.size());
            WaitUntilQueued(pConnection->GetDescriptor(), sStream.size());
            thread.Run(nullptr);
        }
        else
        {
            thread.Run(nullptr);
            size_t nSent = 0;
            for (size_t i = 0; nSent < sStream.size(); ++i)
            {
                const size_t nPiece = std::min(pieces[i % pieces.size()], sStream.size() - nSent);
                SendAll(nPeer, sStream.data() + nSent, nPiece);
                nSent += nPiece;
                WaitUntilRead(pConnection->GetDescriptor());
            }
        }
        // The end of the stream ends the thread.
        close(nPeer);
        FUZZ_CHECK(thread.Join());
    }
    client.Disconnect(pConnection);
    client.Close();
    return owner.records;
}

// The framing as the protocol defines it, over the whole stream at once, for
// streams that never fill the receive buffer: each block ends at the first
// terminator left; the first marker kind found before it decides, and bytes
// in front of the marker are dropped; a media header is followed by its
// payload and trailer; a frame whose trailer is wrong, or that the stream
// ends inside, is lost, and everything after its header is scanned again.
// The blocks themselves are read by the product's parser.
std::vector<CmRecord> ModelFraming(std::string sRest)
{
    static const struct
    {
        const char* pszMarker;
        int nKind;
    } MARKERS[] = {{"ImageResponse", RESPONSE_TYPE_MEDIA},
                   {"<methodresponse>", RESPONSE_TYPE_CONNECT},
                   {"<livepackage>", RESPONSE_TYPE_LIVE_STATUS_INFO}};
    CmCommandResponseParser parser;
    std::vector<CmRecord> records;
    for (;;)
    {
        const size_t i = sRest.find(TERMINATOR);
        if (i == std::string::npos)
            break;
        int nKind = 0;
        std::string sBlock;
        for (const auto& marker : MARKERS)
        {
            const size_t j = sRest.find(marker.pszMarker);
            if (j != std::string::npos && j + std::strlen(marker.pszMarker) <= i)
            {
                nKind = marker.nKind;
                sBlock = sRest.substr(j, i + 4 - j);
                break;
            }
        }
        sRest.erase(0, i + 4);
        const int32_t nLength = static_cast<int32_t>(sBlock.size());
        if (nKind == RESPONSE_TYPE_MEDIA)
        {
            CmMediaResponse* pMedia = parser.ParseMediaHeader(sBlock.data(), nLength, 4);
            if (pMedia == nullptr)
                continue;
            const size_t nTotal = pMedia->nDataSize;
            if (nTotal <= sRest.size() && sRest.compare(nTotal - 4, 4, TERMINATOR) == 0)
            {
                records.push_back({pMedia->nType, pMedia->nRequestId, pMedia->nCurrentMs, sRest.substr(0, nTotal)});
                sRest.erase(0, nTotal);
            }
            delete pMedia;
        }
        else if (nKind == RESPONSE_TYPE_CONNECT)
        {
            if (CmResponseBase* pResponse = parser.ParseMethodResponse(sBlock.data(), nLength))
            {
                records.push_back({pResponse->nType, pResponse->nRequestId, 0, std::string()});
                delete pResponse;
            }
        }
        else if (nKind == RESPONSE_TYPE_LIVE_STATUS_INFO)
        {
            if (CmLiveStatusInfoResponse* pResponse = parser.ParseLiveStatus(sBlock.data(), nLength))
            {
                records.push_back({pResponse->nType, pResponse->nRequestId, 0, pResponse->sText});
                delete pResponse;
            }
        }
    }
    // The end of the stream breaks the connection.
    records.push_back({0, 0, 0, std::string()});
    return records;
}

bool Contains(const std::string& sStream, const std::string& sPart)
{
    return sStream.find(sPart) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1 || nSize > 8192)
        return 0;
    const std::string sStream(reinterpret_cast<const char*>(pData) + 1, nSize - 1);

    // Piece sizes from the first byte: up to 64 bytes, or up to 1 KiB in
    // steps of 8, and never more than about 256 pieces (each costs a round
    // trip through the kernel).
    std::vector<size_t> pieces;
    uint32_t nState = pData[0] * 2654435761u + 1;
    const size_t nLargest = pData[0] < 128 ? (pData[0] & 0x3f) + 1 : ((pData[0] & 0x7f) + 1) * 8;
    const size_t nSmallest = sStream.size() / 256 + 1;
    for (int i = 0; i < 61; ++i)
    {
        nState ^= nState << 13;
        nState ^= nState >> 17;
        nState ^= nState << 5;
        pieces.push_back(std::max(nSmallest, nState % nLargest + 1));
    }

    const std::vector<CmRecord> whole = Frame(sStream, {});
    const std::vector<CmRecord> small = Frame(sStream, pieces);
    FUZZ_CHECK(whole == small);
    FUZZ_CHECK(whole == ModelFraming(sStream));

    // Each stream ends with the connection broken, reported once, last.
    FUZZ_CHECK(!whole.empty() && whole.back().nKind == 0);
    for (size_t i = 0; i + 1 < whole.size(); ++i)
    {
        const CmRecord& record = whole[i];
        FUZZ_CHECK(record.nKind >= RESPONSE_TYPE_CONNECT && record.nKind <= RESPONSE_TYPE_PRESET_LIST);
        if (record.nKind == RESPONSE_TYPE_LIVE_STATUS_INFO)
        {
            // The whole block, marker through terminator.
            FUZZ_CHECK(record.sBytes.compare(0, 13, "<livepackage>") == 0);
            FUZZ_CHECK(record.sBytes.size() >= 17 &&
                       record.sBytes.compare(record.sBytes.size() - 4, 4, TERMINATOR) == 0);
            FUZZ_CHECK(Contains(sStream, record.sBytes));
        }
        if (record.nKind == RESPONSE_TYPE_MEDIA && !record.sBytes.empty())
        {
            // A frame is delivered only with its trailer, and its payload
            // is bytes of the stream, right after a header's terminator.
            FUZZ_CHECK(record.sBytes.size() >= 4 &&
                       record.sBytes.compare(record.sBytes.size() - 4, 4, TERMINATOR) == 0);
            FUZZ_CHECK(Contains(sStream, TERMINATOR + record.sBytes));
        }
    }
    return 0;
}
