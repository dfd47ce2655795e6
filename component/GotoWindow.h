// Which "goto" requests of playback are in flight, and which to send next.
//
// On a short link one goto is in flight at a time: the playback buffer asks
// for the time where its data ends, the frame comes back, and so on. On a
// long link that brings one frame per round trip, too slow to keep up with
// the clock, so the window asks ahead: gotos for successive times (where the
// data ends, then that plus one frame, and so on), as many as cover the
// measured round trip and a margin, bounded in count and in time ahead of
// the clock. Answers come in the order of the requests; when they do not
// (out of order, missing, or an answer repeated) the window shrinks to one
// for the rest of the connection. A setting turns the window off.
//
// A plain unit: no locks, no clock of its own (times are passed in, in
// milliseconds); the component holds it under its state lock.
#pragma once

#include <cstdint>
#include <deque>

namespace NmAudioPlayerComponent
{

class CmGotoWindow
{
public:
    enum
    {
        MAX_IN_FLIGHT = 16
    };
    // How far ahead of the clock gotos may reach, and the margin over the
    // round trip that they cover.
    static const int64_t MAX_AHEAD_MS = 2000;
    static const int64_t MARGIN_MS = 200;
    // A goto without an answer for a while is missing: it is asked for
    // again. With one goto in flight (a short link, the window shrunk or
    // off) the buffer leads the clock by little more than a frame, so the
    // while is a few round trips there, never under ANSWER_MIN_MS (above a
    // busy server's hiccup) nor over ANSWER_LIMIT_MS; while no round trip is
    // known, and while the window is open, it is ANSWER_LIMIT_MS.
    static const int64_t ANSWER_LIMIT_MS = 1000;
    static const int64_t ANSWER_MIN_MS = 150;
    static const int64_t ANSWER_ROUND_TRIPS = 4;
    static int64_t AnswerLimitFor(int64_t llRoundTripMs);

    // The sizing policy: how many gotos may be in flight. One while the
    // window is off or shrunk, while the round trip or the frame duration is
    // not known yet (negative), and on a short link (a round trip under half
    // a frame); otherwise enough frames to cover the round trip and the
    // margin, at most MAX_IN_FLIGHT and at most MAX_AHEAD_MS of audio.
    static int SizeFor(bool bEnabled, bool bShrunk, int64_t llRoundTripMs, int64_t llFrameMs);

    // How an answer was taken.
    enum
    {
        ANSWER_CURRENT = 0,  // answers a waiting goto of the current place
        ANSWER_STALE = 1,    // answers a goto of a place left since
        ANSWER_REPEAT = 2,   // answers a goto that was answered already
        ANSWER_UNKNOWN = 3   // answers no goto sent
    };

    CmGotoWindow();

    // The setting; a window turned off keeps one goto in flight.
    void SetEnabled(bool bEnabled);
    bool IsEnabled() const { return m_bEnabled; }

    // A new connection: request ids start again; everything is forgotten but
    // the setting.
    void Reset();
    // A first round trip measured before any goto (the login's), or -1.
    // From PROBE_MIN_ROUND_TRIP_MS on, the first gotos of a connection go
    // out as a window before any frame has told the frame duration: at
    // PROBE_FRAME_MS apart, the shortest frames there are (longer frames
    // answer several of them with the same frame, which is buffered once).
    void SeedRoundTrip(int64_t llRoundTripMs);
    static const int64_t PROBE_MIN_ROUND_TRIP_MS = 50;
    static const int64_t PROBE_FRAME_MS = 20;
    // Playback starts over at another place: the answers to every goto sent
    // so far are stale.
    void Restart();

    // The time to ask for next, given where the buffered data ends, the
    // time the player looked up (where the clock needs data) and now; false
    // when nothing is to be sent now. Call again after OnSent while it
    // returns true.
    bool NextRequest(int64_t llFromMs, int64_t llClockMs, int64_t llNowMs, int64_t& llTimeMs);
    // The goto for llTimeMs was sent with this request id.
    void OnSent(int32_t nRequestId, int64_t llTimeMs, int64_t llNowMs);
    // An answer with this request id came: a frame (its time, its duration
    // or 0 when unknown, its next time) or an answer without one
    // (llFrameMs negative). Returns ANSWER_...
    int OnAnswer(int32_t nRequestId, int64_t llNowMs, int64_t llFrameMs, int64_t llFrameDurationMs,
                 int64_t llFrameNextMs);

    // Gotos sent and not answered yet, of the current place and stale ones.
    bool HasWaiting() const { return !m_waiting.empty(); }
    int GetInFlight() const { return static_cast<int>(m_waiting.size()); }
    int GetMostInFlight() const { return m_nMostInFlight; }
    bool IsShrunk() const { return m_bShrunk; }
    int GetSize() const;
    // The round trip the window is sized from (smoothed, with its spread);
    // -1 before the first answer.
    int64_t GetRoundTripMs() const;
    int64_t GetFrameMs() const { return m_llFrameMs; }
    // The frame duration the window steps by: the frames', or the probe's.
    int64_t GetStepMs() const;

private:
    struct SmGoto
    {
        int32_t nRequestId;
        int64_t llTimeMs;
        int64_t llSentMs;
        bool bStale;
    };

    void ExpireMissing(int64_t llNowMs);
    void NoteRoundTrip(int64_t llSampleMs);
    void Shrink() { m_bShrunk = true; }
    bool WasAnswered(int32_t nRequestId) const;
    int CountCurrent() const;

    bool m_bEnabled;
    bool m_bShrunk;
    std::deque<SmGoto> m_waiting;     // in the order sent
    std::deque<SmGoto> m_late;        // missing gotos of this place, asked for again
    std::deque<int64_t> m_retry;      // times of missing gotos, to ask for again
    std::deque<int32_t> m_answered;   // the last request ids answered
    int64_t m_llLastRequestedMs;      // -1: none since the last restart
    int64_t m_llSmoothedRoundTripMs;  // -1 before the first answer
    int64_t m_llRoundTripSpreadMs;
    bool m_bSeeded;       // the round trip is the login's, no goto's yet
    int64_t m_llFrameMs;  // -1 before the first frame
    int m_nMostInFlight;
};

}  // namespace NmAudioPlayerComponent
