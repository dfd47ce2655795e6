/*
 * Checks the system clock against real time and the manual clock against exact numbers. The manual
 * clock moves through Advance, AdvanceTo and Sleep, and through a Wait that times out.
 */
#include "foundation/Clock.h"
#include "foundation/Event.h"

#include <gtest/gtest.h>

#include <chrono>

namespace
{

TEST(ClockTest, TheSystemClockIsMonotonicAndWaitsForItsTimeOut)
{
    NmClock::ImClock& clock = NmClock::SystemClock();
    NmThread::CmEvent event(false, false);
    const int64_t llStart = clock.Now();
    EXPECT_FALSE(clock.Wait(event, 20));
    // Accepts 19 for a wait of 20, so a timer that fires slightly early still passes.
    EXPECT_GE(clock.Now() - llStart, 19);
    event.Set();
    EXPECT_TRUE(clock.Wait(event, 10000));
}

TEST(ClockTest, AManualClockMovesOnlyWhenTold)
{
    NmClock::CmManualClock clock(1000);
    EXPECT_EQ(1000, clock.Now());
    clock.Advance(40);
    EXPECT_EQ(1040, clock.Now());
    // Neither a negative step nor an earlier target turns the clock back: it stays at 1040, not
    // 1035 or 1000.
    clock.Advance(-5);
    clock.AdvanceTo(1000);
    EXPECT_EQ(1040, clock.Now());
    clock.AdvanceTo(2000);
    EXPECT_EQ(2000, clock.Now());
    clock.Sleep(5);
    EXPECT_EQ(2005, clock.Now());
}

TEST(ClockTest, AManualClockTimesOutWithoutWaiting)
{
    NmClock::CmManualClock clock;
    NmThread::CmEvent event(false, false);
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clock.Wait(event, 60000));
    EXPECT_EQ(60000, clock.Now());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // A set event ends the wait at once, without moving the clock.
    event.Set();
    EXPECT_TRUE(clock.Wait(event, 100));
    EXPECT_EQ(60000, clock.Now());
}

}  // namespace
