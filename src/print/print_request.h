#pragma once
// The print request of the page: refreshes the template, binds the JSON data to a fresh print form,
// runs the operation ("预览", "设计", "调试", "打印", "保存", "导出JPG") and writes the output file,
// telling how far it came.
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

class QPrinter;

namespace poshost::platform {
class IniFile;
}

namespace poshost::print {

// What the print request needs of the window it runs in. The host implements it.
class PrintHostWindow {
public:
    virtual ~PrintHostWindow() = default;
    // Hides the main window while a preview or the designer is open.
    virtual void hideMainWindow() = 0;
    // Shows the main window and brings it to the front.
    virtual void showMainWindow() = 0;
    // The "pos.ini" that maps the page's drive letters in "savefile" (may be null).
    virtual const platform::IniFile* posIni() const { return nullptr; }
};

// One of the string keys of the request held another JSON type: the request ended at once.
class PrintKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request arrived while another one was still running (waiting in a message box, the download, the
// print dialog, the preview or the designer); it was not run.
class PrintRequestRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Asks for the printer and its options before a printed copy; false: cancelled (nothing printed).
// The default shows the print dialog; tests preset an answer. An empty function restores the default.
using PrintDialogFunction = std::function<bool(QPrinter& printer)>;
void SetPrintDialogFunction(PrintDialogFunction ask);

// Runs one print request with the parsed command object (keys as UTF-8 JSON, string values) and returns
// the stage it came to (host code page): "000" ... "005", "002-1", or the stage reached + ":" + an error
// message. Throws PrintKeyError when one of the keys it reads as text holds another JSON type,
// PrintRequestRefused when a request is running already; nothing else. `host` may be null (no window to
// hide or show). Main thread only.
std::string RunPrintRequest(const nlohmann::ordered_json& command, PrintHostWindow* host);

// Whether a print request is running (for example waiting in its preview).
bool PrintRequestRunning();

} // namespace poshost::print
