#pragma once
// Every message box of the host goes through showMessageBox, so tests can record the boxes and
// answer them without waiting.
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace poshost::boxes {

enum class BoxIcon { None, Information, Warning, Error, Question };
enum class BoxButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class BoxAnswer { Ok, Cancel, Yes, No };

struct MessageBoxCall {
    QString text;
    QString caption;
    BoxIcon icon;
    BoxButtons buttons;
};

// Shows a modal box and returns the button pressed (Cancel/No when the box is closed otherwise).
BoxAnswer showMessageBox(const QString& text, const QString& caption = QStringLiteral("系统提示"),
                         BoxIcon icon = BoxIcon::Information, BoxButtons buttons = BoxButtons::Ok,
                         QWidget* parent = nullptr);

// Under test: every box is handed to the recorder instead of being shown, and its answer is used.
using MessageBoxRecorder = std::function<BoxAnswer(const MessageBoxCall&)>;
void setMessageBoxRecorder(MessageBoxRecorder recorder); // empty function: show real boxes again

} // namespace poshost::boxes
