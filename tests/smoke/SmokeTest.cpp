/*
 * The test passes when QuorvelSmoke links in and returns 1.
 */
#include <gtest/gtest.h>
int QuorvelSmoke();
TEST(Smoke, Links) { EXPECT_EQ(1, QuorvelSmoke()); }
