#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/SharedPtr.h"

namespace
{

struct CmBase
{
    virtual ~CmBase() = default;
};

// Counts its destructions; deleted through the base.
struct CmTracked : CmBase
{
    explicit CmTracked(std::atomic<int>& rnDeleted)
        : m_rnDeleted(rnDeleted)
    {
    }
    ~CmTracked() override { ++m_rnDeleted; }
    std::atomic<int>& m_rnDeleted;
};

}  // namespace

TEST(SharedPtrTest, LastHandleDeletesTheObjectThroughItsVirtualDestructor)
{
    std::atomic<int> nDeleted{0};
    CmTracked* pObject = new CmTracked(nDeleted);
    {
        CmSharedPtr<CmBase> first(pObject);
        EXPECT_EQ(first.Get(), pObject);
        EXPECT_FALSE(first.IsNull());
        {
            CmSharedPtr<CmBase> second(first);
            CmSharedPtr<CmBase> third(nullptr);
            third = second;
            EXPECT_EQ(third.Get(), pObject);
            EXPECT_EQ(&*third, pObject);
        }
        EXPECT_EQ(nDeleted, 0);
    }
    EXPECT_EQ(nDeleted, 1);
}

TEST(SharedPtrTest, NullHandlesCopyAndReleaseQuietly)
{
    CmSharedPtr<CmBase> none(nullptr);
    CmSharedPtr<CmBase> defaulted;
    EXPECT_TRUE(none.IsNull());
    EXPECT_TRUE(defaulted.IsNull());
    CmSharedPtr<CmBase> copy(none);
    copy = defaulted;
    EXPECT_TRUE(copy.IsNull());
    EXPECT_EQ(copy.Get(), nullptr);
}

TEST(SharedPtrTest, AssignmentAndResetReleaseTheOldObject)
{
    std::atomic<int> nDeletedA{0};
    std::atomic<int> nDeletedB{0};
    CmSharedPtr<CmBase> a(new CmTracked(nDeletedA));
    CmSharedPtr<CmBase> b(new CmTracked(nDeletedB));

    CmSharedPtr<CmBase>& rA = a;
    a = rA;  // self-assignment keeps the object
    EXPECT_EQ(nDeletedA, 0);
    EXPECT_FALSE(a.IsNull());

    a = b;  // a's object had no other handle
    EXPECT_EQ(nDeletedA, 1);
    EXPECT_EQ(a.Get(), b.Get());

    b.Reset();
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(nDeletedB, 0);
    a.Reset();
    EXPECT_EQ(nDeletedB, 1);
    a.Reset();  // resetting a null handle is harmless
    EXPECT_TRUE(a.IsNull());
}

TEST(SharedPtrTest, MoveHandsTheShareOver)
{
    std::atomic<int> nDeleted{0};
    CmTracked* pObject = new CmTracked(nDeleted);
    CmSharedPtr<CmBase> source(pObject);
    CmSharedPtr<CmBase> moved(std::move(source));
    EXPECT_EQ(moved.Get(), pObject);
    EXPECT_TRUE(source.IsNull());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    CmSharedPtr<CmBase> target(nullptr);
    target = std::move(moved);
    EXPECT_EQ(target.Get(), pObject);
    EXPECT_EQ(nDeleted, 0);
    target.Reset();
    EXPECT_EQ(nDeleted, 1);
}

TEST(SharedPtrTest, ConcurrentCopiesKeepTheCountExact)
{
    const int nThreads = 4;
    const int nRounds = 20000;
    std::atomic<int> nDeleted{0};
    CmSharedPtr<CmBase> shared(new CmTracked(nDeleted));
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i)
        threads.emplace_back([&shared] {
            // Each thread works on copies of its own handle.
            CmSharedPtr<CmBase> local(shared);
            for (int n = 0; n < nRounds; ++n)
            {
                CmSharedPtr<CmBase> copy(local);
                CmSharedPtr<CmBase> other(nullptr);
                other = copy;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(nDeleted, 0);
    shared.Reset();
    EXPECT_EQ(nDeleted, 1);
}
