#pragma once
// Message boxes in tests: recorded instead of shown, answered from a queue.
#include "platform/message_box.h"

#include <QString>

#include <functional>
#include <vector>

namespace poshost::test {

// While it lives (or until stop()), every message box is recorded in `calls` instead of being shown,
// `onBox` (when set) sees it, and it is answered with the first of `answers` (which is taken off the
// queue), or with `fallback` once the queue is empty.
class MessageBoxes {
public:
    MessageBoxes();
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    // Real boxes are shown again.
    void stop();
    // The texts of the boxes recorded so far.
    std::vector<QString> texts() const;

    std::vector<platform::MessageBoxCall> calls;
    std::vector<platform::BoxAnswer> answers;
    platform::BoxAnswer fallback = platform::BoxAnswer::Ok;
    std::function<void(const platform::MessageBoxCall&)> onBox;
};

} // namespace poshost::test
