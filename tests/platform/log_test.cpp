/*
 * Checks that logLine writes one line to standard error, in the form "poshost: tag: text" followed
 * by a newline.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

using namespace poshost::platform;

namespace {

TEST(Log, OneLineOnStandardError)
{
    ::testing::internal::CaptureStderr();
    logLine("ini", "cannot write /x/pos.ini");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "poshost: ini: cannot write /x/pos.ini\n");
}

} // namespace
