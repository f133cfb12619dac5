// Hotkeys and the input bar through the real browser: key presses reach the window as a keyboard
// would deliver them, and the page's scripts run with the input box's text.
#include "e2e/host_fixture.h"
#include "host/commands/hotkeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QWebEngineView>

using namespace poshost;
using poshost::test::HostFixture;
using poshost::test::waitUntil;

namespace {

struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};

// The window's shortcut keys, as a keyboard produces them.
const std::vector<Key> kShortcutKeys = [] {
    std::vector<Key> k = {
        {"K_ESC", Qt::Key_Escape, {}},
        {"K_HOME", Qt::Key_Home, {}},
        {"K_CTRL_HOME", Qt::Key_Home, Qt::ControlModifier},
        {"K_187", Qt::Key_Equal, {}},
        {"K_INS", Qt::Key_Insert, {}},
        {"K_DEL", Qt::Key_Delete, {}},
        {"K_CTRL_INS", Qt::Key_Insert, Qt::ControlModifier},
        {"K_CTRL_DEL", Qt::Key_Delete, Qt::ControlModifier},
    };
    static const char* f[] = {"K_F1", "K_F2", "K_F3", "K_F4",  "K_F5",  "K_F6",
                              "K_F7", "K_F8", "K_F9", "K_F10", "K_F11", "K_F12"};
    for (int i = 0; i < 12; ++i) k.push_back({f[i], Qt::Key(Qt::Key_F1 + i), {}});
    static std::vector<std::string> ctrl;
    for (char c = 'A'; c <= 'Z'; ++c) ctrl.push_back(std::string("K_CTRL_") + c);
    for (int i = 0; i < 26; ++i) k.push_back({ctrl[i].c_str(), Qt::Key(Qt::Key_A + i), Qt::ControlModifier});
    return k;
}();

class HotkeysTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        hotkeys = &window->commands().hotkeys();
        ASSERT_NE(hotkeys, nullptr);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit = window->inputBox();
    }
    // A JSON command by the dialog channel; keys and values UTF-8.
    void command(const QJsonObject& object)
    {
        alert("cmd_body=" + QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
    }
    void command(const std::string& json) { alert("cmd_body=" + json); }
    // Shows the input bar with the given text and waits until the input box has the focus.
    void focusInput(const QString& text, const QJsonObject& scripts = {})
    {
        QJsonObject o = scripts;
        o.insert(QStringLiteral("cmd"), QStringLiteral("显示面板"));
        o.insert(QStringLiteral("文本框赋值"), text);
        command(o);
        ASSERT_TRUE(waitUntil([&] { return edit->hasFocus(); }, 5000));
    }
    void focusBrowser()
    {
        command(std::string(R"j({"cmd":"隐藏面板"})j"));
        window->browser()->setFocus();
        ASSERT_TRUE(waitUntil(
            [&] {
                QWidget* f = QApplication::focusWidget();
                return f && (f == window->browser() || window->browser()->isAncestorOf(f));
            },
            5000));
    }
    // Presses a key where the keyboard focus is.
    void press(Qt::Key key, Qt::KeyboardModifiers mods = {})
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(target, key, mods);
    }
    std::vector<std::string> calls()
    {
        settle();
        std::vector<std::string> out;
        const QStringList list =
            eval(QStringLiteral("calls.filter(function(c){return typeof c === 'string';})")).toStringList();
        for (const QString& c : list) out.push_back(c.toStdString());
        return out;
    }
    void clearCalls() { eval(QStringLiteral("calls = []; true")); }

    host::Hotkeys* hotkeys = nullptr;
    QLineEdit* edit = nullptr;
};

TEST_F(HotkeysTest, KeysAreOrdinaryUntilTheyHaveAScript)
{
    ASSERT_EQ(hotkeys->actions().size(), 46u);
    for (QAction* a : hotkeys->actions()) {
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
    }
    focusInput(QStringLiteral("abc"));
    press(Qt::Key_End);
    EXPECT_FALSE(edit->hasSelectedText());
    press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("abc"));
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
    press(Qt::Key_Home);
    EXPECT_EQ(edit->cursorPosition(), 0);
    press(Qt::Key_F1);
    press(Qt::Key_Escape);
    EXPECT_TRUE(calls().empty());
}

TEST_F(HotkeysTest, EveryShortcutRunsItsScriptWhereverTheFocusIs)
{
    QJsonObject set{{QStringLiteral("cmd"), QStringLiteral("设置热键")}};
    for (const Key& k : kShortcutKeys)
        set.insert(QString::fromUtf8(k.name), QStringLiteral("show('%1:[val]')").arg(QString::fromUtf8(k.name)));
    command(set);
    for (QAction* a : hotkeys->actions()) EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();

    // In the input box: every key runs its own script with the box's text, and the box never sees it.
    focusInput(QStringLiteral("12"));
    clearCalls();
    std::vector<std::string> expected;
    for (const Key& k : kShortcutKeys) {
        press(k.key, k.mods);
        expected.push_back(std::string(k.name) + ":12");
    }
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));

    // Other modifiers make other keys: no script runs.
    clearCalls();
    press(Qt::Key_F12, Qt::ShiftModifier);
    press(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_Plus, Qt::ShiftModifier);
    EXPECT_TRUE(calls().empty());

    // With the browser focused the keys reach the scripts too; the hidden input box's text still fills [val].
    focusBrowser();
    clearCalls();
    for (const Key& k : {kShortcutKeys[0], kShortcutKeys[8], kShortcutKeys.back()}) press(k.key, k.mods);
    EXPECT_EQ(calls(), (std::vector<std::string>{"K_ESC:", "K_F1:", "K_CTRL_Z:"}));
}

TEST_F(HotkeysTest, ScriptGetsTheInputTextUnescaped)
{
    command(std::string(R"j({"cmd":"设置热键","K_F1":"show('[val]')","K_F2":"show('[val]|[val]')"})j"));
    focusInput(QStringLiteral("6901234567892"));
    press(Qt::Key_F1);
    // A quote typed into the box ends the page's string literal: the page gets the joined text.
    focusInput(QStringLiteral("x'+'y"));
    press(Qt::Key_F1);
    focusInput(QStringLiteral("条码"));
    press(Qt::Key_F2);
    EXPECT_EQ(calls(), (std::vector<std::string>{"6901234567892", "xy", "条码|条码"}));
}

TEST_F(HotkeysTest, SetKeepsClearEmpties)
{
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    command(std::string(R"j({"cmd":"设置热键","K_CTRL_V":"show('ctrl-v:[val]')","K_F2":"show('f2')"})j"));
    focusInput(QStringLiteral("a"));
    press(Qt::Key_End);
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("a"));

    // An empty value leaves the script; a blank one switches the key off.
    command(std::string(R"j({"cmd":"设置热键","K_F2":""})j"));
    focusInput(QStringLiteral("a"));
    press(Qt::Key_F2);
    command(std::string(R"j({"cmd":"设置热键","K_F2":" "})j"));
    focusInput(QStringLiteral("a"));
    press(Qt::Key_F2);
    EXPECT_FALSE(hotkeys->action("K_F2")->isEnabled());
    EXPECT_EQ(calls(), (std::vector<std::string>{"ctrl-v:a", "f2"}));

    // After 清空热键 Ctrl+V pastes again.
    command(std::string(R"j({"cmd":"清空热键"})j"));
    focusInput(QStringLiteral("a"));
    press(Qt::Key_End);
    press(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("apasted"));
    for (QAction* a : hotkeys->actions()) EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(calls().size(), 2);
}

TEST_F(HotkeysTest, ArrowAndKeypadKeysOnlyInTheInputBox)
{
    command(
        std::string(R"j({"cmd":"设置热键","K_37":"show('left:[val]')","K_107":"show('plus:[val]')","K_40":"  "})j"));
    focusInput(QStringLiteral("abcd"));
    press(Qt::Key_End);
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int caret;        // caret afterwards
        const char* text; // box text afterwards
        const char* call; // script call, or nullptr
    };
    const Case cases[] = {
        {"left runs, caret stays", Qt::Key_Left, {}, 4, "abcd", "left:abcd"},
        {"shift+left runs too", Qt::Key_Left, Qt::ShiftModifier, 4, "abcd", "left:abcd"},
        {"right has no script", Qt::Key_Right, {}, 4, "abcd", nullptr},
        {"home moves the caret", Qt::Key_Home, {}, 0, "abcd", nullptr},
        {"down with a blank script", Qt::Key_Down, {}, 4, "abcd", nullptr},
        {"keypad plus runs, nothing typed", Qt::Key_Plus, Qt::KeypadModifier, 4, "abcd", "plus:abcd"},
        {"main keyboard plus is typed", Qt::Key_Plus, Qt::ShiftModifier, 5, "abcd+", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearCalls();
        press(c.key, c.mods);
        EXPECT_EQ(edit->cursorPosition(), c.caret);
        EXPECT_EQ(edit->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(calls(), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
        if (c.caret == 0) press(Qt::Key_End);
    }

    // Not while the browser has the focus.
    focusBrowser();
    clearCalls();
    press(Qt::Key_Left);
    press(Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_TRUE(calls().empty());

    // Once cleared, the caret moves again.
    command(std::string(R"j({"cmd":"清空热键"})j"));
    focusInput(QStringLiteral("abcd"));
    press(Qt::Key_End);
    press(Qt::Key_Left);
    EXPECT_EQ(edit->cursorPosition(), 3);
    EXPECT_TRUE(calls().empty());
}

TEST_F(HotkeysTest, ANonStringValueEndsTheCommandBeforeTheActionsAreUpdated)
{
    command(std::string(R"j({"cmd":"设置热键","K_HOME":"show('home1')"})j"));
    // Read order: K_ESC, K_HOME, K_CTRL_HOME, K_37 .. K_40, K_187, K_107, K_F1, ...
    command(std::string(
        R"j({"cmd":"设置热键","K_F2":"show('f2')","K_F1":5,"K_37":"show('left')","K_HOME":"show('home2')","K_ESC":"show('esc')"})j"));
    EXPECT_EQ(hotkeys->script("K_ESC"), "show('esc')");
    EXPECT_EQ(hotkeys->script("K_F2"), "");
    focusInput(QStringLiteral("ab"));
    press(Qt::Key_Escape); // stored, but its action was not enabled
    press(Qt::Key_Home);   // replaced script of an enabled action
    press(Qt::Key_Left);   // input-box keys look at the script itself
    press(Qt::Key_F2);
    EXPECT_EQ(calls(), (std::vector<std::string>{"home2", "left"}));
    // The next 设置热键 brings the actions up to date.
    command(std::string(R"j({"cmd":"设置热键"})j"));
    focusInput(QStringLiteral("ab"));
    clearCalls();
    press(Qt::Key_Escape);
    EXPECT_EQ(calls(), std::vector<std::string>{"esc"});
}

TEST_F(HotkeysTest, TheKeyFilterEndsBeforeTheWindowIsDestroyed)
{
    command(std::string(R"j({"cmd":"显示面板","文本框回车":"show('enter')"})j"));
    // An Enter that reaches the input box while the window's parts are being destroyed must not run
    // the page's script through a window that is half gone.
    bool sent = false;
    QObject::connect(edit, &QObject::destroyed, [&sent](QObject* box) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        sent = true;
    });
    window.reset();
    EXPECT_TRUE(sent);
}

TEST_F(HotkeysTest, InputBarScripts)
{
    const QJsonObject first{{QStringLiteral("文本改变"), QStringLiteral("show('chg1:[val]')")}};
    focusInput(QString(), first);
    EXPECT_TRUE(window->inputBar()->isVisible());
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(Qt::white));

    // The text is set (row 7) before the new scripts are stored: the old change script sees it.
    clearCalls();
    command(std::string(
        R"j({"cmd":"显示面板","文本框赋值":"新","提示":"请扫码","文本框回车":"show('enter:[val]')","文本改变":"show('chg2:[val]')"})j"));
    EXPECT_EQ(calls(), std::vector<std::string>{"chg1:新"});
    EXPECT_EQ(edit->selectedText(), QStringLiteral("新"));
    EXPECT_EQ(window->inputPrompt()->text(), QStringLiteral("请扫码"));
    EXPECT_EQ(hotkeys->inputChangeScript(), "show('chg2:[val]')");

    // Typing (replacing the selection), Enter (the text stays), deleting.
    clearCalls();
    QTest::keyClicks(edit, QStringLiteral("7"));
    press(Qt::Key_Return);
    press(Qt::Key_Backspace);
    EXPECT_EQ(calls(), (std::vector<std::string>{"chg2:7", "enter:7", "chg2:"}));

    // Setting the same text again is no change; any later command without the key empties the box.
    clearCalls();
    command(std::string(R"j({"cmd":"x","文本框赋值":"9"})j"));
    command(std::string(R"j({"cmd":"x","文本框赋值":"9"})j"));
    command(std::string(R"j({"cmd":"隐藏面板"})j"));
    EXPECT_FALSE(window->inputBar()->isVisible());
    EXPECT_EQ(edit->text(), QString());
    EXPECT_EQ(window->inputPrompt()->text(), QString());
    // "复制" leaves the box alone.
    command(std::string(R"j({"cmd":"复制","内容":"c"})j"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"chg2:9", "chg2:"}));
    EXPECT_EQ(hotkeys->inputEnterScript(), "show('enter:[val]')");

    // 显示面板 without the script keys empties them: Enter does nothing then.
    focusInput(QStringLiteral("5"));
    clearCalls();
    press(Qt::Key_Return);
    press(Qt::Key_End);
    QTest::keyClicks(edit, QStringLiteral("1"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(edit->text(), QStringLiteral("51"));

    // Losing the focus greys the box.
    window->browser()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return !edit->hasFocus(); }));
    EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(153, 153, 153));
}

TEST_F(HotkeysTest, ShowPanelWhileTheWindowIsHidden)
{
    window->hide();
    command(std::string(R"j({"cmd":"显示面板","文本框赋值":"abc","文本框回车":"show('e')"})j"));
    EXPECT_FALSE(edit->hasSelectedText());
    EXPECT_EQ(hotkeys->inputEnterScript(), "show('e')");
    window->show();
    EXPECT_TRUE(window->inputBar()->isVisible());
}

} // namespace
