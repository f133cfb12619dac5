#pragma once
// The till's small devices behind the dialog channel: the pole price display and the scale on serial
// ports, the cash drawer through the printer, and the customer-display program.
#include "host/commands/serial_comm.h"

#include <QObject>

#include <functional>
#include <string>

class QWidget;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class JsonCommand;
class PageScripts;

// The amount as the price display shows it: a decimal number with two decimals ("0.00" format, halves
// rounded away from zero), 0.00 when the text is no number. Host code page.
std::string formatDisplayAmount(const std::string& hostAmount);
// The bytes after the form feed: ESC "s" digit ESC "Q" "A" amount CR for the types "单价" (1), "总计" (2),
// "收款" (3) and "找零" (4); empty for any other type.
std::string priceDisplayFrame(const std::string& hostType, const std::string& formattedAmount);
// The script run for one block of scale data: every "[val]" replaced by the data (its backslashes,
// quotes, back-quotes and dollar signs escaped so it stays one string wherever the page quotes it),
// then every CR written as "#13" and every LF as "#10". Host code page.
std::string scaleDataScript(const std::string& hostScript, const std::string& data);

class DevicesCommands : public QObject {
    Q_OBJECT
public:
    // `posIni` maps port names (see serialDevicePath) and may be null; boxes go over `boxParent`.
    DevicesCommands(PageScripts& page, const platform::IniFile* posIni, QWidget* boxParent, QObject* parent = nullptr);

    void connectPriceDisplay(const JsonCommand& cmd); // "连接价格显示器"
    void writePriceDisplay(const JsonCommand& cmd);   // "写价格显示器"
    void disconnectPriceDisplay();                    // "断开价格显示器"
    void connectScale(const JsonCommand& cmd);        // "连接电子秤"
    void disconnectScale();                           // "断开电子秤"
    void openCashDrawer();                            // "开钱箱"
    void writeScale(const JsonCommand& cmd);          // key "写电子秤"
    void readScale(const JsonCommand& cmd);           // key "读电子秤"

    // Shows the amount: through the customer-display program when "vrdk.exe" lies in the app folder,
    // otherwise on the serial price display.
    void showAmount(SerialComm& port, const std::string& hostType, const std::string& hostAmount);
    // Receive event of the scale port.
    void scaleDataReceived(const std::string& data);

    SerialComm& priceDisplayPort() { return *priceDisplayPort_; }
    SerialComm& scalePort() { return *scalePort_; }
    const std::string& scaleScript() const { return scaleScript_; }

private:
    void connectPort(SerialComm& port, const JsonCommand& cmd, int defaultBaud, const char* captionUtf8);

    PageScripts& page_;
    const platform::IniFile* posIni_;
    QWidget* boxParent_;
    SerialComm* priceDisplayPort_; // the form's "Comm1"
    SerialComm* scalePort_;        // the form's "Comm2"
    std::string scaleScript_;
};

} // namespace poshost::host
