// Window and tray settings through the real browser: the console "初始化" and the tray icon's menu.
#include "e2e/host_fixture.h"
#include "host/commands/window_settings.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

#include <functional>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;
using poshost::test::waitUntil;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Sends "初始化" console messages and reads the window, its tray settings and the page's calls array,
// which page scripts fill through show. The settings object belongs to the window's commands, so
// it stays valid for the whole test.
class WindowSettingsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The pointer is taken once, after the base SetUp has built the window, and it is not
        // owned here.
        settings = &window->commands().windowSettings();
        ASSERT_NE(settings, nullptr);
    }
    // Sends "初始化" with the given keys and waits until the page's console has been handled.
    void init(Pairs keys)
    {
        // "cmd" goes first and the other keys keep the caller's order, which the tests below
        // depend on when a later key overrides an earlier one.
        keys.insert(keys.begin(), {"cmd", "初始化"});
        console(consoleMessage(keys));
        settle();
    }
    // The flags are read from the widget, not from what the window system draws.
    bool hasButton(Qt::WindowType hint) const { return window->windowFlags().testFlag(hint); }
    int calls() { return eval(QStringLiteral("calls.length")).toInt(); }
    QString lastCall() { return eval(QStringLiteral("calls[calls.length-1]")).toString(); }

    host::WindowSettings* settings = nullptr;
};

TEST_F(WindowSettingsTest, InitialisationKeysAppliedInOrder)
{
    // The starting state, with the cover shown, no tray icon and all three title-bar buttons, is
    // the baseline the first case changes.
    ASSERT_TRUE(window->cover()->isVisible());
    EXPECT_FALSE(settings->iconShown());
    EXPECT_TRUE(hasButton(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(hasButton(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(hasButton(Qt::WindowSystemMenuHint));

    // name labels failures, keys are sent through init, and check runs right after the message is
    // handled.
    struct Case {
        const char* name;
        Pairs keys;
        std::function<void()> check;
    };
    // The cases run in order and each one starts from the state the previous one left, so "empty
    // title keeps the old one" relies on the title set just before it, and any case inserted
    // between them changes what later cases see.
    const std::vector<Case> cases = {
        {"no keys: only the cover goes",
         {},
         [&] {
             EXPECT_FALSE(window->cover()->isVisible());
             EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
             // 517 by 439 is the outer size, frame included, not the client area.
             EXPECT_EQ(window->frameGeometry().size(), QSize(517, 439)) << "the start size includes the frame";
             EXPECT_FALSE(settings->iconShown());
         }},
        {"title: caption, not the tray hint",
         {{"标题", "收银台 1 号"}},
         [&] {
             EXPECT_EQ(window->windowTitle(), QStringLiteral("收银台 1 号"));
             EXPECT_EQ(window->applicationTitle(), QStringLiteral("收银台 1 号"));
             // A title sent through the console sets only the caption; the tray hint stays empty.
             EXPECT_EQ(settings->hint(), QString());
         }},
        {"empty title keeps the old one",
         {{"标题", ""}},
         [&] { EXPECT_EQ(window->windowTitle(), QStringLiteral("收银台 1 号")); }},
        {"tray text and hint",
         {{"TrayIconText", "12"}, {"TrayIconHint", "收银中"}},
         [&] {
             EXPECT_EQ(settings->iconText(), QStringLiteral("12"));
             EXPECT_EQ(settings->hint(), QStringLiteral("收银中"));
             EXPECT_EQ(settings->trayIcon()->toolTip(), QStringLiteral("收银中"));
             EXPECT_FALSE(settings->iconShown());
         }},
        {"only 1 counts for IconVisible", {{"IconVisible", "true"}}, [&] { EXPECT_FALSE(settings->iconShown()); }},
        {"IconVisible 1", {{"IconVisible", "1"}}, [&] { EXPECT_TRUE(settings->iconShown()); }},
        {"HideHint after ShowHint wins",
         {{"ShowHint", "1"}, {"HideHint", "1"}},
         [&] {
             EXPECT_FALSE(settings->hintShown());
             EXPECT_EQ(settings->trayIcon()->toolTip(), QString());
             EXPECT_EQ(settings->hint(), QStringLiteral("收银中"));
         }},
        {"ShowHint again",
         {{"ShowHint", "1"}},
         [&] { EXPECT_EQ(settings->trayIcon()->toolTip(), QStringLiteral("收银中")); }},
        {"maximise button removed",
         {{"Maximize_hide", "1"}},
         [&] {
             EXPECT_FALSE(hasButton(Qt::WindowMaximizeButtonHint));
             EXPECT_TRUE(hasButton(Qt::WindowMinimizeButtonHint));
             EXPECT_TRUE(window->isVisible());
         }},
        {"minimise button removed",
         {{"Minimize_hide", "1"}},
         [&] { EXPECT_FALSE(hasButton(Qt::WindowMinimizeButtonHint)); }},
        {"BorderIcons comes after Maximize_hide",
         {{"Maximize_hide", "1"}, {"BorderIcons", "1"}},
         [&] {
             EXPECT_TRUE(hasButton(Qt::WindowMaximizeButtonHint));
             EXPECT_TRUE(hasButton(Qt::WindowMinimizeButtonHint));
             EXPECT_TRUE(hasButton(Qt::WindowSystemMenuHint));
         }},
        {"client size",
         {{"ClientWidth", "1024"}, {"ClientHeight", "600"}},
         [&] { EXPECT_EQ(window->size(), QSize(1024, 600)); }},
        {"outer size in hexadecimal and with blanks",
         {{"Width", " $320"}, {"Height", "0x1F4"}},
         [&] { EXPECT_EQ(window->frameGeometry().size(), QSize(800, 500)); }},
        {"Width alone: the height falls to the least the window allows",
         {{"Width", "640"}},
         [&] {
             EXPECT_EQ(window->frameGeometry().width(), 640);
             // Without Height, the height drops to the window's minimum, or to 1 when that minimum
             // is 0.
             EXPECT_LE(window->height(), std::max(1, window->minimumSize().height()));
         }},
        {"Height alone after a resize",
         {{"Height", "300"}},
         [&] {
             EXPECT_EQ(window->frameGeometry().height(), 300);
             EXPECT_LE(window->width(), std::max(1, window->minimumSize().width()));
         }},
        {"x before hexadecimal digits; a height that is no number",
         {{"Width", "x258"}, {"Height", "400px"}},
         [&] { EXPECT_EQ(window->frameGeometry().width(), 600); }},
        {"ClientHeight alone: found as Height too",
         {{"ClientHeight", "400"}},
         [&] { EXPECT_EQ(window->height(), 400); }},
        {"sizes far beyond the desktop stop at twice its size",
         {{"Width", "32767"}, {"Height", "32767"}},
         [&] { EXPECT_EQ(window->frameGeometry().size(), window->screen()->virtualSize() * 2); }},
        {"Height is found inside ClientHeight",
         {{"Width", "700"}, {"ClientHeight", "350"}, {"Height", "999"}, {"ClientWidth", "-350"}},
         [&] { EXPECT_EQ(window->frameGeometry().size(), QSize(700, 350)); }},
        {"sizes that are no numbers count as 0",
         {{"Width", "12px"}, {"Height", ""}},
         [&] { EXPECT_EQ(window->frameGeometry().size(), QSize(700, 350)); }},
        {"maximised", {{"WindowState", "wsMaximized"}}, [&] { EXPECT_TRUE(window->isMaximized()); }},
        {"other letter case changes nothing",
         {{"WindowState", "wsnormal"}},
         [&] { EXPECT_TRUE(window->isMaximized()); }},
        {"normal",
         {{"WindowState", "wsNormal"}},
         [&] {
             EXPECT_FALSE(window->isMaximized());
             EXPECT_FALSE(window->isMinimized());
         }},
        {"hide to the tray", {{"HideMainForm", "1"}}, [&] { EXPECT_FALSE(window->isVisible()); }},
        {"hide and show in one message: shown",
         {{"HideMainForm", "1"}, {"ShowMainForm", "1"}},
         [&] { EXPECT_TRUE(window->isVisible()); }},
        {"minimised",
         {{"WindowState", "wsMinimized"}},
         [&] {
             EXPECT_TRUE(window->isMinimized());
             EXPECT_TRUE(window->isVisible());
         }},
        {"show restores from minimised",
         {{"ShowMainForm", "1"}},
         [&] {
             EXPECT_FALSE(window->isMinimized());
             EXPECT_TRUE(window->isVisible());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init(c.keys);
        c.check();
        // A visible window is always mapped: the window system never got a side of 0.
        EXPECT_EQ(window->windowHandle()->isVisible(), window->isVisible());
        // The size must stay positive even after Width or Height alone pushed the other side to
        // its minimum.
        EXPECT_GT(window->width(), 0);
        EXPECT_GT(window->height(), 0);
    }
}

// Empty values keep earlier scripts and actions, and each [val] in a script is filled in when that
// script runs: the close action for CloseEvent, and the value also held in tmp_Resize for
// ResizeEvent.
TEST_F(WindowSettingsTest, CloseAndResizeScriptsStayUntilANonEmptyValue)
{
    init({{"CloseAction", "caNone"},
          {"CloseEvent", "show('close:'+[val])"},
          {"ResizeEvent", "show('resize:'+[val])"},
          {"IconVisible", "1"},
          {"TrayIconHint", "h"}});
    // Empty values leave the earlier ones in place.
    init({{"CloseAction", ""}, {"CloseEvent", ""}, {"ResizeEvent", ""}});
    // caNone survives the empty CloseAction that came after it.
    EXPECT_EQ(window->closeAction(), "caNone");

    // Emptying calls means only entries written after this point can satisfy the waits below.
    eval(QStringLiteral("calls = []; true"));
    init({{"ClientWidth", "600"}, {"ClientHeight", "400"}});
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('resize:' + tmp_Resize) >= 0")));
    // The resize script's value is the window id as a decimal string.
    EXPECT_EQ(eval(QStringLiteral("tmp_Resize")).toString(), QString::number(window->winId()));

    // caNone: the window stays, but the tray icon and its hint are gone.
    window->close();
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('close:caNone') >= 0")));
    EXPECT_TRUE(window->isVisible());
    // quits counts the host's requests to quit, and caNone must not add one.
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(settings->iconShown());
    EXPECT_FALSE(settings->hintShown());
    EXPECT_EQ(settings->trayIcon()->toolTip(), QString());

    // The page can show the icon again; the hint display stays off until asked for.
    init({{"IconVisible", "1"}});
    EXPECT_TRUE(settings->iconShown());
    EXPECT_EQ(settings->trayIcon()->toolTip(), QString());

    // A later non-empty value replaces the close action.
    init({{"CloseAction", "caHide"}});
    window->close();
    // After caHide replaces caNone, the same close raises the quit count to 1.
    EXPECT_EQ(quits, 1);
}

TEST_F(WindowSettingsTest, TrayMenuHandsTheChoiceToThePage)
{
    QMenu* menu = settings->popupMenu();
    // The menu holds exactly show, a separator and exit, and it is the one the tray icon uses.
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("显示"));
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    EXPECT_EQ(menu->actions()[2]->text(), QStringLiteral("退出"));
    EXPECT_EQ(settings->trayIcon()->contextMenu(), menu);

    // Without the page functions: a page error only; the host keeps answering.
    menu->actions()[2]->trigger();
    menu->actions()[0]->trigger();
    init({{"标题", "still here"}});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("still here"));

    eval(QStringLiteral("function ON_Tray_Show_Event(){show('tray-show')}"
                        "function ON_Tray_Exit_Event(){show('tray-exit')}; true"));
    // The window is hidden first, so the check after the show entry proves that the entry itself
    // does not show the window.
    init({{"HideMainForm", "1"}});
    menu->actions()[0]->trigger();
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('tray-show') >= 0")));
    // The entries only call the page: the window stays hidden, the host does not close.
    EXPECT_FALSE(window->isVisible());
    menu->actions()[2]->trigger();
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('tray-exit') >= 0")));
    EXPECT_EQ(quits, 0);

    // A double click (a click, then the double click) shows the window; the menu, which would take
    // the pointer from the second click, does not open.
    emit settings->trayIcon()->activated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(menu->isVisible());
    emit settings->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
    // The wait runs past the double-click interval plus a 300 ms margin, so a menu opened late by
    // a timer would still be seen.
    EXPECT_FALSE(waitUntil([&] { return menu->isVisible(); }, QApplication::doubleClickInterval() + 300));
    // A single click of the left button opens the menu once no second click can follow.
    init({{"HideMainForm", "1"}});
    emit settings->trayIcon()->activated(QSystemTrayIcon::Trigger);
    // The menu opens only after the double-click interval, so the wait allows up to 3000 ms.
    EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); }, 3000));
    EXPECT_FALSE(window->isVisible());
    menu->hide();
}

TEST_F(WindowSettingsTest, MinimiseToTray)
{
    // Off at start: minimising leaves the window and no icon appears.
    alert(R"(cmd_body={"cmd":"最小化窗口"})");
    // The result is ignored: the 500 ms only gives a wrongly handled minimise time to hide the
    // window before the check.
    waitUntil([&] { return !window->isVisible(); }, 500);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(settings->iconShown());
    alert(R"(cmd_body={"cmd":"还原窗口"})");

    // Turning the option on does not show the icon by itself; only a minimise does.
    init({{"MinimizeToTray", "1"}});
    EXPECT_TRUE(settings->minimizeToTray());
    EXPECT_FALSE(settings->iconShown());
    struct Case {
        const char* name;
        std::function<void()> minimise;
    };
    // The three ways to minimise are the page command, the WindowState key and the window's own
    // minimise call, and each must end in the tray.
    const Case cases[] = {
        {"page command", [&] { alert(R"(cmd_body={"cmd":"最小化窗口"})"); }},
        {"window state key",
         [&] {
             init({{"WindowState", "wsMinimized"}});
         }},
        {"title bar", [&] { window->showMinimized(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts with the window shown, the hint off and the icon hidden directly, so
        // only the minimise can make iconShown true.
        init({{"ShowMainForm", "1"}, {"HideHint", "1"}});
        settings->trayIcon()->hide();
        ASSERT_TRUE(window->isVisible());
        c.minimise();
        // Hiding and showing the icon can happen after the minimise returns, so both are polled
        // together for up to 5 seconds.
        EXPECT_TRUE(waitUntil([&] { return !window->isVisible() && settings->iconShown(); }, 5000));
        // The double click brings it back, no longer minimised.
        emit settings->trayIcon()->activated(QSystemTrayIcon::DoubleClick);
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

TEST_F(WindowSettingsTest, DialogInitialisationGivesTheTrayTheTitleAsHint)
{
    init({{"标题", "console title"}});
    // A title sent through the console leaves the hint empty, unlike the dialog path below.
    EXPECT_EQ(settings->hint(), QString());
    // The same command sent through the page's alert also sets the caption, the tray hint and the
    // tooltip.
    alert(R"(cmd_body={"cmd":"初始化","标题":"dialog title"})");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("dialog title"));
    EXPECT_EQ(settings->hint(), QStringLiteral("dialog title"));
    EXPECT_EQ(settings->trayIcon()->toolTip(), QStringLiteral("dialog title"));
}

TEST_F(WindowSettingsTest, TrayTextIsDrawnOnTheBackground)
{
    // Before any text is set, the icon picture is 16 by 16; with text it is 64 by 64.
    EXPECT_EQ(settings->iconPicture().size(), QSize(16, 16));
    init({{"TrayIconText", "88"}});
    const QImage img = settings->iconPicture().toImage();
    ASSERT_EQ(img.size(), QSize(64, 64));
    // The top-left pixel is taken as the background, and any pixel that differs from it counts as
    // drawn text.
    const QRgb background = img.pixel(0, 0);
    int drawn = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) != background) ++drawn;
    // More than 10 changed pixels shows that the text "88" was drawn on the background.
    EXPECT_GT(drawn, 10);
    EXPECT_FALSE(settings->trayIcon()->icon().isNull());
}

} // namespace
