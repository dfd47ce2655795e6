/*
 * Checks that the two lock types, a critical section and a mutex, let one thread in at a time, may
 * be locked again by their owner, and that the mutex reports misuse through chained errors.
 * Exclusion is observed from outside: a second thread tries to lock and sets an event once it is
 * in, while the first thread waits on that event before and after each unlock. The error tests
 * pass what they catch to one shared check of the whole chain.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Event.h"
#include "foundation/ThreadMutex.h"

using NmError::CmSystemError;
using NmThread::CmAutoLock;
using NmThread::CmCriticalSection;
using NmThread::CmEvent;
using NmThread::CmMutex;
using NmThread::CmMutexError;

namespace
{

// Used where the event must come, so a slow machine does not fail the test.
const uint32_t LONG_WAIT_MS = 30000;
// Long enough that a lock wrongly granted would be seen most of the time;
// correct code never passes through.
const uint32_t SHORT_WAIT_MS = 100;

// The error must be the two-level chain: mutex error over the system error,
// both raised at one site.
void ExpectMutexChain(const CmMutexError& error, int nCode, const char* pMessage)
{
    EXPECT_EQ(error.GetCode(), nCode);
    EXPECT_EQ(error.GetMessage(), pMessage);
    EXPECT_NE(error.GetOrigin().find("/ThreadMutex-OSD.cpp("), std::string::npos) << error.GetOrigin();
    const CmSystemError* pCause = dynamic_cast<const CmSystemError*>(error.GetCause());
    ASSERT_NE(pCause, nullptr);
    // Equal origins show that the two errors were created at the same place in the source.
    EXPECT_EQ(pCause->GetOrigin(), error.GetOrigin());
    EXPECT_NE(pCause->GetCode(), 0);
    // The message begins with the separator: no text of its own stands before the system's
    // description.
    EXPECT_EQ(pCause->GetMessage().rfind(" : ", 0), 0u) << pCause->GetMessage();
    EXPECT_EQ(pCause->GetCause(), nullptr);
}

}  // namespace

TEST(ThreadMutexTest, CriticalSectionIsRecursiveAndExcludesOtherThreads)
{
    CmCriticalSection section;
    CmEvent acquired(true, false);
    section.Lock();
    section.Lock();
    std::thread other([&] {
        CmAutoLock lock(section);
        acquired.Set();
    });
    EXPECT_FALSE(acquired.Wait(SHORT_WAIT_MS));
    // Two locks need two unlocks. After this first one the section is still held, so the other
    // thread must stay outside.
    section.Unlock();
    EXPECT_FALSE(acquired.Wait(SHORT_WAIT_MS));
    section.Unlock();
    EXPECT_TRUE(acquired.Wait(LONG_WAIT_MS));
    other.join();
}

TEST(ThreadMutexTest, LocksSerialiseConcurrentUpdates)
{
    const int nThreads = 4;
    const int nRounds = 5000;
    CmCriticalSection section;
    CmMutex mutex;
    // Plain counters on purpose: without exclusion, concurrent increments would get lost and the
    // totals would fall short of 4 * 5000 = 20000.
    long nUnderSection = 0;
    long nUnderMutex = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < nRounds; ++n)
            {
                {
                    CmAutoLock lock(section);
                    ++nUnderSection;
                }
                mutex.Lock();
                ++nUnderMutex;
                mutex.Unlock();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nUnderSection, static_cast<long>(nThreads) * nRounds);
    EXPECT_EQ(nUnderMutex, static_cast<long>(nThreads) * nRounds);
}

TEST(ThreadMutexTest, MutexIsRecursiveAndExcludesOtherThreads)
{
    CmMutex mutex;
    CmEvent acquired(true, false);
    mutex.Lock();
    mutex.Lock();
    std::thread other([&] {
        mutex.Lock();
        acquired.Set();
        mutex.Unlock();
    });
    EXPECT_FALSE(acquired.Wait(SHORT_WAIT_MS));
    mutex.Unlock();
    EXPECT_FALSE(acquired.Wait(SHORT_WAIT_MS));
    mutex.Unlock();
    EXPECT_TRUE(acquired.Wait(LONG_WAIT_MS));
    other.join();
}

TEST(ThreadMutexTest, UnlockByANonOwnerRaisesUnlockError)
{
    CmMutex mutex;
    // Never locked at all.
    try
    {
        mutex.Unlock();
        ADD_FAILURE() << "unlock of a free mutex accepted";
    }
    catch (const CmMutexError& error)
    {
        ExpectMutexChain(error, CmMutexError::CODE_UNLOCK, "Error unlocking mutex!");
    }

    // Held by this thread, unlocked by another.
    mutex.Lock();
    // Needs no atomic, because it is read only after the join.
    bool bRaised = false;
    std::thread other([&] {
        try
        {
            mutex.Unlock();
        }
        catch (const CmMutexError& error)
        {
            bRaised = true;
            ExpectMutexChain(error, CmMutexError::CODE_UNLOCK, "Error unlocking mutex!");
        }
    });
    other.join();
    EXPECT_TRUE(bRaised);
    // The failed attempt of the other thread must not have released the mutex; this thread still
    // owns it and can unlock it normally.
    mutex.Unlock();
}

TEST(ThreadMutexTest, MutexLeftByAnEndedOwnerCountsAsAcquired)
{
    CmMutex mutex;
    // The thread ends without unlocking. The next Lock has to take the mutex over, neither raising
    // an error nor waiting for an owner that no longer exists.
    std::thread owner([&] { mutex.Lock(); });
    owner.join();
    EXPECT_NO_THROW(mutex.Lock());
    EXPECT_NO_THROW(mutex.Unlock());
}

TEST(ThreadMutexTest, ClosedMutexRefusesLockAndUnlock)
{
    CmMutex mutex;
    mutex.Close();
    // Closing twice is allowed; using the mutex after that is what raises.
    EXPECT_NO_THROW(mutex.Close());
    try
    {
        mutex.Lock();
        ADD_FAILURE() << "lock of a closed mutex accepted";
    }
    catch (const CmMutexError& error)
    {
        ExpectMutexChain(error, CmMutexError::CODE_LOCK, "Error locking mutex!");
    }
    try
    {
        mutex.Unlock();
        ADD_FAILURE() << "unlock of a closed mutex accepted";
    }
    catch (const CmMutexError& error)
    {
        ExpectMutexChain(error, CmMutexError::CODE_UNLOCK, "Error unlocking mutex!");
    }
}
