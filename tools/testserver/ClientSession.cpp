/*
 * Runs the connection loop of a test image server: request text is cut into blocks, turned into
 * answers and media frames, and written out on a schedule. Bytes pass from m_sInput through
 * HandleInput, by way of m_requests when the link has a delay, to HandleRequest; answers and
 * frames end in m_output, which FlushOutput empties from the front. Serve drives this step by step
 * on one thread, so the queues need no lock; other threads stop or close the session through
 * atomic flags. Calls into the media source are made under the lock the server hands out with it.
 * A login must succeed before other methods are answered, because it sets that source.
 */
#include "tools/testserver/ClientSession.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "tools/testserver/PacketFaults.h"

namespace NmTestServer
{

namespace
{

// The longest the session sleeps before it looks at its flags again.
const int STEP_MS = 20;
// A live schedule that has fallen this far behind (after a stall, or on a
// machine that is very busy) starts again at the current frame.
const std::chrono::milliseconds LIVE_CATCH_UP_LIMIT(1000);
// The pause after each piece of a write delivered one byte at a time, so
// that the client's reads really meet the bytes one by one.
const std::chrono::milliseconds ONE_BYTE_GAP(1);
// How long an orderly close waits for the client to close its side.
const std::chrono::milliseconds CLOSE_WAIT(5000);
// Unterminated request text beyond this is dropped.
const size_t MAX_INPUT_BYTES = 1 << 20;

// Milliseconds since 1970, the scale of frame times. Due times use the steady clock instead, so a
// change of the system time does not disturb the pacing.
int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The random generator is seeded with the configured seed plus the connection number, so
// connections draw different jitter and a run with the same seed and numbering draws the same
// again.
CmClientSession::CmClientSession(CmTestServer& server, ServerSocket nSocket, int nConnection)
    : m_server(server),
      m_nSocket(nSocket),
      m_nConnection(nConnection),
      m_bStop(false),
      m_bCloseRequested(false),
      m_bFinished(false),
      m_random(server.GetConfig().link.nSeed + static_cast<uint32_t>(nConnection)),
      m_bClosing(false),
      m_nFramesQueued(0),
      m_nFramesSent(0),
      m_nGotos(0),
      m_bLoginHeld(false),
      m_pSource(nullptr),
      m_pSourceLock(nullptr),
      m_bLive(false),
      m_nLiveRequestId(0),
      m_bLiveExhausted(false),
      m_bHaveLiveFrame(false),
      m_bScheduled(false),
      m_llScheduleStartMs(0),
      m_llLastLiveMs(0),
      m_bStalledSinceLiveFrame(false)
{
}

// The thread works on this object's members, so it has to end before they are destroyed.
CmClientSession::~CmClientSession()
{
    RequestStop();
    Join();
}

void CmClientSession::Start()
{
    m_thread = std::thread(&CmClientSession::Run, this);
}

// Only sets a flag. The thread looks at it at each step of Serve, between the pieces of a write
// and while waiting in CloseGracefully.
void CmClientSession::RequestStop()
{
    m_bStop = true;
}

void CmClientSession::RequestClose()
{
    m_bCloseRequested = true;
}

// The joinable test lets this be called again, or for a session that was never started; the
// destructor relies on that.
void CmClientSession::Join()
{
    if (m_thread.joinable())
    {
        m_thread.join();
    }
}

// The thread's body. Exceptions are caught here because one that leaves a thread function would
// end the whole process.
void CmClientSession::Run()
{
    const std::string sName = "connection " + std::to_string(m_nConnection);
    m_server.Log(sName + ": accepted");
    try
    {
        Serve();
    }
    catch (const std::exception& error)
    {
        m_server.Log(sName + ": ended by an error: " + error.what());
    }
    catch (...)
    {
        m_server.Log(sName + ": ended by an error");
    }
    NmServerSocket::CloseSocket(m_nSocket);
    m_server.NoteConnectionClosed();
    m_server.Log(sName + ": closed after " + std::to_string(m_nFramesSent) + " frames");
    // Set last, after the final use of the socket and the server, so whoever sees IsFinished
    // return true can join with hardly any wait.
    m_bFinished = true;
}

// One step takes up held and due work, produces live frames, sends what is due, then sleeps in the
// wait for input. Producing comes before sending so that a frame that is due can leave in the same
// step.
void CmClientSession::Serve()
{
    const Clock::time_point accepted = Clock::now();
    char buffer[8192];
    while (!m_bStop)
    {
        // One copy of the faults serves the whole step up to the wait, so its decisions agree with
        // each other even if the faults are changed meanwhile.
        const CmFaultInjection faults = m_server.GetFaults();
        const Clock::time_point now = Clock::now();
        const bool bCloseTime =
            faults.llCloseAfterMs > 0 && now - accepted >= std::chrono::milliseconds(faults.llCloseAfterMs);
        if (m_bCloseRequested || bCloseTime)
        {
            CloseGracefully();
            return;
        }
        // Goes straight to HandleConnect, not through HandleRequest, so a login whose delay is
        // over cannot be held a second time.
        if (m_bLoginHeld && m_loginDue <= now)
        {
            m_bLoginHeld = false;
            HandleConnect(m_heldLogin, faults);
            m_heldLogin = CmRequest();
        }
        HandleDueRequests(faults, now);
        ReleaseHeldGoto(now, false);
        if (IsStalled(faults))
        {
            // During a stall requests are still read and their answers queued, but no live frame
            // is fetched and nothing is sent. The mark makes ProduceLive ask for the present time
            // afterwards.
            m_bStalledSinceLiveFrame = m_bLive;
        }
        else
        {
            ProduceLive(faults, now);
            if (!FlushOutput(faults))
            {
                return;
            }
            // FlushOutput sets this when the frame limit is reached; it returns true then, so that
            // the session ends with an orderly close and not abruptly.
            if (m_bClosing)
            {
                CloseGracefully();
                return;
            }
        }
        // This wait is also the loop's pause: it ends early when input arrives, and at the latest
        // when the next thing is due or STEP_MS has passed.
        const WaitResult result = NmServerSocket::WaitReadable(m_nSocket, ComputeWaitMs(Clock::now()));
        if (result == SOCKET_WAIT_FAILED)
        {
            return;
        }
        if (result == SOCKET_READY)
        {
            const int nReceived = NmServerSocket::Receive(m_nSocket, buffer, sizeof(buffer));
            if (nReceived == 0 || nReceived == NmServerSocket::RECEIVE_FAILED)
            {
                return;  // the client has gone
            }
            if (nReceived > 0)
            {
                m_sInput.append(buffer, static_cast<size_t>(nReceived));
                // The faults as they are now: they may have changed during the wait.
                HandleInput(m_server.GetFaults());
            }
        }
    }
}

// A read may bring part of a request or several at once. Complete ones are taken off the front in
// order, and an unfinished rest stays in m_sInput for the next read.
void CmClientSession::HandleInput(const CmFaultInjection& faults)
{
    size_t nEnd;
    while ((nEnd = m_sInput.find(BLOCK_TERMINATOR)) != std::string::npos)
    {
        const std::string sText = m_sInput.substr(0, nEnd);
        // Removed before parsing, together with the four characters of the terminator, so an
        // unreadable request is skipped and the loop moves on to the next.
        m_sInput.erase(0, nEnd + 4);
        CmRequest request;
        if (!ParseRequest(sText, request))
        {
            m_server.Log("connection " + std::to_string(m_nConnection) + ": unreadable request dropped");
            continue;
        }
        CmRequestRecord record;
        record.nConnection = m_nConnection;
        record.sMethod = request.sMethod;
        record.nRequestId = request.nRequestId;
        record.sUser = request.sUser;
        record.sCameraId = request.sCameraId;
        record.llTimeMs = request.llTimeMs;
        m_server.RecordRequest(record);
        const CmLinkShaping& link = m_server.GetConfig().link;
        // Handled at once only if the link adds no delay and nothing is waiting; otherwise the
        // request could overtake an earlier one.
        if (link.llRequestDelayMs <= 0 && link.llRequestJitterMs <= 0 && m_requests.empty())
        {
            HandleRequest(request, faults);
            continue;
        }
        m_requests.push_back({request, DrawDue(link.llRequestDelayMs, link.llRequestJitterMs, m_lastRequestDue)});
    }
    // Only text without a terminator is left here, so clearing it loses no complete request. It
    // bounds the memory a client can make the session use.
    if (m_sInput.size() > MAX_INPUT_BYTES)
    {
        m_sInput.clear();
    }
}

// Adds a random 0 to llJitterMs, both ends included, to the delay, and never returns a time before
// last. With delay 100 and jitter 50, a block queued at 0 may be due at 140; one queued at 10 that
// draws no jitter would be due at 110 and is moved to 140. A negative delay counts as 0.
CmClientSession::Clock::time_point CmClientSession::DrawDue(int64_t llDelayMs, int64_t llJitterMs,
                                                            Clock::time_point& last)
{
    int64_t llMs = std::max<int64_t>(llDelayMs, 0);
    if (llJitterMs > 0)
        llMs += std::uniform_int_distribution<int64_t>(0, llJitterMs)(m_random);
    const Clock::time_point due = std::max(Clock::now() + std::chrono::milliseconds(llMs), last);
    last = due;
    return due;
}

// Due times never decrease along the queue, so looking at the front is enough.
void CmClientSession::HandleDueRequests(const CmFaultInjection& faults, Clock::time_point now)
{
    while (!m_requests.empty() && m_requests.front().due <= now)
    {
        // Copied, because pop_front destroys the element before the request is handled.
        const CmRequest request = m_requests.front().request;
        m_requests.pop_front();
        HandleRequest(request, faults);
    }
}

// Puts the held goto answer into the output queue, either once it has waited GOTO_PARTNER_WAIT_MS
// for a partner or, with bAlways, at once.
void CmClientSession::ReleaseHeldGoto(Clock::time_point now, bool bAlways)
{
    if (m_heldGoto.empty())
        return;
    if (!bAlways && now - m_heldSince < std::chrono::milliseconds(GOTO_PARTNER_WAIT_MS))
        return;
    CmOutput held = m_heldGoto.front();
    m_heldGoto.pop_front();
    // FlushOutput looks only at the front, so due times must not decrease along the queue. An
    // answer held with due time 100 behind one due at 130 becomes due at 130.
    if (!m_output.empty())
        held.due = std::max(held.due, m_output.back().due);
    m_output.push_back(held);
}

// A login is accepted at any time, even on a session already logged in. Other methods need a
// source, and one that is not known is logged but gets no answer.
void CmClientSession::HandleRequest(const CmRequest& request, const CmFaultInjection& faults)
{
    const std::string sName = "connection " + std::to_string(m_nConnection);
    if (request.sMethod == "connect")
    {
        // A login sent again while one is held replaces it.
        m_bLoginHeld = false;
        if (!HoldLogin(request, faults))
            HandleConnect(request, faults);
        return;
    }
    if (m_pSource == nullptr)
    {
        m_server.Log(sName + ": \"" + request.sMethod + "\" before a login ignored");
        return;
    }
    m_server.Log(sName + ": \"" + request.sMethod + "\" request " + std::to_string(request.nRequestId));
    if (request.sMethod == "live")
    {
        QueueBlock(BuildPlainResponse("live", request.nRequestId), faults);
        StartLive(request.nRequestId);
    }
    else if (request.sMethod == "stop")
    {
        // Blocks already in m_output still go out, ahead of this answer. A live frame fetched but
        // not yet queued is kept for the next StartLive.
        m_bLive = false;
        QueueBlock(BuildPlainResponse("stop", request.nRequestId), faults);
    }
    else if (request.sMethod == "goto")
    {
        HandleGoto(request, faults);
    }
}

// The earlier login is dropped first, so a refused one leaves the session without a source and not
// on its old camera. A refusal keeps the connection open, and the client may try again.
void CmClientSession::HandleConnect(const CmRequest& request, const CmFaultInjection& faults)
{
    const CmTestServerConfig& config = m_server.GetConfig();
    m_pSource = nullptr;
    m_pSourceLock = nullptr;
    m_bLive = false;
    std::string sRefusal;
    ImMediaSource* pSource = nullptr;
    std::mutex* pLock = nullptr;
    if (faults.bRefuseLogin)
    {
        sRefusal = "Login refused";
    }
    else if (request.sUser != config.sUser || request.sPassword != config.sPassword)
    {
        sRefusal = "Invalid user name or password";
    }
    else if ((pSource = m_server.FindSource(request.sCameraId, pLock)) == nullptr)
    {
        // The camera is looked up only after the user name and password have matched, so a wrong
        // password is reported even when the camera is unknown too.
        sRefusal = "Unknown camera";
    }
    const std::string sWho = "connection " + std::to_string(m_nConnection) + ": login of user \"" + request.sUser +
                             "\" for camera \"" + request.sCameraId + "\" ";
    if (!sRefusal.empty())
    {
        m_server.Log(sWho + "refused: " + sRefusal);
        QueueBlock(BuildConnectRefused(request.nRequestId, sRefusal), faults);
        return;
    }
    m_pSource = pSource;
    m_pSourceLock = pLock;
    std::string sCameraXml;
    {
        std::lock_guard<std::mutex> guard(*m_pSourceLock);
        m_sGuid = m_pSource->GetGuid();
        sCameraXml = BuildCameraXml(*m_pSource);
    }
    m_server.Log(sWho + "accepted");
    QueueBlock(BuildConnectAccepted(request.nRequestId, sCameraXml, config.sServerVersion), faults);
}

// A positive llSilentLoginMs delays the login, a negative one leaves it unanswered for good, and 0
// turns the fault off: 3000 means handled three seconds later. The server is asked through
// TakeSilentLogin only when the fault is on.
bool CmClientSession::HoldLogin(const CmRequest& request, const CmFaultInjection& faults)
{
    if (faults.llSilentLoginMs == 0 || !m_server.TakeSilentLogin(faults))
        return false;
    const std::string sName = "connection " + std::to_string(m_nConnection);
    // Without a source, requests that come while the login is held are ignored like those before a
    // first login.
    m_pSource = nullptr;
    m_bLive = false;
    if (faults.llSilentLoginMs < 0)
    {
        m_bLoginHeld = false;
        m_server.Log(sName + ": login left unanswered");
        return true;
    }
    m_bLoginHeld = true;
    m_heldLogin = request;
    m_loginDue = Clock::now() + std::chrono::milliseconds(faults.llSilentLoginMs);
    m_server.Log(sName + ": login held for " + std::to_string(faults.llSilentLoginMs) + " ms");
    return true;
}

// Answers with the frame found for the requested time, or with a plain response when there is
// none. The request count includes ignored requests, so faults of every n-th keep their rhythm.
void CmClientSession::HandleGoto(const CmRequest& request, const CmFaultInjection& faults)
{
    const int nGoto = ++m_nGotos;
    const std::string sName = "connection " + std::to_string(m_nConnection);
    if (IsEvery(faults.nIgnoreGotoEvery, nGoto))
    {
        m_server.Log(sName + ": \"goto\" request " + std::to_string(request.nRequestId) + " ignored");
        return;
    }
    if (IsEvery(faults.nWrongRequestIdEvery, nGoto))
    {
        CmMediaFrame stray;
        bool bStray;
        {
            std::lock_guard<std::mutex> guard(*m_pSourceLock);
            bStray = m_pSource->FindRecordedFrame(request.llTimeMs + CmFaultInjection::WRONG_ANSWER_SHIFT_MS, stray);
        }
        if (bStray)
        {
            m_server.Log(sName + ": a frame that answers nothing before the answer to request " +
                         std::to_string(request.nRequestId));
            // Queued before the real answer and under a shifted request id, so the client has to
            // tell the two apart by the id.
            QueueFrame(request.nRequestId + CmFaultInjection::WRONG_REQUEST_ID_OFFSET, stray, faults);
        }
    }
    CmMediaFrame frame;
    bool bFound;
    {
        std::lock_guard<std::mutex> guard(*m_pSourceLock);
        bFound = m_pSource->FindRecordedFrame(request.llTimeMs, frame);
    }
    if (bFound)
    {
        QueueFrame(request.nRequestId, frame, faults);
    }
    else
    {
        QueueBlock(BuildPlainResponse("goto", request.nRequestId), faults);
    }
    if (!m_server.GetConfig().link.bGotosOutOfOrder)
        return;
    // Pairs of answers, the later first.
    CmOutput answer = m_output.back();
    // The answer is the block queued last, so it can be taken back off the end. For requests A and
    // B, A is held here; when B comes, B is queued first and A is released behind it.
    m_output.pop_back();
    if (m_heldGoto.empty())
    {
        m_heldGoto.push_back(answer);
        m_heldSince = Clock::now();
        return;
    }
    m_output.push_back(answer);
    ReleaseHeldGoto(Clock::now(), true);
}

// Starts or restarts the stream under a new request id. Setting the package time to now makes
// ProduceLive send a live package at once.
void CmClientSession::StartLive(int nRequestId)
{
    m_bLive = true;
    m_nLiveRequestId = nRequestId;
    m_bLiveExhausted = false;
    m_bScheduled = false;
    m_nextLivePackage = Clock::now();
    if (m_bHaveLiveFrame)
    {
        // A frame fetched for an earlier live stream goes out first, now.
        m_bScheduled = true;
        // The source has already moved past this frame, so dropping it would leave a gap. The
        // schedule is anchored to it, and later frames follow at their distance from its time.
        m_scheduleStart = Clock::now();
        m_llScheduleStartMs = m_liveFrame.llTimeMs;
        m_liveFrameDue = m_scheduleStart;
    }
}

// Queues each live frame that is due at now, fetching one frame ahead at most. The loop ends at
// the first frame that lies in the future or when the source has no more.
void CmClientSession::ProduceLive(const CmFaultInjection& faults, Clock::time_point now)
{
    if (!m_bLive)
    {
        return;
    }
    if (now >= m_nextLivePackage)
    {
        QueueBlock(BuildLivePackage(m_sGuid, WallClockMs()), faults);
        // Counted from now and not from the previous due time, so packages missed during a stall
        // are not sent in a burst afterwards.
        m_nextLivePackage = now + std::chrono::milliseconds(m_server.GetConfig().llLivePackageIntervalMs);
    }
    while (true)
    {
        if (!m_bHaveLiveFrame)
        {
            if (m_bLiveExhausted)
            {
                return;
            }
            // While the stream runs the source is asked at the time the
            // stream has reached: a send that held this session up (a huge
            // frame to a slow reader) makes the frames after it late, and
            // does not start a new stream that passes over what was due
            // meanwhile. After a stall, live goes on from now.
            const int64_t llNowMs =
                m_bScheduled && !m_bStalledSinceLiveFrame ? m_llLastLiveMs + m_liveFrame.llDurationMs : WallClockMs();
            m_bStalledSinceLiveFrame = false;
            bool bFound;
            {
                std::lock_guard<std::mutex> guard(*m_pSourceLock);
                bFound = m_pSource->NextLiveFrame(llNowMs, m_liveFrame);
            }
            if (!bFound)
            {
                // The source is not asked again until the next "live" request; live packages go on
                // meanwhile.
                m_bLiveExhausted = true;
                return;
            }
            m_bHaveLiveFrame = true;
            // Frames are due when as much time has passed as their recording times
            // say; a source that starts its times again starts the schedule again.
            if (!m_bScheduled || m_liveFrame.llTimeMs < m_llLastLiveMs)
            {
                m_bScheduled = true;
                m_scheduleStart = now;
                m_llScheduleStartMs = m_liveFrame.llTimeMs;
            }
            // With the schedule started at a frame of time 1000, a frame of time 1040 is due 40 ms
            // after that start, however long fetching and sending took.
            m_liveFrameDue = m_scheduleStart + std::chrono::milliseconds(m_liveFrame.llTimeMs - m_llScheduleStartMs);
            if (m_liveFrameDue + LIVE_CATCH_UP_LIMIT < now)
            {
                // A frame 900 ms late is sent at once and those behind it follow without pause
                // until the stream has caught up; one 1200 ms late moves the schedule to now, so
                // the stream stays late but keeps its pace.
                m_scheduleStart = now;
                m_llScheduleStartMs = m_liveFrame.llTimeMs;
                m_liveFrameDue = now;
            }
        }
        if (now < m_liveFrameDue)
        {
            return;
        }
        QueueFrame(m_nLiveRequestId, m_liveFrame, faults);
        m_llLastLiveMs = m_liveFrame.llTimeMs;
        // Only the flag is cleared. The frame's duration is still needed to ask for the next one:
        // after a frame at 5000 lasting 40 ms, the source is asked for 5040.
        m_bHaveLiveFrame = false;
    }
}

// All output enters the queue here, which gives each block its due time. Garbage becomes part of
// the block's own bytes, so nothing can come between the two.
void CmClientSession::QueueBlock(std::string sBlock, const CmFaultInjection& faults)
{
    CmOutput output;
    // Moved, not copied: a block can be as long as the longest frame.
    output.sBytes = std::move(sBlock);
    if (faults.bGarbageBetweenBlocks)
    {
        output.sBytes.insert(0, GARBAGE_BETWEEN_BLOCKS);
    }
    output.bFrame = false;
    const CmLinkShaping& link = m_server.GetConfig().link;
    output.due = DrawDue(link.llAnswerDelayMs, link.llAnswerJitterMs, m_lastOutputDue);
    m_output.push_back(std::move(output));
}

// Applies the frame faults to a copy, so the caller's frame stays as it was, and builds the block
// from whichever of the two pFrame points to.
void CmClientSession::QueueFrame(int nRequestId, const CmMediaFrame& frame, const CmFaultInjection& faults)
{
    // Counts a frame once however often it is repeated, whereas m_nFramesSent counts each copy
    // sent.
    const int nNumber = ++m_nFramesQueued;
    CmFrameDamage damage;
    damage.bDamageTrailer = faults.nDamagedTrailerFrame == nNumber;
    if (faults.nHugeLengthFrame == nNumber)
    {
        damage.llAnnouncedLength = faults.llHugeContentLength;
    }
    const std::string sName = "connection " + std::to_string(m_nConnection) + ": frame " + std::to_string(nNumber);
    CmMediaFrame spoilt;
    const CmMediaFrame* pFrame = &frame;
    if (IsEvery(faults.nHugePayloadEvery, nNumber))
    {
        spoilt = frame;
        if (MakeHugePacket(frame.payload, faults.llHugePayloadBytes, spoilt.payload))
        {
            pFrame = &spoilt;
            m_server.Log(sName + " made " + std::to_string(spoilt.payload.size()) + " bytes long");
        }
    }
    if (IsEvery(faults.nLyingFormatEvery, nNumber))
    {
        // Both faults can hit the same frame: the enlarged packet is then kept and given the false
        // channel count too. Otherwise the copy is made afresh.
        if (pFrame != &spoilt)
            spoilt = frame;
        if (SetPacketChannels(spoilt.payload, faults.nLyingChannels))
        {
            pFrame = &spoilt;
            m_server.Log(sName + " claims " + std::to_string(faults.nLyingChannels) + " channels");
        }
    }
    // With every 10th frame and a count of 3, frames 10 and 20 go out three times each. A count
    // below 1 still sends the frame once.
    const int nCopies = IsEvery(faults.nRepeatEvery, nNumber) ? std::max(faults.nRepeatCount, 1) : 1;
    std::string sBlock = BuildMediaFrame(nRequestId, *pFrame, damage);
    for (int i = 0; i < nCopies; ++i)
    {
        // The last copy takes over the string itself, which spares one copy of a block that may be
        // very large.
        QueueBlock(i + 1 < nCopies ? sBlock : std::move(sBlock), faults);
        // QueueBlock marks its block as no frame; the one it has just added is at the back.
        m_output.back().bFrame = true;
    }
    if (nCopies > 1)
        m_server.Log(sName + " sent " + std::to_string(nCopies) + " times");
}

// An interval of 3 hits counts 3, 6 and 9; 0 or less turns the fault off, which also avoids a
// division by zero.
bool CmClientSession::IsEvery(int nEvery, int nCount)
{
    return nEvery > 0 && nCount % nEvery == 0;
}

// The stall comes from the server as a whole or from this session's count of sent frames. The
// latter lasts until the faults change, since no frame is sent meanwhile.
bool CmClientSession::IsStalled(const CmFaultInjection& faults) const
{
    return m_server.IsStalled() || (faults.nStallAfterFrames > 0 && m_nFramesSent >= faults.nStallAfterFrames);
}

// The stall and the clock are checked anew for each block, so a stall that begins during a long
// flush takes effect before the next block.
bool CmClientSession::FlushOutput(const CmFaultInjection& faults)
{
    while (!m_output.empty() && !IsStalled(faults) && m_output.front().due <= Clock::now())
    {
        if (!SendAll(m_output.front().sBytes, faults.bOneBytePieces))
        {
            return false;
        }
        const bool bFrame = m_output.front().bFrame;
        m_output.pop_front();
        if (bFrame)
        {
            ++m_nFramesSent;
            if (faults.nCloseAfterFrames > 0 && m_nFramesSent >= faults.nCloseAfterFrames)
            {
                // What is still queued is thrown away, so the client gets exactly the set number
                // of frames before the close.
                m_output.clear();
                m_bClosing = true;
                return true;
            }
        }
    }
    return true;
}

// Returns true only when the whole block has been handed to the socket. On false part of it may
// have gone, so the caller has to give up the connection.
bool CmClientSession::SendAll(const std::string& sBytes, bool bOneBytePieces)
{
    size_t nSent = 0;
    while (nSent < sBytes.size())
    {
        if (m_bStop)
        {
            return false;
        }
        const size_t nLeft = sBytes.size() - nSent;
        // The limit keeps the size within an int and brings the loop back to the stop flag. One
        // byte at a time, with its pause, makes a block of 1000 bytes take at least a second.
        const int nPiece = bOneBytePieces ? 1 : static_cast<int>(std::min<size_t>(nLeft, 65536));
        const int nResult = NmServerSocket::Send(m_nSocket, sBytes.data() + nSent, nPiece);
        if (nResult < 0)
        {
            return false;
        }
        // The socket takes nothing at the moment. The wait is short so that a client that does not
        // read cannot delay a stop for long.
        if (nResult == 0)
        {
            if (NmServerSocket::WaitWritable(m_nSocket, STEP_MS) == SOCKET_WAIT_FAILED)
            {
                return false;
            }
            continue;
        }
        nSent += static_cast<size_t>(nResult);
        if (bOneBytePieces)
        {
            std::this_thread::sleep_for(ONE_BYTE_GAP);
        }
    }
    return true;
}

void CmClientSession::CloseGracefully()
{
    // End the stream after everything sent so far, then wait for the client to
    // close its side: closing with its requests still unread would reset the
    // connection and could destroy data that is still on its way to it.
    NmServerSocket::ShutdownSend(m_nSocket);
    const Clock::time_point limit = Clock::now() + CLOSE_WAIT;
    char buffer[4096];
    while (!m_bStop && Clock::now() < limit)
    {
        const WaitResult result = NmServerSocket::WaitReadable(m_nSocket, STEP_MS);
        if (result == SOCKET_WAIT_FAILED)
        {
            return;
        }
        if (result == SOCKET_READY)
        {
            // The bytes are read only to empty the socket; requests that arrive now are not
            // answered.
            const int nReceived = NmServerSocket::Receive(m_nSocket, buffer, sizeof(buffer));
            if (nReceived == 0 || nReceived == NmServerSocket::RECEIVE_FAILED)
            {
                return;
            }
        }
    }
}

// The time to the earliest thing that is due, at most STEP_MS, because flags set by other threads
// do not wake the wait.
int CmClientSession::ComputeWaitMs(Clock::time_point now) const
{
    Clock::duration wait = std::chrono::milliseconds(STEP_MS);
    if (m_bLoginHeld)
    {
        wait = std::min(wait, m_loginDue - now);
    }
    if (m_bLive && !IsStalled(m_server.GetFaults()))
    {
        if (m_bHaveLiveFrame)
        {
            wait = std::min(wait, m_liveFrameDue - now);
        }
        wait = std::min(wait, m_nextLivePackage - now);
    }
    if (!m_requests.empty())
    {
        wait = std::min(wait, m_requests.front().due - now);
    }
    // Blocks held back by a stall do not count. Their due times soon pass, and the wait would then
    // be 0 at each step, keeping the thread busy for nothing.
    if (!m_output.empty() && !IsStalled(m_server.GetFaults()))
    {
        wait = std::min(wait, m_output.front().due - now);
    }
    if (!m_heldGoto.empty())
    {
        wait = std::min(wait, m_heldSince + std::chrono::milliseconds(GOTO_PARTNER_WAIT_MS) - now);
    }
    // Something is already due, so the socket is only looked at without waiting. Otherwise the
    // wait is rounded up: 3.2 ms becomes 4, while exactly 3 ms stays 3.
    if (wait <= Clock::duration::zero())
    {
        return 0;
    }
    // Round up, so that the next step does not come a little too early and spin.
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(wait + std::chrono::microseconds(999)).count());
}

}  // namespace NmTestServer
