/*
 * Checks that the process-wide processor set-up happens once, however many threads and decoders
 * ask for it, and that a guard object counts its users. The first test needs a process in which
 * nothing has triggered the set-up, since it starts from counters of zero.
 */
#include "audio/Codecs.h"
#include "audio/UMCWrappedG711Decoder.h"
#include "audio/UMCWrappedG72xDecoder.h"
#include "audio/UMCWrappedPCMAudioDecoder.h"
#include "audio/kit/Processor.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using namespace NmGenericAudio;

// Run first in its own process: nothing has initialised the kit yet.
TEST(CodecInitTest, TheKitIsInitialisedOncePerProcessFromManyThreads)
{
    ASSERT_EQ(0, UMC::GetCodePathSelectionCount());
    ASSERT_EQ(0, CmAutoInitializeIPP::GetInstanceCount());
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] {
            for (int j = 0; j < 100; ++j)
                EnsureIPPInitialized();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, UMC::GetCodePathSelectionCount());
    EXPECT_EQ(1, CmAutoInitializeIPP::GetInstanceCount());

    CmUMCWrappedG711Decoder g711;
    CmUMCWrappedG72xDecoder adpcm;
    CmUMCWrappedPCMAudioDecoder pcm;
    EXPECT_EQ(1, UMC::GetCodePathSelectionCount());
}

TEST(CodecInitTest, AGuardCountsItsUsers)
{
    // Counts are compared with this starting value because the shared instance from earlier tests
    // may still exist.
    const int nInstances = CmAutoInitializeIPP::GetInstanceCount();
    {
        CmAutoInitializeIPP guard;
        EXPECT_EQ(nInstances + 1, CmAutoInitializeIPP::GetInstanceCount());
        const int nSelections = UMC::GetCodePathSelectionCount();
        ASSERT_TRUE(guard.Initialize());
        // A second call adds a user but does not select the code path again, hence 2 users and one
        // more selection.
        ASSERT_TRUE(guard.Initialize());
        EXPECT_EQ(2, guard.GetUserCount());
        EXPECT_EQ(nSelections + 1, UMC::GetCodePathSelectionCount());
    }
    EXPECT_EQ(nInstances, CmAutoInitializeIPP::GetInstanceCount());
}

}  // namespace
