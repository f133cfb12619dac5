/*
 * Stands in for the main window with one class that implements all five window-part interfaces.
 * Its setters store their arguments in public fields for tests to read. Callbacks registered with
 * whenClosing and whenTitleChanged are kept with a QPointer to their context. runClosing and
 * setApplicationTitle call only those whose context still exists. The bar, box and prompt are real
 * widgets under a plain QWidget, which deletes them when it goes.
 */
#pragma once
// The parts of the main window a family sees, made of plain widgets and recording what the family asks
// of them: families run and are checked without the main window or a browser.
#include "host/window_parts.h"

#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace poshost::test {

class RecordingWindowParts : public host::CloseBehaviour,
                             public host::TitleAndCover,
                             public host::InputBar,
                             public host::EmbeddingArea,
                             public host::DevToolsHost {
public:
    // The window is declared before bar_, so it exists when bar_ is parented to it. The box and
    // prompt are children of bar_, which starts hidden.
    RecordingWindowParts() : bar_(new QWidget(&window)), box_(new QLineEdit(bar_)), prompt_(new QLabel(bar_))
    {
        bar_->hide();
    }

    void setCloseAction(const std::string& action) override { closeAction = action; }
    void setCloseEventScript(const std::string& script) override { closeEventScript = script; }
    void setResizeEventScript(const std::string& script) override { resizeEventScript = script; }
    void whenClosing(QObject* context, std::function<void()> fn) override
    {
        closing_.push_back({QPointer<QObject>(context), std::move(fn)});
    }
    // What the main window does first in its close behaviour.
    void runClosing()
    {
        // Callbacks whose context object was deleted are skipped, because their QPointer has
        // turned null.
        for (auto& [context, fn] : closing_)
            if (context) fn();
    }

    QString applicationTitle() const override { return title; }
    void setApplicationTitle(const QString& t) override
    {
        // The title is stored before the callbacks run, so any callback that reads it back sees
        // the new value.
        title = t;
        for (auto& [context, fn] : titleChanged_)
            if (context) fn(t);
    }
    void whenTitleChanged(QObject* context, std::function<void(const QString&)> fn) override
    {
        titleChanged_.push_back({QPointer<QObject>(context), std::move(fn)});
    }
    void hideCover() override { coverHidden = true; }

    QWidget* inputBar() const override { return bar_; }
    QLineEdit* inputBox() const override { return box_; }
    QLabel* inputPrompt() const override { return prompt_; }

    // The embedding area is the same widget as the input bar.
    QWidget* embeddingArea() const override { return bar_; }
    unsigned long embeddedWindow() const override { return embedded; }
    void setEmbeddedWindow(unsigned long w) override { embedded = w; }
    void setEmbeddedWindowCloser(std::function<void(unsigned long)> closer) override { closer_ = std::move(closer); }

    // Counts the requests, so a test can check how many times the tools were asked for.
    void showDevTools() override { ++devToolsShown; }

    QWidget window; // stands for the main window as a widget
    std::string closeAction, closeEventScript, resizeEventScript;
    QString title = QStringLiteral("...");
    bool coverHidden = false;
    unsigned long embedded = 0;
    int devToolsShown = 0;

private:
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> closing_;
    std::vector<std::pair<QPointer<QObject>, std::function<void(const QString&)>>> titleChanged_;
    QWidget* bar_;
    QLineEdit* box_;
    QLabel* prompt_;
    std::function<void(unsigned long)> closer_;
};

} // namespace poshost::test
