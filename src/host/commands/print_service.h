#pragma once
// "打印" on the dialog channel: the print request, then the print-finished script "事件_打印结束" with
// every "[val]" replaced by the print stage. The main window is hidden while a preview or the designer
// is open and shown again when the request ends.
#include <QPointer>
#include <QWidget>

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class JsonCommand;

class PrintService {
public:
    // Installs the report engine's additions (pictures over HTTP, the designer's additions) once per process.
    PrintService(QWidget& window, const platform::IniFile* posIni);

    void print(const JsonCommand& cmd);

private:
    QPointer<QWidget> window_;
    const platform::IniFile* posIni_;
};

} // namespace poshost::host
