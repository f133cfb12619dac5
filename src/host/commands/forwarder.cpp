#include "host/command_set.h"
#include "host/commands/forwarder_server.h"
#include "host/dialog_channel.h"
#include "host/main_window.h"
#include "host/script_runner.h"
#include "platform/endpoints.h"
#include "platform/message_box.h"

#include <QPointer>

namespace poshost::host {

void installForwarder(MainWindow& window)
{
    auto* forwarder = new Forwarder(window.scripts(), &window, &window);
    forwarder->setObjectName(QStringLiteral("forwarder"));
    forwarder->apiUrl = platform::endpointUrl(window.posIni(), platform::Endpoint::ForwardingApi);
    QPointer<MainWindow> win(&window);
    forwarder->applicationTitle = [win] { return win ? win->applicationTitle : QStringLiteral("..."); };

    window.dialogs().setHandler("启动服务器", [forwarder, win](const JsonCommand& c) {
        forwarder->apiUrl = c.str("回传URL");
        forwarder->serverReceiveScript = c.str("接收事件");
        forwarder->serverCmdType = c.str("操作类型");
        bool started = false;
        forwarder->stop();
        try {
            started = forwarder->restart(portFromText(c.str("端口")));
        } catch (const JsonCommand::EndCommand&) {
            // A port that is no JSON string fails the start, after the stop.
        }
        if (!started)
            platform::showMessageBox(QStringLiteral("端口开启失败，端口可能正在使用"), forwarder->applicationTitle(),
                                     platform::BoxIcon::Information, platform::BoxButtons::Ok, win);
    });
}

} // namespace poshost::host
