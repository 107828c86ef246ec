/*
 * Checks that SetStatus replaces the status text with the latest line while copying every line, in
 * order, to the debug output.
 */
#include <gtest/gtest.h>

#include "fakes.h"

namespace velmora::test {

TEST(StatusLine, ReplacesTextAndCopiesToDebugOutput) {
    TestRig rig;
    SetStatus(rig.ctx, "Find Com.Com port:5\r\n");
    SetStatus(rig.ctx, "FindCom no.\r\n");
    EXPECT_EQ(StatusText(rig.ctx), "FindCom no.\r\n");
    ASSERT_EQ(rig.debug.lines.size(), 2u);
    EXPECT_EQ(rig.debug.lines[0], "Find Com.Com port:5\r\n");
}

}  // namespace velmora::test
