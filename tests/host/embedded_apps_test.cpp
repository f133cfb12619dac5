// Embedded programs without the main window: the held window lives in the window's embedding area,
// and the commands that need no program or X server.
#include "host/commands/embedded_apps.h"
#include "host/recording_page_fixture.h"
#include "host/window_parts_fixture.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace poshost {
namespace {

TEST(EmbeddedAppsFamily, AHeldWindowRefusesASecondProgramAndAnEmptyPathStartsNone)
{
    test::RecordingWindowParts parts;
    test::RecordingPage page;
    host::EmbeddedApps apps(parts.window, parts, page, nullptr);

    parts.embedded = 4242;
    apps.appCreate(test::request(page, {{"cmd", "AppIn_Create"}, {"AppPath", "/bin/true"}, {"return", "a([val])"}}));
    parts.embedded = 0;
    apps.appCreate(test::request(page, {{"cmd", "AppIn_Create"}, {"AppPath", ""}, {"return", "b([val])"}}));
    apps.appCreate(test::request(page, {{"cmd", "AppIn_Create"}, {"AppPath", ""}})); // no "return": no answer
    ASSERT_EQ(page.answers.size(), 2u);
    EXPECT_EQ(page.answers[0].value, "-1");
    EXPECT_EQ(page.answers[1].value, "0");
    EXPECT_EQ(page.answers[1].tmpl, "b([val])");
    EXPECT_EQ(parts.embedded, 0u);
}

} // namespace
} // namespace poshost
