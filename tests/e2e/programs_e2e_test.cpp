// "exec" and "APP_Terminate" through the real browser.
#include "e2e/host_fixture.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

class ProgramsE2eTest : public HostFixture {};

// Each case runs touch on its own marker file through exec with a show mode. The modes match
// case-sensitively here: sw_show is refused where SW_SHOW starts the program.
TEST_F(ProgramsE2eTest, ExecStartsTheProgramForKnownShowModesOnly)
{
    struct Case {
        const char* show;
        bool starts;
    };
    const Case cases[] = {{"", true},        {"SW_Normal", true}, {"SW_HIDE", true},
                          {"SW_SHOW", true}, {"sw_show", false},  {"SW_MAXIMIZE", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        // A new marker per case, so a file left by an earlier case cannot pass a later one.
        const std::string marker = appFile("started-" + std::to_string(n++));
        // Cleared first, so the wait below ends only when this request has set r.
        eval(QStringLiteral("window.r = undefined; true"));
        console(consoleMessage({{"cmd", "exec"},
                                {"command_line", "/usr/bin/touch " + marker},
                                {"command_show", c.show},
                                {"variable", "r"},
                                {"return", "show('exec:'+[val])"}}));
        ASSERT_TRUE(waitJs(QStringLiteral("window.r !== undefined")));
        // r is "1" in every case, including those where no program starts.
        EXPECT_EQ(eval(QStringLiteral("r")).toString(), QStringLiteral("1"));
        if (c.starts) {
            EXPECT_TRUE(test::waitUntil([&] { return QFileInfo::exists(QString::fromStdString(marker)); }, 10000));
        } else {
            // Waits 300 ms with no condition, giving a wrongly started program time to create the
            // marker.
            test::waitUntil([] { return false; }, 300);
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(marker)));
        }
    }
}

// APP_Terminate ends the running event loop without calling the fixture's quit and without running
// the window's close script.
TEST_F(ProgramsE2eTest, AppTerminateEndsTheLoopWithoutTheCloseHandling)
{
    window->setCloseEventScript("show('closed')");
    QEventLoop loop;
    bool ended = false;
    QTimer::singleShot(0, [&] { console(consoleMessage({{"cmd", "APP_Terminate"}})); });
    // Ends the loop with code 99 after 10 s, so any other code means the command ended it.
    QTimer::singleShot(10000, &loop, [&] { loop.exit(99); });
    const int code = loop.exec();
    ended = code != 99;
    EXPECT_TRUE(ended);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(eval(QStringLiteral("calls.indexOf('closed')")).toInt(), -1);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
