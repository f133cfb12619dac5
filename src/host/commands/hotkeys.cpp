#include "host/commands/hotkeys.h"

#include "host/json_command.h"
#include "host/page_scripts.h"
#include "host/window_parts.h"
#include "platform/codepage.h"
#include "platform/host_text.h"
#include "platform/log.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>

#include <exception>
#include <limits>

namespace poshost::host {

using platform::toHost;

namespace {

// Blanks and control characters (every byte up to the space) at either end do not count.
bool blankScript(const std::string& script)
{
    for (unsigned char c : script)
        if (c > ' ') return false;
    return true;
}

const std::string kNoScript;

std::vector<HotkeyKey> makeKeys()
{
    std::vector<HotkeyKey> k;
    auto shortcut = [&](std::string name, std::string action, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        k.push_back({std::move(name), std::move(action), QKeyCombination(mods, key), false});
    };
    auto inputKey = [&](std::string name, Qt::Key key, bool keypad) {
        k.push_back({std::move(name), std::string(), QKeyCombination(key), keypad});
    };
    shortcut("K_ESC", "ESC", Qt::Key_Escape);
    shortcut("K_HOME", "HOME", Qt::Key_Home);
    shortcut("K_CTRL_HOME", "CTRLHOME", Qt::Key_Home, Qt::ControlModifier);
    inputKey("K_37", Qt::Key_Left, false);
    inputKey("K_38", Qt::Key_Up, false);
    inputKey("K_39", Qt::Key_Right, false);
    inputKey("K_40", Qt::Key_Down, false);
    // The "=" / "+" key of the main keyboard, without modifiers.
    shortcut("K_187", "k187", Qt::Key_Equal);
    inputKey("K_107", Qt::Key_Plus, true);
    for (int i = 1; i <= 12; ++i)
        shortcut("K_F" + std::to_string(i), "Action" + std::to_string(i), Qt::Key(Qt::Key_F1 + i - 1));
    shortcut("K_INS", "Action13", Qt::Key_Insert);
    shortcut("K_DEL", "Action14", Qt::Key_Delete);
    shortcut("K_CTRL_INS", "Action16", Qt::Key_Insert, Qt::ControlModifier);
    shortcut("K_CTRL_DEL", "Action15", Qt::Key_Delete, Qt::ControlModifier);
    for (int i = 0; i < 26; ++i) {
        const char letter = static_cast<char>('A' + i);
        shortcut(std::string("K_CTRL_") + letter, "Action" + std::to_string(17 + i), Qt::Key(Qt::Key_A + i),
                 Qt::ControlModifier);
    }
    return k;
}

} // namespace

const std::vector<HotkeyKey>& Hotkeys::keys()
{
    static const std::vector<HotkeyKey> table = makeKeys();
    return table;
}

Hotkeys::Hotkeys(QWidget& window, InputBar& inputBar, PageScripts& page)
    : window_(window), inputBar_(inputBar), page_(page), edit_(inputBar.inputBox())
{
    for (const HotkeyKey& key : keys()) {
        scripts_[key.name];
        if (key.actionName.empty()) continue;
        auto* action = new QAction(&window);
        action->setObjectName(QString::fromStdString(key.actionName));
        action->setShortcut(QKeySequence(key.key));
        action->setShortcutContext(Qt::WindowShortcut);
        const std::string name = key.name;
        connect(action, &QAction::triggered, this, [this, name] { runKeyScript(script(name)); });
        window.addAction(action);
        actions_.push_back(action);
        actionByKey_[key.name] = action;
    }

    // The input box holds any length of text the page sets (a line edit keeps 32 767 characters by default).
    edit_->setMaxLength(std::numeric_limits<int>::max());
    // The input box: arrow and keypad keys, Enter and focus colours come through the application
    // filter below; the change script follows the text.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
        if (!inputChangeScript_.empty()) runKeyScript(inputChangeScript_);
    });
    // Keys with an enabled action must reach the shortcut handling whichever control has the focus,
    // so the focused control is not asked whether it wants them first.
    qApp->installEventFilter(this);

    updateHotkeyActions();
}

Hotkeys::~Hotkeys()
{
    if (qApp) qApp->removeEventFilter(this);
}

const std::string& Hotkeys::script(std::string_view keyName) const
{
    auto it = scripts_.find(keyName);
    return it == scripts_.end() ? kNoScript : it->second;
}

QAction* Hotkeys::action(std::string_view keyName) const
{
    auto it = actionByKey_.find(keyName);
    return it == actionByKey_.end() ? nullptr : it->second;
}

void Hotkeys::setHotkeyAction(QAction* action, const std::string& script)
{
    const bool on = !blankScript(script);
    action->setEnabled(on);
    action->setVisible(on);
}

void Hotkeys::updateHotkeyActions()
{
    for (const auto& [name, action] : actionByKey_) setHotkeyAction(action, script(name));
}

void Hotkeys::setHotkeys(const JsonCommand& cmd)
{
    // A value that is no JSON string ends the command here; the scripts stored so far stay.
    for (const HotkeyKey& key : keys()) {
        std::string value = cmd.str(key.name);
        if (!value.empty()) scripts_[key.name] = std::move(value);
    }
    updateHotkeyActions();
}

void Hotkeys::clearHotkeys()
{
    for (auto& [name, script] : scripts_) script.clear();
    updateHotkeyActions();
}

void Hotkeys::showPanel(const JsonCommand& cmd)
{
    inputEnterScript_ = cmd.str("文本框回车");
    inputChangeScript_ = cmd.str("文本改变");
    inputBar_.inputBar()->show();
    // A control of a hidden window cannot take the focus; the text then stays unselected.
    if (!window_.isVisible()) return;
    edit_->setFocus(Qt::OtherFocusReason);
    edit_->selectAll();
}

void Hotkeys::hidePanel() { inputBar_.inputBar()->hide(); }

void Hotkeys::runKeyScript(const std::string& script)
{
    if (script.empty()) return;
    try {
        page_.execJs(platform::hostReplaceAll(script, "[val]", toHost(edit_->text())));
    } catch (const std::exception& e) {
        platform::logLine("hotkey script", e.what());
    }
}

bool Hotkeys::shortcutWanted(const QKeyEvent& event) const
{
    const Qt::KeyboardModifiers mods =
        event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QKeySequence pressed(QKeyCombination(mods, Qt::Key(event.key())));
    for (QAction* action : actions_) {
        if (action->isEnabled() && action->isVisible() && action->shortcut() == pressed) return true;
    }
    return false;
}

bool Hotkeys::inputBoxKey(int key, Qt::KeyboardModifiers modifiers)
{
    // Arrow keys and the keypad's "+" with a script run it and never reach the input box; the
    // modifiers other than the keypad's are not looked at.
    for (const HotkeyKey& k : keys()) {
        if (!k.actionName.empty()) continue;
        if (key != k.key.key()) continue;
        if (k.keypad && !(modifiers & Qt::KeypadModifier)) continue;
        const std::string& s = script(k.name);
        if (blankScript(s)) return false;
        runKeyScript(s);
        return true;
    }
    return false;
}

bool Hotkeys::eventFilter(QObject* watched, QEvent* event)
{
    try {
        if (watched == edit_) {
            switch (event->type()) {
            case QEvent::KeyPress: {
                auto* ke = static_cast<QKeyEvent*>(event);
                if (inputBoxKey(ke->key(), ke->modifiers())) return true;
                if ((ke->key() == Qt::Key_Return || ke->key() == Qt::Key_Enter) && !inputEnterScript_.empty())
                    runKeyScript(inputEnterScript_);
                break;
            }
            case QEvent::FocusIn:
            case QEvent::FocusOut: {
                QPalette pal = edit_->palette();
                pal.setColor(QPalette::Base,
                             event->type() == QEvent::FocusIn ? QColor(Qt::white) : QColor(153, 153, 153));
                edit_->setPalette(pal);
                break;
            }
            default: break;
            }
        }
        if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == &window_ && shortcutWanted(*static_cast<QKeyEvent*>(event))) {
            event->ignore();
            return true;
        }
    } catch (const std::exception& e) {
        platform::logLine("hotkeys", e.what());
    }
    return QObject::eventFilter(watched, event);
}

void Hotkeys::setInputText(const JsonCommand& cmd)
{
    const std::string text = cmd.str("文本框赋值");
    inputBar_.inputBox()->setText(platform::fromHost(text));
    const std::string prompt = cmd.str("提示");
    inputBar_.inputPrompt()->setText(platform::fromHost(prompt));
}

} // namespace poshost::host
