/*
 * Converts the command's "内容" text from host code page onto the clipboard, then runs the "事件_复制回调"
 * script when one is given.
 */
#include "host/commands/clipboard.h"

#include "host/json_command.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"

#include <QClipboard>
#include <QGuiApplication>

namespace poshost::host {

void copyToClipboard(const JsonCommand& cmd)
{
    const std::string content = cmd.str("内容");
    QGuiApplication::clipboard()->setText(platform::fromHost(content));
    const std::string callback = cmd.str("事件_复制回调");
    if (!callback.empty()) cmd.page->execJs(callback);
}

} // namespace poshost::host
