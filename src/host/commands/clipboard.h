#pragma once
// "复制": puts "内容" on the system clipboard as plain text (an empty value empties it), then runs the
// script "事件_复制回调" unchanged when it is not empty.
namespace poshost::host {

class JsonCommand;

void copyToClipboard(const JsonCommand& cmd);

} // namespace poshost::host
