#include "host/command_set.h"
#include "host/dialog_channel.h"
#include "host/main_window.h"
#include "platform/log.h"
#include "print/print_request.h"

#include <QGuiApplication>
#include <QObject>
#include <QPointer>

namespace poshost::host {

namespace {

// The print service's view of the main window: hidden while a preview or the designer is open,
// shown and raised when a request ends.
class PrintService : public QObject, public print::PrintHostWindow {
public:
    explicit PrintService(MainWindow& window) : QObject(&window), window_(&window) {}

    void hideMainWindow() override
    {
        if (!window_)
            return;
        // With the main window hidden, closing the preview or the designer would otherwise end
        // the application as the last window closed.
        if (!quitSuspended_) {
            quitWasOn_ = QGuiApplication::quitOnLastWindowClosed();
            QGuiApplication::setQuitOnLastWindowClosed(false);
            quitSuspended_ = true;
        }
        window_->hide();
    }

    void showMainWindow() override
    {
        if (window_) {
            window_->show();
            window_->raise();
            window_->activateWindow();
        }
        if (quitSuspended_) {
            QGuiApplication::setQuitOnLastWindowClosed(quitWasOn_);
            quitSuspended_ = false;
        }
    }

    const platform::IniFile* posIni() const override { return window_ ? &window_->posIni() : nullptr; }

    std::string run(const JsonCommand& cmd)
    {
        try {
            print::RunPrintRequest(cmd.json(), this);
        } catch (const print::PrintKeyError&) {
            throw JsonCommand::EndCommand{};
        } catch (const print::PrintRequestRefused&) {
            // Logged by the request; the page's print-finished script does not run for it.
            throw JsonCommand::EndCommand{};
        }
        return print::PrintStage();
    }

private:
    QPointer<MainWindow> window_;
    bool quitSuspended_ = false;
    bool quitWasOn_ = true;
};

} // namespace

void installPrintService(MainWindow& window)
{
    auto* service = new PrintService(window);
    QPointer<PrintService> guard(service);
    window.dialogs().printRequest = [guard](const JsonCommand& cmd) -> std::string {
        if (!guard)
            throw JsonCommand::EndCommand{};
        return guard->run(cmd);
    };
}

} // namespace poshost::host
