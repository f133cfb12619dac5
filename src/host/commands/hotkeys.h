#pragma once
// Hotkeys and the input bar: the page registers a script per key; the host runs it, with the input
// box's text in place of "[val]", when the key is pressed. The input bar at the bottom of the window
// runs page scripts on Enter and on every change of its text.
#include <QKeyCombination>
#include <QObject>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QKeyEvent;
class QLineEdit;

namespace poshost::host {

class InputBar;
class JsonCommand;
class PageScripts;

// One key the page can give a script.
struct HotkeyKey {
    std::string name;       // key name of "设置热键", e.g. "K_F1"
    std::string actionName; // object name of its window action; empty for keys of the input box
    QKeyCombination key;    // the shortcut, or (for input-box keys) the key without modifiers
    bool keypad = false;    // only the numeric keypad's key counts
};

class Hotkeys : public QObject {
    Q_OBJECT
public:
    // The window's actions carry the shortcuts; the input bar's box takes the input-box keys.
    Hotkeys(QWidget& window, InputBar& inputBar, PageScripts& page);
    ~Hotkeys() override;

    // The 51 keys in the order "设置热键" reads them.
    static const std::vector<HotkeyKey>& keys();

    // "设置热键": a non-empty value replaces that key's script; then the actions are updated.
    void setHotkeys(const JsonCommand& cmd);
    // "清空热键": empties every script; then the actions are updated.
    void clearHotkeys();
    // "显示面板" and "隐藏面板".
    void showPanel(const JsonCommand& cmd);
    void hidePanel();
    // Every dialog command that reaches it: input box text := "文本框赋值", prompt := "提示" (absent
    // keys empty them).
    void setInputText(const JsonCommand& cmd);

    // Enables and shows every action whose script, trimmed of blanks and control characters, is not
    // empty; disables and hides the others.
    void updateHotkeyActions();
    static void setHotkeyAction(QAction* action, const std::string& script);

    const std::string& script(std::string_view keyName) const;
    QAction* action(std::string_view keyName) const;
    const std::vector<QAction*>& actions() const { return actions_; }
    const std::string& inputEnterScript() const { return inputEnterScript_; }
    const std::string& inputChangeScript() const { return inputChangeScript_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inputBoxKey(int key, Qt::KeyboardModifiers modifiers);
    void runKeyScript(const std::string& script);
    bool shortcutWanted(const QKeyEvent& event) const;

    QWidget& window_;
    InputBar& inputBar_;
    PageScripts& page_;
    QLineEdit* edit_;
    std::map<std::string, std::string, std::less<>> scripts_; // key name -> script (host code page)
    std::map<std::string, QAction*, std::less<>> actionByKey_;
    std::vector<QAction*> actions_;
    std::string inputEnterScript_;
    std::string inputChangeScript_;
};

} // namespace poshost::host
