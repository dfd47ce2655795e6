/*
 * Builds the request texts of an XML protocol, sends them over a loopback connection and cuts the
 * answers into blocks. Received bytes pass from ReadOnce into m_sBuffer, which the waiting methods
 * fill in steps of at most 50 ms until their time is up. NextBlock searches that buffer from its
 * front and erases what it hands out, so what is left belongs to later blocks. A socket error ends
 * the connection for good, but bytes already buffered can still be cut into blocks afterwards.
 */
#include "tests/testserver/RawClient.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace NmTestServerTest
{

namespace
{

const char* const TERMINATOR = "\r\n\r\n";

// A limit already passed gives 0, so a wait is never asked for with a negative time.
int RemainingMs(Clock::time_point limit)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

std::string MethodCall(const std::string& sMethod, int nRequestId, const std::string& sParameters)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><methodcall><requestid>" + std::to_string(nRequestId) +
           "</requestid><methodname>" + sMethod + "</methodname>" + sParameters + "</methodcall>" + TERMINATOR;
}

// The values go into the markup as they are, so the caller must pass them already escaped as XML
// text.
std::string ConnectCall(const std::string& sUser, const std::string& sPassword, const std::string& sCameraId)
{
    return MethodCall("connect", 0,
                      "<username>" + sUser + "</username><password>" + sPassword + "</password><cameraid>" + sCameraId +
                          "</cameraid><alwaysstdjpeg>no</alwaysstdjpeg><connectparam/>");
}

std::string GotoCall(int nRequestId, int64_t llTimeMs)
{
    return MethodCall("goto", nRequestId,
                      "<time>" + std::to_string(llTimeMs) + "</time><compressionrate>100</compressionrate>");
}

std::string CmBlock::Field(const std::string& sName) const
{
    if (kind == MEDIA)
    {
        auto it = headers.find(sName);
        return it == headers.end() ? std::string() : it->second;
    }
    pugi::xml_document document;
    if (!document.load_buffer(sText.data(), sText.size()))
    {
        return std::string();
    }
    // Looks only at direct children of the root element. For a missing child pugixml gives a null
    // node, whose value is an empty string.
    return document.document_element().child(sName.c_str()).child_value();
}

std::string CmBlock::Markup(const std::string& sName) const
{
    pugi::xml_document document;
    if (!document.load_buffer(sText.data(), sText.size()))
    {
        return std::string();
    }
    pugi::xml_node node = document.document_element().child(sName.c_str());
    if (!node)
    {
        return std::string();
    }
    std::ostringstream out;
    // The raw format adds no indentation or line breaks, so the result can be compared with a
    // one-line literal.
    node.print(out, "", pugi::format_raw);
    return out.str();
}

int64_t CmBlock::Header(const std::string& sName) const
{
    auto it = headers.find(sName);
    // The -1 for a missing header lets NextBlock tell it from a length of 0.
    return it == headers.end() ? -1 : std::strtoll(it->second.c_str(), nullptr, 10);
}

CmRawClient::CmRawClient(uint16_t nPort)
    : m_pConnection(nullptr),
      m_bClosed(false)
{
    m_client.Open();
    m_pConnection = m_client.Connect(nPort, "127.0.0.1");
}

void CmRawClient::Send(const std::string& sText)
{
    // A failed assertion returns from this method only, and the calling test runs on. It also
    // stops the null connection left by ReadOnce from being used.
    ASSERT_FALSE(m_bClosed) << "the server has closed the connection";
    size_t nSent = 0;
    while (nSent < sText.size())
    {
        // A write may take fewer bytes than offered, so the loop goes on from the first unsent
        // one.
        const int n = m_pConnection->Write(sText.data() + nSent, static_cast<int>(sText.size() - nSent), 0);
        ASSERT_GT(n, 0);
        nSent += static_cast<size_t>(n);
    }
}

bool CmRawClient::ReadOnce(int nWaitMs)
{
    if (m_bClosed)
    {
        return false;
    }
    try
    {
        bool bRead = true;
        bool bWrite = false;
        bool bError = false;
        m_pConnection->WaitForActivity(bRead, bWrite, bError, CmTimeSpan(0, 0, 0, 0, nWaitMs));
        if (bRead)
        {
            char buffer[65536];
            const int n = m_pConnection->Read(buffer, sizeof(buffer), 0);
            m_sBuffer.append(buffer, static_cast<size_t>(n));
        }
        // A wait that ends without data returns true as well: false stands only for an ended
        // connection.
        return true;
    }
    catch (const NmSocket::CmSocketError&)
    {
        // The server has ended the connection: close this side too.
        m_bClosed = true;
        m_client.Disconnect(m_pConnection);
        m_pConnection = nullptr;
        return false;
    }
}

bool CmRawClient::WaitForBytes(size_t nCount, int nTimeoutMs)
{
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (m_sBuffer.size() < nCount)
    {
        if (Clock::now() >= limit || !ReadOnce(std::min(RemainingMs(limit), 50)))
        {
            return m_sBuffer.size() >= nCount;
        }
    }
    return true;
}

bool CmRawClient::WaitForClose(int nTimeoutMs)
{
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (!m_bClosed && Clock::now() < limit)
    {
        ReadOnce(std::min(RemainingMs(limit), 50));
    }
    return m_bClosed;
}

void CmRawClient::ReadFor(int nMilliseconds)
{
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (Clock::now() < limit && ReadOnce(std::min(RemainingMs(limit), 50)))
    {
    }
}

bool CmRawClient::NextBlock(CmBlock& block, int nTimeoutMs, size_t nMaxPayload)
{
    static const char* const MARKERS[] = {"ImageResponse", "<?xml", "<methodresponse>", "<livepackage>"};
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(nTimeoutMs);
    while (true)
    {
        // The earliest marker starts the block; what lies before it is skipped.
        size_t nStart = std::string::npos;
        for (const char* pMarker : MARKERS)
        {
            // npos is the largest size_t, so a marker that is not found never wins the minimum.
            nStart = std::min(nStart, m_sBuffer.find(pMarker));
        }
        const size_t nEnd = nStart == std::string::npos ? std::string::npos : m_sBuffer.find(TERMINATOR, nStart);
        if (nEnd != std::string::npos)
        {
            CmBlock found;
            found.sSkipped = m_sBuffer.substr(0, nStart);
            found.sText = m_sBuffer.substr(nStart, nEnd + 4 - nStart);
            size_t nConsumed = nEnd + 4;
            if (found.sText.compare(0, 13, "ImageResponse") == 0)
            {
                found.kind = CmBlock::MEDIA;
                std::istringstream lines(found.sText);
                std::string sLine;
                while (std::getline(lines, sLine))
                {
                    const size_t nColon = sLine.find(": ");
                    if (nColon != std::string::npos && !sLine.empty() && sLine.back() == '\r')
                    {
                        // getline has removed the line feed but left the carriage return, which is
                        // cut off here. "Current: 1000" with its carriage return has 14 characters
                        // and the colon at 7, so the value starts at 9 and is 14 - 7 - 3 = 4 long.
                        found.headers[sLine.substr(0, nColon)] = sLine.substr(nColon + 2, sLine.size() - nColon - 3);
                    }
                }
                const int64_t llLength = found.Header("Content-length");
                if (llLength >= 0 && static_cast<uint64_t>(llLength) <= nMaxPayload)
                {
                    // The payload is measured by its announced length, since it may contain the
                    // terminator itself. A header of 100 bytes with a length of 40 makes a frame
                    // of 144 bytes, the 4 of the trailer included.
                    const size_t nFrameEnd = nConsumed + static_cast<size_t>(llLength) + 4;
                    if (m_sBuffer.size() < nFrameEnd)
                    {
                        if (!WaitForBytes(nFrameEnd, RemainingMs(limit)))
                        {
                            // Nothing has been erased yet, so a later call finds the same header
                            // again and can still complete the frame.
                            return false;
                        }
                    }
                    found.sPayload = m_sBuffer.substr(nConsumed, static_cast<size_t>(llLength));
                    found.sTrailer = m_sBuffer.substr(nConsumed + static_cast<size_t>(llLength), 4);
                    nConsumed = nFrameEnd;
                }
            }
            else
            {
                found.kind =
                    found.sText.compare(0, 13, "<livepackage>") == 0 ? CmBlock::LIVE_PACKAGE : CmBlock::METHOD_RESPONSE;
            }
            found.arrival = Clock::now();
            m_sBuffer.erase(0, nConsumed);
            block = found;
            return true;
        }
        // Checked only after the buffer has been searched, so blocks that came before the
        // connection ended are still handed out.
        if (m_bClosed || Clock::now() >= limit)
        {
            return false;
        }
        ReadOnce(std::min(RemainingMs(limit), 50));
    }
}

}  // namespace NmTestServerTest
