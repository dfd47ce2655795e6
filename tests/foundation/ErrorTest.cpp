/*
 * Checks how an error forms its origin text, owns a chain of causes and takes its code and text
 * from the system. One helper builds an error three levels deep; another walks it through GetCause
 * and checks class, code and joined description on the way down. The chain tests clone, copy,
 * assign or destroy errors and run that same walk on what remains, so a lost level, a sliced class
 * or a shared cause shows.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/Error.h"
#include "foundation/Thread.h"
#include "foundation/ThreadMutex.h"

using NmError::CmError;
using NmError::CmIntegrityError;
using NmError::CmSystemError;
using NmThread::CmMutexError;
using NmThread::CmThreadError;

namespace
{

// Has to match the library's fallback text letter for letter: if the two drift apart, the checks
// that it is absent pass without proving anything.
const char* const NO_TEXT = " : Further error description unavaliable!";

// Three levels, each of another class: mutex error over thread error over
// integrity error.
CmMutexError MakeThreeLevels()
{
    // Both causes are locals that end with this function, so the result is whole only if each
    // constructor copies the cause it is given.
    const CmIntegrityError inner("A.cpp(1)", "inner", 7);
    const CmThreadError middle("B.cpp(2)", "middle", 2, inner);
    return CmMutexError("C.cpp(3)", "top", 3, middle);
}

void ExpectThreeLevels(const CmError& top)
{
    // A level copied as its base class would lose its type and give null here, even with the right
    // text.
    const CmMutexError* pTop = dynamic_cast<const CmMutexError*>(&top);
    ASSERT_NE(pTop, nullptr);
    EXPECT_EQ(pTop->GetCode(), 3);
    const CmThreadError* pMiddle = dynamic_cast<const CmThreadError*>(top.GetCause());
    ASSERT_NE(pMiddle, nullptr);
    EXPECT_EQ(pMiddle->GetCode(), 2);
    const CmIntegrityError* pInner = dynamic_cast<const CmIntegrityError*>(pMiddle->GetCause());
    ASSERT_NE(pInner, nullptr);
    EXPECT_EQ(pInner->GetCode(), 7);
    EXPECT_EQ(pInner->GetCause(), nullptr);
    EXPECT_EQ(top.GetDescription(), "C.cpp(3): top\nB.cpp(2): middle\nA.cpp(1): inner");
}

}  // namespace

TEST(ErrorTest, OriginIsFileNameAndLineKeepingPlatformFolder)
{
    struct Case
    {
        const char* pPath;
        int nLine;
        const char* pOrigin;
    };
    // Only a posix or win32 parent folder is kept: "/src/audio/kit/Render.cpp" gives just
    // "Render.cpp(3)". Backslashes separate folders too, and the result joins with a forward
    // slash.
    const Case cases[] = {
        {"/work/main/foundation/Socket.cpp", 120, "Socket.cpp(120)"},
        {"/work/main/foundation/posix/Thread-OSD.cpp", 57, "posix/Thread-OSD.cpp(57)"},
        {"/src/foundation/win32/Thread-OSD.cpp", 9, "win32/Thread-OSD.cpp(9)"},
        {"C:\\src\\foundation\\win32\\Socket-OSD.cpp", 45, "win32/Socket-OSD.cpp(45)"},
        {"/src/audio/kit/Render.cpp", 3, "Render.cpp(3)"},
        {"Plain.cpp", 1, "Plain.cpp(1)"},
        {"posix/Event-OSD.cpp", 12, "posix/Event-OSD.cpp(12)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NmError::FormatOrigin(c.pPath, c.nLine), c.pOrigin) << c.pPath;

    // The macro expands on the next line, hence the + 1; keep the two lines adjacent.
    const int nLine = __LINE__ + 1;
    const std::string sOrigin = CM_ORIGIN;
    EXPECT_EQ(sOrigin, "ErrorTest.cpp(" + std::to_string(nLine) + ")");
}

TEST(ErrorTest, DescriptionHasOneLinePerLevel)
{
    EXPECT_EQ(CmError("X.cpp(5)", "alone").GetDescription(), "X.cpp(5): alone");
    ExpectThreeLevels(MakeThreeLevels());
}

TEST(ErrorTest, CloneCopiesTheWholeChainAndOutlivesNothing)
{
    std::unique_ptr<CmMutexError> pSource(new CmMutexError(MakeThreeLevels()));
    std::unique_ptr<CmError> pClone(pSource->Clone());
    ExpectThreeLevels(*pClone);
    // Equal text would not reveal a shared cause, so the addresses are compared at both lower
    // levels.
    EXPECT_NE(pClone->GetCause(), pSource->GetCause());
    EXPECT_NE(pClone->GetCause()->GetCause(), pSource->GetCause()->GetCause());

    // Each copy owns its own chain: destroying one leaves the other whole.
    pClone.reset();
    ExpectThreeLevels(*pSource);
    std::unique_ptr<CmError> pSecond(pSource->Clone());
    pSource.reset();
    ExpectThreeLevels(*pSecond);
}

TEST(ErrorTest, CopyAndAssignmentAreDeep)
{
    const CmMutexError source = MakeThreeLevels();
    const CmMutexError copy(source);
    ExpectThreeLevels(copy);
    EXPECT_NE(copy.GetCause(), source.GetCause());

    // The target starts with a cause of its own, so the assignment has to replace a chain and not
    // just fill an empty one.
    CmMutexError assigned("D.cpp(4)", "other", 1, CmIntegrityError("E.cpp(5)", "old cause", 9));
    assigned = source;
    ExpectThreeLevels(assigned);
    EXPECT_NE(assigned.GetCause(), source.GetCause());

    // Assigning an error its own cause's chain must not read freed memory.
    CmError outer("F.cpp(6)", "outer", source);
    // The right-hand side lives inside the chain that outer owns, so it must be copied before that
    // chain is released.
    outer = *outer.GetCause();
    EXPECT_EQ(outer.GetDescription(), "C.cpp(3): top\nB.cpp(2): middle\nA.cpp(1): inner");
}

TEST(ErrorTest, PrintWritesTheDescriptionToStandardError)
{
    const CmMutexError error = MakeThreeLevels();
    testing::internal::CaptureStderr();
    error.Print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), error.GetDescription() + "\n");
}

TEST(ErrorTest, SystemErrorAppendsTheSystemText)
{
    // 2 is "file not found" on both POSIX and Windows.
    const CmSystemError known("S.cpp(1)", "", 2);
    EXPECT_EQ(known.GetCode(), 2);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    // With an empty message the text begins with the separator, and a size above 3 means system
    // text follows it.
    EXPECT_EQ(known.GetMessage().rfind(" : ", 0), 0u) << known.GetMessage();
    EXPECT_GT(known.GetMessage().size(), 3u);
    EXPECT_EQ(known.GetMessage().find(NO_TEXT), std::string::npos);

    const CmSystemError unknown("S.cpp(2)", "Error doing it!", 123456789);
    EXPECT_EQ(unknown.GetCode(), 123456789);
    EXPECT_EQ(unknown.GetMessage(), std::string("Error doing it!") + NO_TEXT);

    // The clone comes back through a base pointer and must still be a system error with its code
    // and finished message.
    std::unique_ptr<CmError> pClone(unknown.Clone());
    const CmSystemError* pSystem = dynamic_cast<const CmSystemError*>(pClone.get());
    ASSERT_NE(pSystem, nullptr);
    EXPECT_EQ(pSystem->GetCode(), 123456789);
    EXPECT_EQ(pSystem->GetMessage(), unknown.GetMessage());
}

TEST(ErrorTest, SystemErrorReadsTheThreadsLastError)
{
    // Opening a missing file leaves "file not found" (2) as the last error on
    // both platforms.
    std::FILE* pFile = std::fopen("quorvel-no-such-file.bin", "rb");
    ASSERT_EQ(pFile, nullptr);
    // No code is passed, so it comes from the thread's last error; a call placed between the
    // failed open and this line could overwrite it.
    const CmSystemError error("S.cpp(3)", "open");
    EXPECT_EQ(error.GetCode(), 2);
    EXPECT_EQ(error.GetMessage().rfind("open : ", 0), 0u) << error.GetMessage();
    EXPECT_EQ(error.GetMessage().find(NO_TEXT), std::string::npos);
}
