// The window of gotos in flight: its sizing from the round trip and the frame
// duration, and, against a simulated link and server on a clock that the test
// advances, whether the frames the clock needs arrive in time, and how it
// shrinks to one when answers come out of order, go missing or repeat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "component/GotoWindow.h"

using NmAudioPlayerComponent::CmGotoWindow;

namespace
{

TEST(GotoWindowTest, SizeFollowsTheRoundTripAndTheFrameDuration)
{
    const struct
    {
        bool bEnabled;
        bool bShrunk;
        int64_t llRoundTripMs;
        int64_t llFrameMs;
        int nSize;
    } cases[] = {
        // A short link (under half a frame): one, as without a window.
        {true, false, 0, 20, 1},
        {true, false, 9, 20, 1},
        {true, false, 19, 40, 1},
        {true, false, 49, 100, 1},
        // Enough frames for the round trip and the margin.
        {true, false, 10, 20, 11},
        {true, false, 40, 20, 12},
        {true, false, 100, 20, 15},
        {true, false, 20, 40, 6},
        {true, false, 100, 40, 8},
        {true, false, 250, 40, 12},
        {true, false, 300, 40, 13},
        {true, false, 50, 100, 3},
        {true, false, 250, 100, 5},
        {true, false, 300, 100, 5},
        // At most 16.
        {true, false, 150, 20, 16},
        {true, false, 300, 20, 16},
        // Not known yet, turned off, shrunk.
        {true, false, -1, 40, 1},
        {true, false, 250, -1, 1},
        {false, false, 250, 40, 1},
        {true, true, 250, 40, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nSize, CmGotoWindow::SizeFor(c.bEnabled, c.bShrunk, c.llRoundTripMs, c.llFrameMs))
            << "round trip " << c.llRoundTripMs << " ms, frame " << c.llFrameMs << " ms, on " << c.bEnabled
            << ", shrunk " << c.bShrunk;
}

// How the simulated server misbehaves.
enum
{
    SERVER_IN_ORDER,
    SERVER_SWAPS_PAIRS,    // answers each pair of gotos the later first (one left alone after 100 ms)
    SERVER_DROPS_FIFTH,    // leaves every fifth goto unanswered
    SERVER_REPEATS_TENTH,  // answers every tenth goto twice
};

struct SmLinkCase
{
    int64_t llRoundTripMs;
    int64_t llFrameMs;
    int nServer;
    bool bEnabled;
};

struct SmRun
{
    int nMostInFlight = 0;
    int nLateFrames = 0;  // frames the clock needed before they came
    bool bShrunk = false;
    int nRepeats = 0;
    int64_t llDataEndMs = 0;  // where the contiguous data ends at the end
};

// Plays 10 s from 0 on a clock that advances a millisecond a step: the
// player looks up where its clock is (with a lead of one frame), the server
// answers each goto with the frame that contains its time, after the round
// trip. The first second is the start and not counted.
SmRun Simulate(const SmLinkCase& c)
{
    const int64_t RUN_MS = 10000;
    const int64_t START_UP_MS = 1000;
    CmGotoWindow window;
    window.SetEnabled(c.bEnabled);
    struct SmAnswer
    {
        int64_t llDueMs;
        int32_t nId;
        int64_t llFrameMs;
    };
    std::deque<SmAnswer> answers;  // in the order they arrive
    std::set<int64_t> frames;      // starts of the frames received
    std::map<int64_t, int64_t> arrivals;
    int32_t nNextId = 1;
    int nSent = 0;
    bool bHeld = false;
    SmAnswer held{};
    SmRun run;
    int64_t llEnd = 0;  // where the contiguous data from 0 ends
    for (int64_t now = 0; now < RUN_MS; ++now)
    {
        if (bHeld && now >= held.llDueMs + 100)
        {
            answers.push_back(held);
            bHeld = false;
        }
        while (!answers.empty() && answers.front().llDueMs <= now)
        {
            const SmAnswer a = answers.front();
            answers.pop_front();
            const int nResult = window.OnAnswer(a.nId, now, a.llFrameMs, c.llFrameMs, a.llFrameMs + c.llFrameMs);
            if (nResult == CmGotoWindow::ANSWER_REPEAT)
                ++run.nRepeats;
            if (nResult != CmGotoWindow::ANSWER_CURRENT)
                continue;
            if (frames.insert(a.llFrameMs).second)
                arrivals[a.llFrameMs] = now;
            while (frames.count(llEnd) != 0)
                llEnd += c.llFrameMs;
        }
        const int64_t llClock = now - START_UP_MS / 2 + c.llFrameMs;
        int64_t llTime = 0;
        while (window.NextRequest(llEnd, std::max<int64_t>(llClock, 0), now, llTime))
        {
            const int32_t nId = nNextId++;
            window.OnSent(nId, llTime, now);
            ++nSent;
            const SmAnswer a{now + c.llRoundTripMs, nId, llTime / c.llFrameMs * c.llFrameMs};
            if (c.nServer == SERVER_DROPS_FIFTH && nSent % 5 == 0)
                continue;
            if (c.nServer == SERVER_SWAPS_PAIRS)
            {
                if (!bHeld)
                {
                    held = a;
                    bHeld = true;
                    continue;
                }
                answers.push_back(a);
                held.llDueMs = a.llDueMs;
                answers.push_back(held);
                bHeld = false;
                continue;
            }
            answers.push_back(a);
            if (c.nServer == SERVER_REPEATS_TENTH && nSent % 10 == 0)
                answers.push_back(a);
        }
        run.nMostInFlight = std::max(run.nMostInFlight, window.GetInFlight());
    }
    // The clock of the player started at START_UP_MS / 2; each frame is
    // needed when the clock reaches it.
    for (int64_t t = START_UP_MS; t < RUN_MS - START_UP_MS; t += c.llFrameMs)
    {
        const auto it = arrivals.find(t);
        const int64_t llNeededAt = t + START_UP_MS / 2 - c.llFrameMs;
        if (it == arrivals.end() || it->second > llNeededAt)
            ++run.nLateFrames;
    }
    run.bShrunk = window.IsShrunk();
    run.llDataEndMs = llEnd;
    return run;
}

TEST(GotoWindowTest, FramesArriveBeforeTheClockNeedsThemAtEveryRoundTrip)
{
    for (int64_t llFrameMs : {20, 40, 100})
    {
        for (int64_t llRoundTripMs : {0, 5, 10, 20, 40, 60, 80, 100, 150, 200, 250, 300})
        {
            const SmRun run = Simulate({llRoundTripMs, llFrameMs, SERVER_IN_ORDER, true});
            const std::string sCase =
                "frame " + std::to_string(llFrameMs) + " ms, round trip " + std::to_string(llRoundTripMs) + " ms";
            // Sixteen frames of 20 ms barely cover 300 ms: the lead builds
            // slowly there, and the start may come a little late.
            if (CmGotoWindow::MAX_IN_FLIGHT * llFrameMs >= llRoundTripMs + 2 * llFrameMs)
                EXPECT_EQ(0, run.nLateFrames) << sCase;
            else
                EXPECT_LE(run.nLateFrames, 5) << sCase;
            EXPECT_FALSE(run.bShrunk) << sCase;
            EXPECT_LE(run.nMostInFlight, CmGotoWindow::MAX_IN_FLIGHT) << sCase;
            EXPECT_LE(run.nMostInFlight * llFrameMs, CmGotoWindow::MAX_AHEAD_MS + llFrameMs) << sCase;
            if (2 * llRoundTripMs < llFrameMs)
                EXPECT_EQ(1, run.nMostInFlight) << sCase;
            else
                EXPECT_GT(run.nMostInFlight, 1) << sCase;
        }
    }
}

TEST(GotoWindowTest, ShrinksToOneWhenAnswersMisbehaveAndPlaybackGoesOn)
{
    const struct
    {
        SmLinkCase link;
        bool bShrunk;
        int nMostInFlight;  // at most
    } cases[] = {
        {{250, 40, SERVER_SWAPS_PAIRS, true}, true, CmGotoWindow::MAX_IN_FLIGHT},
        {{250, 40, SERVER_DROPS_FIFTH, true}, true, CmGotoWindow::MAX_IN_FLIGHT},
        {{250, 40, SERVER_REPEATS_TENTH, true}, true, CmGotoWindow::MAX_IN_FLIGHT},
        {{100, 20, SERVER_SWAPS_PAIRS, true}, true, CmGotoWindow::MAX_IN_FLIGHT},
        // The setting off: one in flight whatever the link.
        {{250, 40, SERVER_IN_ORDER, false}, false, 1},
        {{300, 20, SERVER_IN_ORDER, false}, false, 1},
    };
    for (const auto& c : cases)
    {
        const SmRun run = Simulate(c.link);
        const std::string sCase = "round trip " + std::to_string(c.link.llRoundTripMs) + " ms, frame " +
                                  std::to_string(c.link.llFrameMs) + " ms, server " + std::to_string(c.link.nServer);
        EXPECT_EQ(c.bShrunk, run.bShrunk) << sCase;
        EXPECT_LE(run.nMostInFlight, c.nMostInFlight) << sCase;
        // Playback goes on: the data reaches far past the point of the
        // shrink (at one frame per round trip, missing ones asked again).
        EXPECT_GT(run.llDataEndMs, 9000 / c.link.llRoundTripMs * c.link.llFrameMs / 2) << sCase;
    }
}

TEST(GotoWindowTest, ALongLoginOpensTheWindowBeforeTheFirstFrame)
{
    const struct
    {
        int64_t llLoginMs;
        std::vector<int64_t> times;  // of the first gotos, from 1000 with the clock at 1000
    } cases[] = {
        // From the place itself (nothing of it is passed over), 20 ms apart,
        // up to the round trip and the margin ahead of the clock, at most 16.
        {250, {1000, 1020, 1040, 1060, 1080, 1100, 1120, 1140, 1160, 1180, 1200, 1220, 1240, 1260, 1280, 1300}},
        {100, {1000, 1020, 1040, 1060, 1080, 1100, 1120, 1140, 1160, 1180, 1200, 1220, 1240, 1260, 1280}},
        {70, {1000, 1020, 1040, 1060, 1080, 1100, 1120, 1140, 1160, 1180, 1200, 1220, 1240, 1260}},
        // A short login: one goto, as without a window.
        {10, {1000}},
        {-1, {1000}},
    };
    for (const auto& c : cases)
    {
        CmGotoWindow window;
        window.SeedRoundTrip(c.llLoginMs);
        std::vector<int64_t> times;
        int64_t llTime = 0;
        while (window.NextRequest(1000, 1000, 0, llTime))
        {
            times.push_back(llTime);
            window.OnSent(static_cast<int32_t>(times.size()), llTime, 0);
        }
        EXPECT_EQ(c.times, times) << "login " << c.llLoginMs << " ms";
    }
    // The gotos' own round trip replaces the login's at the first answer: a
    // login slowed by the server's work for a new session does not make a
    // short link look long.
    CmGotoWindow window;
    window.SeedRoundTrip(250);
    int64_t llTime = 0;
    ASSERT_TRUE(window.NextRequest(1000, 1000, 0, llTime));
    window.OnSent(1, llTime, 0);
    EXPECT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(1, 2, llTime, 40, llTime + 40));
    EXPECT_EQ(2, window.GetRoundTripMs());
    EXPECT_EQ(1, window.GetSize());
}

// A server that leaves one goto unanswered: when it is asked for again. With
// one goto in flight the buffer leads the clock by about a frame, so a second
// there is a second of silence per ignored goto; an open window (and a
// connection without a round trip yet) keeps the full bound, since a missing
// answer shrinks the window for good.
TEST(GotoWindowTest, AnUnansweredGotoIsAskedAgainAfterAFewRoundTrips)
{
    const struct
    {
        int64_t llRoundTripMs;  // of the answers before; -1: none came
        bool bEnabled;
        int64_t llAskedAgainMs;
    } cases[] = {
        {-1, false, CmGotoWindow::ANSWER_LIMIT_MS},
        {0, false, 150},
        {1, false, 150},
        {20, false, 150},
        {50, false, 200},
        {100, false, 400},
        {250, false, CmGotoWindow::ANSWER_LIMIT_MS},
        {400, false, CmGotoWindow::ANSWER_LIMIT_MS},
        // A short link: one in flight with the window on too.
        {1, true, 150},
        {15, true, 150},
        // A long link: the window is open.
        {100, true, CmGotoWindow::ANSWER_LIMIT_MS},
    };
    for (const auto& c : cases)
    {
        const std::string sCase =
            "round trip " + std::to_string(c.llRoundTripMs) + " ms, window " + (c.bEnabled ? "on" : "off");
        CmGotoWindow window;
        window.SetEnabled(c.bEnabled);
        int64_t llNow = 0;
        int64_t llTime = 0;
        int32_t nId = 1;
        int64_t llEnd = 1000;
        // Ten frames of 40 ms, each answered after the round trip.
        for (int i = 0; i < 10 && c.llRoundTripMs >= 0; ++i)
        {
            ASSERT_TRUE(window.NextRequest(llEnd, llEnd, llNow, llTime)) << sCase;
            window.OnSent(nId, llTime, llNow);
            llNow += c.llRoundTripMs;
            ASSERT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(nId++, llNow, llTime, 40, llTime + 40)) << sCase;
            llEnd = llTime + 40;
        }
        ASSERT_TRUE(window.NextRequest(llEnd, llEnd, llNow, llTime)) << sCase;
        const int64_t llMissing = llTime;
        const int64_t llSentAt = llNow;
        window.OnSent(nId++, llTime, llNow);
        // The player looks every millisecond; no answer comes any more (an
        // open window sends the gotos after the missing one meanwhile).
        int64_t llAskedAt = -1;
        for (int64_t t = llSentAt; t <= llSentAt + 2 * CmGotoWindow::ANSWER_LIMIT_MS && llAskedAt < 0; ++t)
        {
            while (window.NextRequest(llEnd, llEnd + (t - llSentAt), t, llTime))
            {
                if (llTime == llMissing)
                {
                    llAskedAt = t;
                    break;
                }
                window.OnSent(nId++, llTime, t);
            }
        }
        EXPECT_EQ(c.llAskedAgainMs, llAskedAt - llSentAt) << sCase;
    }
}

// A server that turns slower than the bound: the answer after the goto was
// asked for again still plays, and widens the bound, so that answers do not
// all come just too late.
TEST(GotoWindowTest, AnAnswerAfterTheBoundStillPlaysAndWidensIt)
{
    CmGotoWindow window;
    window.SetEnabled(false);
    int64_t llTime = 0;
    int32_t nId = 1;
    int64_t llNow = 0;
    for (int i = 0; i < 10; ++i, ++llNow)
    {
        ASSERT_TRUE(window.NextRequest(1000 + 40 * i, 1000 + 40 * i, llNow, llTime));
        window.OnSent(nId, llTime, llNow);
        ASSERT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(nId++, llNow + 1, llTime, 40, llTime + 40));
    }
    const int32_t nSlow = nId++;
    ASSERT_TRUE(window.NextRequest(1400, 1400, llNow, llTime));
    window.OnSent(nSlow, llTime, llNow);
    EXPECT_FALSE(window.NextRequest(1400, 1400, llNow + 149, llTime));
    ASSERT_TRUE(window.NextRequest(1400, 1400, llNow + 150, llTime));
    EXPECT_EQ(1400, llTime);
    const int32_t nAgain = nId++;
    window.OnSent(nAgain, llTime, llNow + 150);
    EXPECT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(nSlow, llNow + 300, 1400, 40, 1440));
    EXPECT_GE(window.GetRoundTripMs(), 100);
    // The second answer brings the same frame, which the buffer keeps once.
    EXPECT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(nAgain, llNow + 301, 1400, 40, 1440));
    EXPECT_EQ(CmGotoWindow::ANSWER_REPEAT, window.OnAnswer(nSlow, llNow + 302, 1400, 40, 1440));
    ASSERT_TRUE(window.NextRequest(1440, 1440, llNow + 302, llTime));
    window.OnSent(nId++, llTime, llNow + 302);
    EXPECT_FALSE(window.NextRequest(1440, 1440, llNow + 302 + 150, llTime));
}

TEST(GotoWindowTest, AnswersAreSortedIntoCurrentStaleRepeatedAndUnknown)
{
    CmGotoWindow window;
    int64_t llTime = 0;
    ASSERT_TRUE(window.NextRequest(1000, 1000, 0, llTime));
    EXPECT_EQ(1000, llTime);
    window.OnSent(7, llTime, 0);
    // One in flight until an answer tells the round trip and the frame.
    EXPECT_FALSE(window.NextRequest(1000, 1000, 1, llTime));
    EXPECT_EQ(CmGotoWindow::ANSWER_CURRENT, window.OnAnswer(7, 250, 1000, 40, 1040));
    EXPECT_EQ(250, window.GetRoundTripMs());
    // Now gotos for successive times, from where the data ends (not behind
    // the clock).
    std::vector<int64_t> times;
    while (window.NextRequest(1040, 1000, 250, llTime))
    {
        times.push_back(llTime);
        window.OnSent(static_cast<int32_t>(8 + times.size()), llTime, 250);
    }
    ASSERT_GE(times.size(), 2u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(1040 + 40 * static_cast<int64_t>(i), times[i]);
    EXPECT_TRUE(window.HasWaiting());
    EXPECT_EQ(CmGotoWindow::ANSWER_REPEAT, window.OnAnswer(7, 260, 1000, 40, 1040));
    EXPECT_EQ(CmGotoWindow::ANSWER_UNKNOWN, window.OnAnswer(4321, 260, 1000, 40, 1040));
    window.Restart();
    EXPECT_EQ(CmGotoWindow::ANSWER_STALE, window.OnAnswer(9, 300, 1040, 40, 1080));
    // A new connection forgets all of it.
    window.Reset();
    EXPECT_FALSE(window.HasWaiting());
    EXPECT_FALSE(window.IsShrunk());
    EXPECT_EQ(CmGotoWindow::ANSWER_UNKNOWN, window.OnAnswer(10, 300, 1080, 40, 1120));
}

}  // namespace
