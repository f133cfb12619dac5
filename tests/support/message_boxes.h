#pragma once
// Message boxes in tests: recorded instead of shown, answered from a queue.
#include "boxes/message_box.h"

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

    std::vector<boxes::MessageBoxCall> calls;
    std::vector<boxes::BoxAnswer> answers;
    boxes::BoxAnswer fallback = boxes::BoxAnswer::Ok;
    std::function<void(const boxes::MessageBoxCall&)> onBox;
};

} // namespace poshost::test
