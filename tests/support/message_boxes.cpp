/*
 * Installs a message-box recorder while the object lives. Each call is stored in `calls`, passed
 * to `onBox`, and answered from the front of `answers` or with `fallback`. stop() and the
 * destructor clear the recorder.
 */
#include "support/message_boxes.h"

namespace poshost::test {

MessageBoxes::MessageBoxes()
{
    boxes::setMessageBoxRecorder([this](const boxes::MessageBoxCall& call) {
        calls.push_back(call);
        if (onBox) onBox(calls.back());
        if (answers.empty()) return fallback;
        const boxes::BoxAnswer answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
}

MessageBoxes::~MessageBoxes() { stop(); }

void MessageBoxes::stop() { boxes::setMessageBoxRecorder({}); }

std::vector<QString> MessageBoxes::texts() const
{
    std::vector<QString> out;
    for (const auto& call : calls) out.push_back(call.text);
    return out;
}

} // namespace poshost::test
