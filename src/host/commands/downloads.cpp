#include "host/command_set.h"
#include "host/commands/downloads_host.h"
#include "host/dialog_channel.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "host/script_runner.h"

namespace poshost::host {

void installDownloads(MainWindow& window)
{
    auto* downloads = new Downloads(window.scripts(), &window.posIni(), &window, &window);
    downloads->setObjectName(QStringLiteral("downloads"));
    window.dialogs().setHandler("下载", [downloads](const JsonCommand& c) { downloads->downloadCommand(c); });
    if (window.page()) downloads->watchProfile(window.page()->profile());
}

} // namespace poshost::host
