#include "host/commands/print_service.h"

#include "host/json_command.h"
#include "platform/log.h"
#include "print/designer_settings.h"
#include "print/http_picture.h"
#include "print/print_request.h"

#include <QPointer>

namespace poshost::host {

namespace {

// The print request's view of the main window, one per request: hidden while a preview or the
// designer is open, shown and raised when the request ends. It lives on the request's stack and
// watches the window, so a window that goes away during a modal step is simply no longer touched.
class WindowControl : public print::PrintHostWindow {
public:
    WindowControl(QWidget* window, const platform::IniFile* posIni) : window_(window), posIni_(posIni) {}

    void hideMainWindow() override
    {
        if (window_) window_->hide();
    }

    void showMainWindow() override
    {
        if (!window_) return;
        window_->show();
        window_->raise();
        window_->activateWindow();
    }

    // "pos.ini" belongs to the window: it goes with it.
    const platform::IniFile* posIni() const override { return window_ ? posIni_ : nullptr; }

private:
    QPointer<QWidget> window_;
    const platform::IniFile* posIni_;
};

} // namespace

PrintService::PrintService(QWidget& window, const platform::IniFile* posIni) : window_(&window), posIni_(posIni)
{
    // The report engine's additions: pictures over HTTP, and the designer's per-FileID settings,
    // template market menu and upload on Save. They are process-wide, installed once.
    static const bool additions = [] {
        print::InstallHttpPictureLoader();
        print::InstallDesignerAdditions();
        return true;
    }();
    (void)additions;
}

void PrintService::print(const JsonCommand& cmd)
{
    const std::string script = cmd.str("事件_打印结束");
    // The request may outlast the window (a modal step); it then stops touching it.
    WindowControl control(window_.data(), posIni_);
    std::string stage;
    try {
        stage = print::RunPrintRequest(cmd.json(), &control);
    } catch (const print::PrintKeyError& e) {
        throw JsonCommand::EndCommand{e.what()};
    } catch (const print::PrintRequestRefused&) {
        // Logged by the request; the page's print-finished script does not run for it.
        throw JsonCommand::EndCommand{};
    }
    if (!script.empty()) cmd.answerInPlace(script, stage);
}

} // namespace poshost::host
