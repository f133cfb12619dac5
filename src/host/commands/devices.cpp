#include "host/command_set.h"
#include "host/commands/devices_commands.h"
#include "host/dialog_channel.h"
#include "host/main_window.h"
#include "host/script_runner.h"

namespace poshost::host {

void installDevices(MainWindow& window)
{
    auto* devices = new DevicesCommands(window.scripts(), &window.posIni(), &window, &window);
    DialogChannel& d = window.dialogs();
    d.setHandler("连接价格显示器", [devices](const JsonCommand& c) { devices->connectPriceDisplay(c); });
    d.setHandler("写价格显示器", [devices](const JsonCommand& c) { devices->writePriceDisplay(c); });
    d.setHandler("断开价格显示器", [devices](const JsonCommand&) { devices->disconnectPriceDisplay(); });
    d.setHandler("连接电子秤", [devices](const JsonCommand& c) { devices->connectScale(c); });
    d.setHandler("断开电子秤", [devices](const JsonCommand&) { devices->disconnectScale(); });
    d.setHandler("开钱箱", [devices](const JsonCommand&) { devices->openCashDrawer(); });
    d.setHandler("写电子秤", [devices](const JsonCommand& c) { devices->writeScale(c); });
    d.setHandler("读电子秤", [devices](const JsonCommand& c) { devices->readScale(c); });
}

} // namespace poshost::host
